// What the windows' loop hands to the clipboard: selection traffic, the properties of an
// incremental transfer, and its deadlines.
#pragma once

#include <X11/Xlib.h>

namespace qv::x11 {

// True when the event was the clipboard's.
bool ClipboardHandleEvent(const XEvent& event);
int ClipboardNextTimeoutMs();  // -1: no deadline
void ClipboardCheckTimeouts();
// At the end of the process: hand the picture over to a running clipboard manager.
void ClipboardHandOver();

}  // namespace qv::x11
