// The program's ports: those of the window system chosen at start (NativeBackend).
#include "platform/framework/Afx.h"
#include "platform/native/NativeBackend.h"
#include "platform/x11/X11Ports.h"

namespace qv {

// Built on first use: the program's first static initialiser asks for them, and the chosen
// backend's connection opens with the first call that needs it.
Ports& AfxProgramPorts() {
  if (native::Chosen() == native::Backend::Wayland) {
    return native::WaylandProgramPorts(native::KeyboardHook());
  }
  return x11::X11ProgramPorts(native::KeyboardHook());
}

}  // namespace qv
