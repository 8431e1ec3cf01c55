// The system calls that the keyboard-hook library makes, as the native program provides them: the
// program exports these five functions (and nothing else) to the library it loads, the way USER32
// serves the Windows library. Keyboard hooks run for every keystroke message the program's modal
// loop takes from its queue, newest hook first.
#pragma once

#include "platform/types.h"

namespace qv {
using HookProcX11 = LRESULT (*)(int nCode, WPARAM wParam, LPARAM lParam);
}

extern "C" {
qv::UINT QvX11RegisterWindowMessageA(const char* name);
qv::HookHandle QvX11SetWindowsHookExA(int idHook, qv::HookProcX11 proc, qv::ModuleHandle module,
                                      qv::DWORD threadId);
qv::LRESULT QvX11CallNextHookEx(qv::HookHandle hook, int nCode, qv::WPARAM wParam,
                                qv::LPARAM lParam);
qv::BOOL QvX11UnhookWindowsHookEx(qv::HookHandle hook);
qv::BOOL QvX11PostMessageA(qv::WindowHandle hwnd, qv::UINT msg, qv::WPARAM wParam,
                           qv::LPARAM lParam);
}
