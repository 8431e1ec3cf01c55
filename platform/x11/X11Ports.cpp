// The program's ports on X11.
#include "platform/x11/X11Ports.h"

#include "platform/posix/PosixFiles.h"

namespace qv {
namespace x11 {

// Built on first use: the program's first static initialiser asks for them, and the connection
// to the server opens with the first call that needs it.
Ports& X11ProgramPorts(IKeyboardHook& hook) {
  static Ports s_ports{X11Windows(), X11Gdi(), X11Clipboard(), X11Cursors(), hook,
                       &posix::PosixFiles()};
  return s_ports;
}

}  // namespace x11
}  // namespace qv
