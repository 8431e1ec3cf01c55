// The program's ports on X11.
#include "platform/x11/X11Ports.h"


#include "platform/framework/Afx.h"

namespace qv {

// Built on first use: the program's first static initialiser asks for them, and the connection
// to the server opens with the first call that needs it.
Ports& AfxProgramPorts() {
  static Ports s_ports{x11::X11Windows(), x11::X11Gdi(), x11::X11Clipboard(), x11::X11Cursors(),
                       x11::X11KeyboardHook()};
  return s_ports;
}

}  // namespace qv
