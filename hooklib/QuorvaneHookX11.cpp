// libQuorvaneDll.so: the keyboard-hook library's decisions bound to the five system calls that
// the native program provides (see platform/native/NativeHookSystem.h), as the Windows DLL binds
// USER32's.
// Only the two exports leave the library (QuorvaneHookX11.map).
#include "hooklib/QuorvaneHookX11.h"

#include "hooklib/KeyboardHookCore.h"
#include "platform/native/NativeHookSystem.h"

namespace {

class CX11HookCalls final : public qv::IHookCalls {
 public:
  qv::UINT RegisterWindowMessageA(const char* name) override {
    return QvX11RegisterWindowMessageA(name);
  }
  qv::HookHandle SetWindowsHookExA(int idHook, qv::HookProc proc, qv::ModuleHandle module,
                                   qv::DWORD threadId) override {
    return QvX11SetWindowsHookExA(idHook, proc, module, threadId);
  }
  qv::LRESULT CallNextHookEx(qv::HookHandle hook, int nCode, qv::WPARAM wParam,
                             qv::LPARAM lParam) override {
    return QvX11CallNextHookEx(hook, nCode, wParam, lParam);
  }
  qv::BOOL UnhookWindowsHookEx(qv::HookHandle hook) override {
    return QvX11UnhookWindowsHookEx(hook);
  }
  qv::BOOL PostMessageA(qv::WindowHandle hwnd, qv::UINT msg, qv::WPARAM wParam,
                        qv::LPARAM lParam) override {
    return QvX11PostMessageA(hwnd, msg, wParam, lParam);
  }
};

CX11HookCalls g_calls;
qv::CKeyboardHookLib g_lib(g_calls);

qv::LRESULT KeyboardHookProc(int nCode, qv::WPARAM wParam, qv::LPARAM lParam) {
  return g_lib.KeyboardHookProc(nCode, wParam, lParam);
}

// The process-attach step: run by the loader when the program starts, before the program's own
// static initialisers. The library's module handle is the address of its own state.
// The process-detach step runs from the library's destructor, after the program's own static
// objects are gone; the program's hook calls refuse politely by then.
struct CProcessAttach {
  CProcessAttach() { g_lib.OnProcessAttach(reinterpret_cast<qv::ModuleHandle>(&g_lib)); }
  ~CProcessAttach() { g_lib.OnProcessDetach(); }
};
CProcessAttach g_attach;

}  // namespace

extern "C" int InstallKBHook(qv::WindowHandle hWnd) {
  return g_lib.InstallKBHook(hWnd, &KeyboardHookProc);
}

extern "C" int UnInstallKBHook(qv::WindowHandle hWnd) { return g_lib.UnInstallKBHook(hWnd); }
