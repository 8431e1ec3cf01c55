// The keyboard-hook library's state and decisions, written against the five platform calls it
// uses. The Windows DLL binds the real calls; tests and the other backends bind their own.
#pragma once

#include "platform/types.h"

namespace qv {

// The registered name of the key message shared by the library and the program.
inline constexpr const char kKeyDownMessageName[] = "UWM_KEYDOWN_MSG-0A63-49c3-9ACB-CF0068027A66";

using HookProc = LRESULT (*)(int nCode, WPARAM wParam, LPARAM lParam);

class IHookCalls {
 public:
  virtual ~IHookCalls() = default;
  virtual UINT RegisterWindowMessageA(const char* name) = 0;
  virtual HookHandle SetWindowsHookExA(int idHook, HookProc proc, ModuleHandle module,
                                       DWORD threadId) = 0;
  virtual LRESULT CallNextHookEx(HookHandle hook, int nCode, WPARAM wParam, LPARAM lParam) = 0;
  virtual BOOL UnhookWindowsHookEx(HookHandle hook) = 0;
  virtual BOOL PostMessageA(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// How many identical posts one keystroke message gets: 2 for the keys of the default bindings
// (in both cases, so the keypad and function keys with those codes too) and Escape, else 1.
int KeyPostCount(WPARAM vk);

// One process's copy of the library's state. Every process starts with all of it zero.
class CKeyboardHookLib {
 public:
  explicit CKeyboardHookLib(IHookCalls& calls) : m_calls(calls) {}

  // The process-attach step of the entry point.
  void OnProcessAttach(ModuleHandle module);
  // The process-detach step: a hook that this process still holds goes with it. Some systems
  // (Wine) keep a global hook of a process that ended in the chain, where it would run in the
  // next start of the program and post every keystroke once more.
  void OnProcessDetach();

  int InstallKBHook(WindowHandle hwnd, HookProc proc);
  int UnInstallKBHook(WindowHandle hwnd);
  LRESULT KeyboardHookProc(int nCode, WPARAM wParam, LPARAM lParam);

  UINT KeyDownMessage() const { return UWM_KEYDOWN_MSG; }
  bool IsInstalled() const { return g_hNotifyWnd != nullptr; }
  WindowHandle NotifyWindow() const { return g_hNotifyWnd; }
  HookHandle Hook() const { return g_hKeyboardHook; }

 private:
  IHookCalls& m_calls;
  ModuleHandle g_hLibModule = nullptr;
  UINT UWM_KEYDOWN_MSG = 0;
  HookHandle g_hKeyboardHook = nullptr;
  WindowHandle g_hNotifyWnd = nullptr;
  // How deep the procedure is in its own CallNextHookEx. Only the process that holds a window
  // counts, and there only its GUI thread retrieves keystrokes, so no other thread touches it.
  int m_nChainDepth = 0;
};

}  // namespace qv
