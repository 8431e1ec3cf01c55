// The Win32 implementations of the ports, one object of each for the whole process, built on
// first use. Each method is one USER32 or GDI32 call, or one framework contract the core relies on;
// opening the clipboard is the one call tried again, while another program holds it open.
#pragma once

#include "platform/ports.h"

namespace qv::win32 {

IWindows& Win32Windows();
IGdi& Win32Gdi();
IClipboard& Win32Clipboard();
ICursors& Win32Cursors();
IKeyboardHook& Win32KeyboardHook();
IFiles& Win32Files();

}  // namespace qv::win32
