// The program's ports on Wayland, and the end of the process.
#include "platform/wayland/WlPorts.h"

#include <algorithm>

#include "platform/posix/PosixFiles.h"
#include "platform/wayland/WlConnection.h"
#include "platform/wayland/WlWindows.h"

namespace qv::wl {

IWindows& WlWindowsPort() { return Windows(); }

Ports& WlProgramPorts(IKeyboardHook& hook) {
  static Ports s_ports{WlWindowsPort(), WlGdi(), WlClipboard(), WlCursors(), hook,
                       &posix::PosixFiles()};
  return s_ports;
}

void ShutDown() {
  static bool s_done = false;
  if (s_done) return;
  s_done = true;
  CWlConnection& connection = CWlConnection::Get();
  if (!connection.IsOpen()) return;
  // The selection ends with the program: a clipboard manager that runs has taken its copy when
  // the selection was set. Readers still being served get the rest first, for a while.
  const std::int64_t deadline = NowMs() + 2000;
  std::vector<pollfd> fds;
  do {
    fds.clear();
    ClipboardAddPollFds(fds);
    if (fds.empty()) break;
    if (!connection.WaitFor(static_cast<int>(std::max<std::int64_t>(0, deadline - NowMs())), fds)) break;
    ClipboardServe(fds, 0);
  } while (NowMs() < deadline);
  connection.Flush();
}

}  // namespace qv::wl
