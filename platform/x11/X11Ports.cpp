// The program's ports on X11, and the end of the process.
#include "platform/x11/X11Ports.h"

#include "platform/x11/X11Display.h"

namespace qv {
namespace x11 {

// Built on first use: the program's first static initialiser asks for them, and the connection
// to the server opens with the first call that needs it.
Ports& X11ProgramPorts() {
  static Ports s_ports{X11Windows(), X11Gdi(), X11Clipboard(), X11Cursors(), X11KeyboardHook()};
  return s_ports;
}

void ShutDown() {
  static bool s_done = false;
  if (s_done) return;
  s_done = true;
  CX11Display& display = CX11Display::Get();
  if (!display.IsOpen()) return;
  ClipboardHandOver();
  XSync(display.Dpy(), False);
}

}  // namespace x11
}  // namespace qv
