// The Wayland backend's module: its table for the native program (platform/native).
#include "platform/native/WaylandModule.h"
#include "platform/wayland/WlConnection.h"
#include "platform/wayland/WlPorts.h"
#include "platform/wayland/WlWindows.h"

namespace {

// The name is stored before the connection is checked, so the caller has it even when the result
// is false.
bool Open(std::string* displayName) {
  qv::wl::CWlConnection& connection = qv::wl::CWlConnection::Get();
  *displayName = connection.Name();
  return connection.IsOpen();
}

qv::model::CWindowManager& Windows() { return qv::wl::Windows(); }

// Filled by position: the entries must stay in the order of the struct's fields.
const qv::native::WaylandModule kModule = {
    qv::native::kWaylandModuleVersion,
    Open,
    Windows,
    qv::wl::WindowsGone,
    qv::wl::ShutDown,
    qv::wl::WlProgramPorts,
};

}  // namespace

// C linkage and default visibility keep the symbol findable by its plain name; the table is
// static, so the caller must not free it.
extern "C" __attribute__((visibility("default"))) const qv::native::WaylandModule* QvWaylandModule() {
  return &kModule;
}
