// The five system calls the keyboard-hook library makes, as the X11 program exports them: the
// window model's registered messages, hook chain and queue.
#include "platform/x11/X11HookSystem.h"

#include "platform/x11/X11Windows.h"

namespace {
// Hook handles only name records of the chain; a counter gives each its own.
std::uintptr_t g_nextHook = 0;
}  // namespace

extern "C" {

qv::UINT QvX11RegisterWindowMessageA(const char* name) {
  return qv::x11::Windows().RegisterWindowMessage(name);
}

qv::HookHandle QvX11SetWindowsHookExA(int idHook, qv::HookProcX11 proc, qv::ModuleHandle module,
                                      qv::DWORD threadId) {
  const auto handle = reinterpret_cast<qv::HookHandle>(++g_nextHook * 8);
  return qv::x11::Windows().Hooks().Add(idHook, proc, module, threadId, handle);
}

qv::LRESULT QvX11CallNextHookEx(qv::HookHandle hook, int nCode, qv::WPARAM wParam,
                                qv::LPARAM lParam) {
  (void)hook;  // the running position says which hook is next, as it does to Windows
  return qv::x11::Windows().Hooks().CallNext(nCode, wParam, lParam);
}

qv::BOOL QvX11UnhookWindowsHookEx(qv::HookHandle hook) {
  return qv::x11::Windows().Hooks().Remove(hook);
}

qv::BOOL QvX11PostMessageA(qv::WindowHandle hwnd, qv::UINT msg, qv::WPARAM wParam,
                           qv::LPARAM lParam) {
  return qv::x11::Windows().PostMessage(hwnd, msg, wParam, lParam);
}

}  // extern "C"
