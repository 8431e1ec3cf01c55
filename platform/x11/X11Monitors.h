// The monitors of the X screen. X draws every monitor on the one root, so what covers "every
// monitor" is a rectangle of the root.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "platform/types.h"

namespace qv::x11 {

// The monitors as the server reports them: RandR 1.5's monitors and the Xinerama screens
// (JoinMonitors); none when the server has neither.
std::vector<Rect> QueryMonitors(Display* dpy, Window root);

// RandR's monitors, then each Xinerama screen that RandR did not list. Usually the two agree
// (the server makes its Xinerama screens from the RandR monitors), but a server that joins
// several screens into one root with Xinerama (Xephyr or Xorg with +xinerama) reports through
// RandR only the monitors of its first screen.
std::vector<Rect> JoinMonitors(std::vector<Rect> randr, const std::vector<Rect>& xinerama);

// The rectangle around the monitors, each cut to the root first: a monitor may be set partly
// or wholly outside the root (RandR takes any geometry), and nothing can be read there. Empty
// monitors and those wholly outside count for nothing; with none left, the root.
Rect MonitorsBounds(const std::vector<Rect>& monitors, const Rect& root);

}  // namespace qv::x11
