// <windows.h> for the Win32 backend, with the conversions between the core's
// opaque handles and the native ones.
#pragma once

// The core's headers come first: <windows.h> defines TRUE, FALSE and the message numbers as
// macros, which would otherwise rewrite the core's own constants of the same names.
#include "platform/ports.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// These A/W switches share their names with port methods; the backend calls the A forms by name.
#undef SendMessage
#undef PostMessage
#undef RegisterWindowMessage
#undef MessageBox
#undef LoadIcon
#undef LoadCursorFromFile
#undef IsDialogMessage
#undef TextOut
#undef DeleteFile
#undef ReplaceFile

namespace qv::win32 {

// Handles cross the ports unchanged: the core's handle types are the native ones, renamed.
inline HWND ToHwnd(WindowHandle h) { return reinterpret_cast<HWND>(h); }
inline WindowHandle FromHwnd(HWND h) { return reinterpret_cast<WindowHandle>(h); }
inline HDC ToHdc(DcHandle h) { return reinterpret_cast<HDC>(h); }
inline DcHandle FromHdc(HDC h) { return reinterpret_cast<DcHandle>(h); }
inline HBITMAP ToHbitmap(BitmapHandle h) { return reinterpret_cast<HBITMAP>(h); }
inline BitmapHandle FromHbitmap(HANDLE h) { return reinterpret_cast<BitmapHandle>(h); }
inline HPEN ToHpen(PenHandle h) { return reinterpret_cast<HPEN>(h); }
inline PenHandle FromHpen(HGDIOBJ h) { return reinterpret_cast<PenHandle>(h); }
inline HCURSOR ToHcursor(CursorHandle h) { return reinterpret_cast<HCURSOR>(h); }
inline CursorHandle FromHcursor(HCURSOR h) { return reinterpret_cast<CursorHandle>(h); }
inline IconHandle FromHicon(HANDLE h) { return reinterpret_cast<IconHandle>(h); }

}  // namespace qv::win32
