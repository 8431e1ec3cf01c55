// The native program's entry. By now the static initialisers have run: the hook library was
// attached when the program was loaded, and the ports, the application object and the key
// message exist; the connection to the X server opened with the first of them that needed it.
#include <cstdio>

#include "app/CommandLineTail.h"
#include "platform/framework/Afx.h"
#include "platform/x11/X11CommandLine.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Ports.h"

int main(int argc, char** argv) {
  qv::x11::CX11Display& display = qv::x11::CX11Display::Get();
  if (!display.IsOpen()) {
    std::fprintf(stderr, "quorvane: cannot open display \"%s\"\n", display.Name().c_str());
    return 1;
  }
  qv::x11::InstallEndSignals();
  const std::string commandLine = qv::x11::BuildCommandLine(argc, argv);
  // The framework gets the command line after the program's own name.
  const int status = qv::AfxWinMain(qv::CommandLineTail(commandLine.c_str()));
  qv::x11::ShutDown();
  return status;
}
