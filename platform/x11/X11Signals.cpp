// SIGTERM, SIGINT and SIGHUP end the program the way its exit key does: the overlay's dialog
// ends, and the end of the process hands the picture over as usual. The handler only writes to
// a pipe that every wait on the server also watches; a second signal takes its default action,
// so a program that does not end can still be ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/framework/Afx.h"
#include "platform/x11/X11ClipboardEvents.h"
#include "platform/x11/X11Ports.h"

namespace qv::x11 {

namespace {

int g_wakeFds[2] = {-1, -1};
volatile sig_atomic_t g_endRequested = 0;

void OnEndSignal(int) {
  const int saved = errno;
  g_endRequested = 1;
  const char byte = 1;
  if (write(g_wakeFds[1], &byte, 1) < 0) {
    // A full pipe already wakes the loop.
  }
  errno = saved;
}

}  // namespace

void InstallEndSignals() {
  if (g_wakeFds[0] >= 0 || pipe2(g_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = &OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

bool EndRequested() {
  if (g_endRequested == 0) return false;
  char buffer[64];
  while (read(g_wakeFds[0], buffer, sizeof buffer) > 0) {
  }
  // The overlay's dialog ends as it does on its exit key; before it exists the request waits.
  CWinApp* app = AfxGetApp();
  const WindowHandle dialog = app != nullptr && app->m_pMainWnd != nullptr
                                  ? app->m_pMainWnd->GetSafeHwnd()
                                  : nullptr;
  if (dialog != nullptr) {
    AfxGetPorts().windows.EndDialog(dialog, IDOK);
    g_endRequested = 0;
  }
  return true;
}

bool WaitForServer(Display* dpy, int timeoutMs) {
  // Nothing else to do: the clipboard's time stamp is waited for before anything else.
  ClipboardFinishPendingTake();
  pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {g_wakeFds[0], POLLIN, 0}};
  // Whichever comes first: the clipboard's deadline or the caller's (the next timer).
  int timeout = ClipboardNextTimeoutMs();
  if (timeoutMs >= 0 && (timeout < 0 || timeoutMs < timeout)) timeout = timeoutMs;
  if (g_endRequested == 0) poll(fds, g_wakeFds[0] >= 0 ? 2 : 1, timeout);
  ClipboardCheckTimeouts();
  return EndRequested();
}

}  // namespace qv::x11
