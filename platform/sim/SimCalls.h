// Every port call of the in-memory desktop by name: the call log and the failure injection.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace qv::sim {

enum class SimCall {
  // Windows
  CreateFrameWindow,
  DestroyWindow,
  DoModal,
  EndDialog,
  DefaultProc,
  IsDialogMessage,
  SendMessage,
  PostMessage,  // also the hook library's PostMessageA
  RegisterWindowMessage,  // also the hook library's RegisterWindowMessageA
  ModifyStyle,
  ModifyStyleEx,
  MoveWindow,
  SetWindowPos,
  GetDesktopWindow,
  GetWindowRect,
  SetCapture,
  RedrawWindow,
  WaitForScreenQuiet,
  LoadIcon,
  MessageBox,
  ExitProcess,
  // GDI
  GetWindowDC,
  GetDC,
  ReleaseDC,
  BeginPaint,
  EndPaint,
  CreateCompatibleDC,
  DeleteDC,
  CreateCompatibleBitmap,
  DeleteBitmap,
  SelectBitmap,
  GetBitmapInfo,
  AttachBitmap,
  BitBlt,
  CreatePen,
  DeletePen,
  SelectPen,
  SetBkMode,
  MoveTo,
  LineTo,
  // Clipboard
  OpenClipboard,
  EmptyClipboard,
  SetClipboardBitmap,
  CloseClipboard,
  IsBitmapAvailable,
  GetClipboardBitmap,
  // Cursors
  LoadCursorFromFile,
  LoadArrowCursor,
  DestroyCursor,
  SetCursor,
  // The keyboard-hook library's exports and the system calls behind them
  InstallKBHook,
  UnInstallKBHook,
  SetWindowsHookEx,
  CallNextHookEx,
  UnhookWindowsHookEx,
  // The annotation commands' calls (GetKeyState is asked at every key message and not logged)
  GetVirtualScreenRect,
  SetTimer,
  KillTimer,
  TextOut,
  GetTextExtent,
  SetTextColor,
  SetBkColor,
  DrawFontText,
  MeasureFontText,
  GetBitmapPixels,
  SetBitmapPixels,
  WriteNewFile,
  DeleteFile,
  ReplaceFile,
  kCount
};

const char* SimCallName(SimCall call);

struct SimLogEntry {
  SimCall call;
  std::string text;        // the name with its key arguments, e.g. "CreatePen(0, 3, 0x000000FF)"
  bool afterExit = false;  // made after ExitProcess: a real process would not have made it
  bool failed = false;     // the call was made to fail by injection
};

// Which calls fail. Calls are counted from the desktop's creation; a rule names calls still to come.
class SimFailures {
 public:
  void FailNth(SimCall call, int n);  // the n-th call from now (1 = the next one)
  void Fail(SimCall call) { FailNth(call, 1); }
  void FailAlways(SimCall call) { Slot(call).always = true; }
  void StopFailing(SimCall call);
  // Counting starts again from zero; rules keep aiming at the same calls to come.
  void RestartCounts();
  // Counts the call and tells whether this one is to fail.
  bool Take(SimCall call);
  int Count(SimCall call) const { return m_slots[Index(call)].calls; }
  int Failed(SimCall call) const { return m_slots[Index(call)].failed; }

 private:
  struct Rule {
    int calls = 0;
    int failed = 0;
    bool always = false;
    std::vector<int> at;  // call numbers that fail
  };
  static std::size_t Index(SimCall call) { return static_cast<std::size_t>(call); }
  Rule& Slot(SimCall call) { return m_slots[Index(call)]; }
  std::array<Rule, static_cast<std::size_t>(SimCall::kCount)> m_slots{};
};

}  // namespace qv::sim
