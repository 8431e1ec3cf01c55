// The pointer shape between the cursors and the windows: what SetCursor chose last (for
// windows made later), and the windows' side of showing it.
#pragma once

#include <X11/Xlib.h>

namespace qv::x11 {

Cursor CurrentXCursor();
// Gives the windows the shape SetCursor chose, if it changed; the loop calls it before it waits.
void ApplyPendingCursor();
// Defined by the windows: every X window of the program takes the shape.
void ApplyCursorToWindows(Cursor cursor);

}  // namespace qv::x11
