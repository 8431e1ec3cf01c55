// The X11 implementations of the ports, one object of each for the whole process, built on first
// use, and the end of the process.
#pragma once

#include "platform/ports.h"

namespace qv::x11 {

// The program's ports on X11.
Ports& X11ProgramPorts();

IWindows& X11Windows();
IGdi& X11Gdi();
IClipboard& X11Clipboard();
ICursors& X11Cursors();
IKeyboardHook& X11KeyboardHook();

// The end of the process: the clipboard handover, then the connection closes.
void ShutDown();

}  // namespace qv::x11
