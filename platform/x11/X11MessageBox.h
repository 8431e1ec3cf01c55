// The message box's own X window, and the events of the program's other windows while it is up.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "platform/types.h"

namespace qv::x11 {

// Returns once dismissed.
void RunMessageBox(const std::string& title, const std::string& text);

// Defined by the windows: serves the clipboard and remembers repaints while the box waits.
void ServeOtherEvents(const XEvent& event);

}  // namespace qv::x11
