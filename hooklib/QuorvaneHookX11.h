// The two exports of the keyboard-hook library's Linux build (libQuorvaneDll.so), under their
// plain names. The native program links it, so the library is loaded and attached before any of the
// program's code runs.
#pragma once

#include "platform/types.h"

extern "C" {
// 1 when the hook is in place and keystrokes go to hWnd; 0 when refused.
int InstallKBHook(qv::WindowHandle hWnd);
// Nonzero when the hook of hWnd was removed; 0 when refused.
int UnInstallKBHook(qv::WindowHandle hWnd);
}
