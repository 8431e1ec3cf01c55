// The two exports of QuorvaneDll.dll, under their plain names. The program imports them, so the
// library is mapped and attached before any of the program's code runs.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The library itself exports through QuorvaneDll.def.
#ifdef QUORVANEDLL_BUILD
#define QUORVANEDLL_API
#else
#define QUORVANEDLL_API __declspec(dllimport)
#endif

extern "C" {
// 1 when the hook is in place and keystrokes go to hWnd; 0 when refused.
QUORVANEDLL_API int InstallKBHook(HWND hWnd);
// Nonzero when the hook of hWnd was removed; 0 when refused.
QUORVANEDLL_API int UnInstallKBHook(HWND hWnd);
}
