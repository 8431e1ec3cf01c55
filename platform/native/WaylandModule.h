// The Wayland backend as the native program reaches it: a module beside the program
// (quorvane-wayland.so), opened only by a start that chooses Wayland. The module brings the
// Wayland, cairo, pixman, xkbcommon and sd-bus libraries with it, so an X11 start never loads
// them. It keeps its own copies of the window model and the other shared code; the program only
// calls it through this table, and no object of one side's static state crosses to the other.
#pragma once

#include <string>

#include "platform/model/WindowManager.h"
#include "platform/ports.h"

namespace qv::native {

// Raised whenever the table changes, so that a module of another build is refused.
inline constexpr int kWaylandModuleVersion = 1;

struct WaylandModule {
  int version;
  // Opens the connection to the compositor (once); false when it cannot, with the display's
  // name in *displayName either way.
  bool (*open)(std::string* displayName);
  model::CWindowManager& (*windows)();
  bool (*windowsGone)();
  void (*shutDown)();
  Ports& (*programPorts)(IKeyboardHook& hook);
};

// The module's one export: its table.
inline constexpr char kWaylandModuleFile[] = "quorvane-wayland.so";
inline constexpr char kWaylandModuleEntry[] = "QvWaylandModule";
using WaylandModuleEntry = const WaylandModule* (*)();

}  // namespace qv::native
