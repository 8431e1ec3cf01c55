// What the keeper's ways in share: its window on the X server, and the serving of a picture on
// the clipboard until another program takes it.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/x11/X11SelectionServer.h"

namespace qv::keeper {

struct CKeeperWindow {
  Display* dpy = nullptr;
  Window window = None;
  x11::CSelectionAtoms atoms;
};

// Connects and makes the keeper's window; false without a server.
bool Open(CKeeperWindow* keeper);

// Takes the clipboard with the picture, if `stillOurs` says under the server grab that nobody
// else has taken it meanwhile, and serves it until it is taken from us.
// `load` gives the pixels when a program first asks for the picture; false when it cannot.
int Keep(CKeeperWindow& keeper, const std::function<bool()>& stillOurs,
         const std::function<bool(std::vector<std::uint32_t>*)>& load, int width, int height);

// --adopt-wine PID PREFIX (KeeperAdoptWine.cpp).
int AdoptFromWine(pid_t program, const std::string& prefix);

}  // namespace qv::keeper
