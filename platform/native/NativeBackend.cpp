#include "platform/native/NativeBackend.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/native/WaylandModule.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Ports.h"
#include "platform/x11/X11Windows.h"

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

const WaylandModule* s_pWayland = nullptr;  // set once the module is loaded

// The folder of the program's own file (links followed), where its modules are.
std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string file(path, static_cast<std::size_t>(n));
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

// The backend's module, loaded for good: its code runs until the process ends.
const WaylandModule* LoadWayland() {
  const std::string file = ProgramFolder() + "/" + kWaylandModuleFile;
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    FailureText() = "cannot load the Wayland backend (" + std::string(why != nullptr ? why : file) + ")";
    return nullptr;
  }
  const auto entry = reinterpret_cast<WaylandModuleEntry>(dlsym(module, kWaylandModuleEntry));
  const WaylandModule* table = entry != nullptr ? entry() : nullptr;
  if (table == nullptr || table->version != kWaylandModuleVersion) {
    FailureText() = file + " is not this program's Wayland backend";
    return nullptr;
  }
  return table;
}

bool OpenWayland() {
  const WaylandModule* table = LoadWayland();
  if (table == nullptr) return false;
  std::string name;
  if (!table->open(&name)) {
    FailureText() = "cannot open the Wayland display \"" + name + "\"";
    return false;
  }
  s_pWayland = table;
  return true;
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

Ports& WaylandProgramPorts(IKeyboardHook& hook) { return s_pWayland->programPorts(hook); }

model::CWindowManager& Windows() {
  if (Chosen() == Backend::Wayland) return s_pWayland->windows();
  return x11::Windows();
}

bool WindowsGone() {
  if (Chosen() == Backend::Wayland) return s_pWayland->windowsGone();
  return x11::WindowsGone();
}

void ShutDown() {
  if (Chosen() == Backend::Wayland) {
    s_pWayland->shutDown();
    return;
  }
  x11::ShutDown();
}

}  // namespace qv::native
