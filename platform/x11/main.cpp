// The native program's entry. By now the static initialisers have run: the hook library was
// attached when the program was loaded, and the ports, the application object and the key
// message exist; the window system was chosen, and its connection opened, with the first of them
// that needed it (platform/native).
#include <cstdio>
#include <cstdlib>

#include "app/CommandLineTail.h"
#include "app/OpenRequest.h"
#include "app/OverlayApp.h"
#include "app/Settings.h"
#include "platform/framework/Afx.h"
#include "platform/native/NativeBackend.h"
#include "platform/posix/PosixFiles.h"
#include "overlay/SaveJob.h"
#include "platform/x11/OpenDrawing.h"
#include "platform/x11/X11CommandLine.h"
#include "platform/x11/X11Ports.h"

int main(int argc, char** argv) {
  if (qv::native::Chosen() == qv::native::Backend::Unavailable) {
    std::fprintf(stderr, "quorvane: %s\n", qv::native::Failure().c_str());
    return 1;
  }
  // Only the X11 loop watches the end signals' pipe; on Wayland they keep their default action.
  if (qv::native::Chosen() == qv::native::Backend::X11) qv::x11::InstallEndSignals();
  const std::string commandLine = qv::x11::BuildCommandLine(argc, argv);
  // The framework gets the command line after the program's own name, and the application the
  // settings file under it.
  const std::string tail = qv::ReadProgramSettings(
      qv::CommandLineTail(commandLine.c_str()), qv::posix::UsualSettingsPath(std::getenv),
      qv::posix::ReadSettingsFile, &qv::theApp.m_settings);
  // A drawing to take up again is read before anything shows: one that is none of ours ends
  // the start here.
  const qv::OpenRequest open = qv::OpenRequestOf(tail);
  const std::string problem = qv::OpenProgramDrawing(
      open, qv::posix::LastDrawingPath(std::getenv), qv::x11::ReadDrawingFile, &qv::theApp.m_pOpened,
      &qv::theApp.m_strOpenedName);
  if (!problem.empty()) {
    std::fprintf(stderr, "quorvane: %s\n", problem.c_str());
    qv::native::ShutDown();
    return 1;
  }
  const int status = qv::AfxWinMain(open.tail);
  qv::native::ShutDown();
  // The drawing kept at the end was written beside the clipboard's hand-over.
  qv::WaitForKeptDrawing();
  return status;
}
