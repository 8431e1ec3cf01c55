// The five system calls the keyboard-hook library makes, as the native program exports them: the
// registered messages, hook chain and queue of the window model of the backend in use.
#include "platform/native/NativeHookSystem.h"

#include "platform/native/NativeBackend.h"

namespace {
// Hook handles only name records of the chain; a counter gives each its own.
std::uintptr_t g_nextHook = 0;
}  // namespace

extern "C" {

qv::UINT QvX11RegisterWindowMessageA(const char* name) {
  return qv::native::Windows().RegisterWindowMessage(name);
}

qv::HookHandle QvX11SetWindowsHookExA(int idHook, qv::HookProcX11 proc, qv::ModuleHandle module,
                                      qv::DWORD threadId) {
  const auto handle = reinterpret_cast<qv::HookHandle>(++g_nextHook * 8);
  return qv::native::Windows().Hooks().Add(idHook, proc, module, threadId, handle);
}

qv::LRESULT QvX11CallNextHookEx(qv::HookHandle hook, int nCode, qv::WPARAM wParam,
                                qv::LPARAM lParam) {
  (void)hook;  // the running position says which hook is next, as it does to Windows
  return qv::native::Windows().Hooks().CallNext(nCode, wParam, lParam);
}

qv::BOOL QvX11UnhookWindowsHookEx(qv::HookHandle hook) {
  // The chain ended with the program's windows; there is no hook left to remove.
  if (qv::native::WindowsGone()) return qv::FALSE;
  return qv::native::Windows().Hooks().Remove(hook);
}

qv::BOOL QvX11PostMessageA(qv::WindowHandle hwnd, qv::UINT msg, qv::WPARAM wParam,
                           qv::LPARAM lParam) {
  return qv::native::Windows().PostMessage(hwnd, msg, wParam, lParam);
}

}  // extern "C"
