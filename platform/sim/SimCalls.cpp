#include "platform/sim/SimCalls.h"

#include <algorithm>

namespace qv::sim {

const char* SimCallName(SimCall call) {
  static const char* const kNames[] = {
      "CreateFrameWindow", "DestroyWindow", "DoModal", "EndDialog", "DefaultProc",
      "IsDialogMessage", "SendMessage", "PostMessage", "RegisterWindowMessage", "ModifyStyle",
      "ModifyStyleEx", "MoveWindow", "SetWindowPos", "GetDesktopWindow", "GetWindowRect",
      "SetCapture", "RedrawWindow", "WaitForScreenQuiet", "LoadIcon", "MessageBox", "ExitProcess",
      "GetWindowDC", "GetDC", "ReleaseDC", "BeginPaint", "EndPaint", "CreateCompatibleDC",
      "DeleteDC", "CreateCompatibleBitmap", "DeleteBitmap", "SelectBitmap", "GetBitmapInfo",
      "AttachBitmap", "BitBlt", "CreatePen", "DeletePen", "SelectPen", "SetBkMode", "MoveTo",
      "LineTo",
      "OpenClipboard", "EmptyClipboard", "SetClipboardBitmap", "CloseClipboard",
      "IsBitmapAvailable", "GetClipboardBitmap",
      "LoadCursorFromFile", "LoadArrowCursor", "DestroyCursor", "SetCursor",
      "InstallKBHook", "UnInstallKBHook", "SetWindowsHookEx", "CallNextHookEx",
      "UnhookWindowsHookEx",
      "GetVirtualScreenRect", "SetTimer", "KillTimer", "TextOut", "GetTextExtent",
      "SetTextColor", "SetBkColor", "DrawFontText", "MeasureFontText", "GetBitmapPixels", "SetBitmapPixels", "WriteNewFile", "DeleteFile",
      "ReplaceFile"};
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<std::size_t>(SimCall::kCount));
  const auto i = static_cast<std::size_t>(call);
  return i < static_cast<std::size_t>(SimCall::kCount) ? kNames[i] : "?";
}

void SimFailures::FailNth(SimCall call, int n) {
  if (n < 1) return;
  // After 5 calls, n = 2 stores 7, and the Take that raises the counter to 7 fails.
  Slot(call).at.push_back(Slot(call).calls + n);
}

void SimFailures::StopFailing(SimCall call) {
  Slot(call).always = false;
  Slot(call).at.clear();
}

void SimFailures::RestartCounts() {
  for (Rule& r : m_slots) {
    // Shifted before the counter is cleared: a pending 7 after 5 calls becomes 2, still the second
    // call from now.
    for (int& at : r.at) at -= r.calls;
    r.calls = 0;
    r.failed = 0;
  }
}

bool SimFailures::Take(SimCall call) {
  Rule& s = Slot(call);
  ++s.calls;
  auto it = std::find(s.at.begin(), s.at.end(), s.calls);
  const bool fail = s.always || it != s.at.end();
  // A matched number is used up, even when the always flag would have failed the call anyway.
  if (it != s.at.end()) s.at.erase(it);
  if (fail) ++s.failed;
  return fail;
}

}  // namespace qv::sim
