// What the windows' loop hands to the clipboard: selection traffic, the properties of an
// incremental transfer, and its deadlines.
#pragma once

#include <X11/Xlib.h>

namespace qv::x11 {

// True when the event was the clipboard's.
bool ClipboardHandleEvent(const XEvent& event);
int ClipboardNextTimeoutMs();  // -1: no deadline, 0: requests wait to be served
void ClipboardCheckTimeouts();  // the deadlines, then a bounded batch of queued requests
// At the end of the process: hand the picture over to a clipboard manager that takes it at
// once, else to our keeper (platform/keeper/KeeperHandOver.h).
void ClipboardHandOver();
// A take of the selection still waiting for its time stamp is completed (bounded wait).
void ClipboardFinishPendingTake();

}  // namespace qv::x11
