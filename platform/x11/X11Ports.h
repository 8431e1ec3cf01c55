// The X11 implementations of the ports, one object of each for the whole process, built on first
// use, and the end of the process.
#pragma once

#include <X11/Xlib.h>

#include "platform/ports.h"

namespace qv::x11 {

// The program's ports on X11, with the keyboard-hook library the program loaded.
Ports& X11ProgramPorts(IKeyboardHook& hook);

IWindows& X11Windows();
IGdi& X11Gdi();
IClipboard& X11Clipboard();
ICursors& X11Cursors();

// IWindows::WaitForScreenQuiet: watches the root's damage.
BOOL WaitForScreenQuiet(UINT quietMs, UINT deadlineMs);
// Waits until the server sent something, a clipboard deadline came, `timeoutMs` passed (-1: no
// limit of its own) or an end signal arrived; then serves the clipboard's deadlines and a batch
// of its requests. True when an end signal came: the overlay's dialog has been ended as its exit
// key ends it (nested loops end too).
bool WaitForServer(Display* dpy, int timeoutMs = -1);
// SIGTERM, SIGINT and SIGHUP then end the program through WaitForServer.
void InstallEndSignals();

// The end of the process: the clipboard handover, then the connection closes.
void ShutDown();

}  // namespace qv::x11
