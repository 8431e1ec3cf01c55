#include "platform/native/NativeBackend.h"

#include <cstdlib>
#include <cstring>

#include "platform/x11/X11Display.h"
#include "platform/x11/X11Ports.h"
#include "platform/x11/X11Windows.h"
#ifdef QV_HAVE_WAYLAND
#include "platform/wayland/WlConnection.h"
#include "platform/wayland/WlPorts.h"
#include "platform/wayland/WlWindows.h"
#endif

namespace qv::native {

namespace {

// Built on first use: the choice is made from the hook library's load, before this file's own
// static initialisers have run.
std::string& FailureText() {
  static std::string s_text;
  return s_text;
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool OpenX11() {
  x11::CX11Display& display = x11::CX11Display::Get();
  if (display.IsOpen()) return true;
  FailureText() = "cannot open display \"" + display.Name() + "\"";
  return false;
}

bool OpenWayland() {
#ifdef QV_HAVE_WAYLAND
  wl::CWlConnection& connection = wl::CWlConnection::Get();
  if (connection.IsOpen()) return true;
  FailureText() = "cannot open the Wayland display \"" + connection.Name() + "\"";
#else
  FailureText() = "this build has no Wayland backend";
#endif
  return false;
}

Backend Choose() {
  const char* forced = std::getenv("QV_BACKEND");
  if (forced != nullptr && *forced != '\0') {
    if (std::strcmp(forced, "wayland") == 0) return OpenWayland() ? Backend::Wayland : Backend::Unavailable;
    if (std::strcmp(forced, "x11") == 0) return OpenX11() ? Backend::X11 : Backend::Unavailable;
    FailureText() = std::string("QV_BACKEND is \"") + forced + "\", not x11 or wayland";
    return Backend::Unavailable;
  }
  std::string tried;
  if (Set("WAYLAND_DISPLAY")) {
    if (OpenWayland()) return Backend::Wayland;
    tried = FailureText();
  }
  // The X11 program's start is not slowed by a look for Wayland when no Wayland display is set.
  if (Set("DISPLAY") || tried.empty()) {
    if (OpenX11()) return Backend::X11;
    if (!tried.empty()) FailureText() = tried + ", and " + FailureText();
  }
  return Backend::Unavailable;
}

}  // namespace

Backend Chosen() {
  static const Backend s_backend = Choose();
  return s_backend;
}

const std::string& Failure() { return FailureText(); }

model::CWindowManager& Windows() {
#ifdef QV_HAVE_WAYLAND
  if (Chosen() == Backend::Wayland) return wl::Windows();
#endif
  return x11::Windows();
}

bool WindowsGone() {
#ifdef QV_HAVE_WAYLAND
  if (Chosen() == Backend::Wayland) return wl::WindowsGone();
#endif
  return x11::WindowsGone();
}

void ShutDown() {
#ifdef QV_HAVE_WAYLAND
  if (Chosen() == Backend::Wayland) {
    wl::ShutDown();
    return;
  }
#endif
  x11::ShutDown();
}

}  // namespace qv::native
