// The program's ports on Wayland, and the end of the process.
#include "platform/wayland/WlPorts.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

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

void KeepSelection(CWlConnection& connection);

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
    const int left = static_cast<int>(std::max<std::int64_t>(0, deadline - NowMs()));
    if (!connection.WaitFor(SoonerWait(left, ClipboardNextDeadlineMs()), fds)) break;
    ClipboardServe(fds, 0);
  } while (NowMs() < deadline);
  connection.Flush();
  if (ClipboardHeld()) KeepSelection(connection);
}

// Wayland keeps a selection only while its client is connected: the picture stays pasteable
// after the end, as on X11, through a child of ours that keeps the connection and serves the
// selection until another program takes it or the compositor goes. The program itself ends at
// once; from the fork on it writes nothing more to the connection, whose socket it swaps for
// /dev/null, so that its exit cannot disturb what the child serves.
void KeepSelection(CWlConnection& connection) {
  const int socket = wl_display_get_fd(connection.Display());
  const pid_t child = fork();
  if (child < 0) return;  // no keeper: the selection ends with the program
  if (child > 0) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup3(null, socket, O_CLOEXEC);
      close(null);
    }
    return;
  }
  setsid();
  prctl(PR_SET_NAME, "quorvane-keep", 0, 0, 0);
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
  }
  // Until the selection is another program's and what was asked of us is written or given up,
  // in whichever order the two come.
  std::vector<pollfd> fds;
  while (ClipboardHeld() || ClipboardBusy()) {
    fds.clear();
    ClipboardAddPollFds(fds);
    if (!connection.WaitFor(ClipboardNextDeadlineMs(), fds)) break;
    ClipboardServe(fds, 0);
  }
  // Nothing of the program's own end runs here: that was the parent's.
  _exit(0);
}

}  // namespace qv::wl
