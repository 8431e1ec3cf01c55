// Waiting for the screen to fall quiet: DAMAGE reports on the root window tell of every change
// to what the screen shows, whichever client draws it.
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

#include "platform/x11/X11Libraries.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Ports.h"

namespace qv::x11 {

BOOL WaitForScreenQuiet(UINT quietMs, UINT deadlineMs) {
  CX11Display& display = CX11Display::Get();
  Display* dpy = display.Dpy();
  if (dpy == nullptr) return TRUE;
  CLazyLibrary& library = Library(LazyLib::kXdamage);
  auto* query = QV_LAZY(library, XDamageQueryExtension);
  auto* create = QV_LAZY(library, XDamageCreate);
  auto* subtract = QV_LAZY(library, XDamageSubtract);
  auto* destroy = QV_LAZY(library, XDamageDestroy);
  if (query == nullptr || create == nullptr || subtract == nullptr || destroy == nullptr) {
    return TRUE;  // nothing to watch with
  }
  int eventBase = 0;
  int errorBase = 0;
  if (!query(dpy, &eventBase, &errorBase)) return TRUE;  // nothing to watch
  const int notify = eventBase + XDamageNotify;

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(deadlineMs);
  const auto quiet = std::chrono::milliseconds(quietMs);
  // One report each time the damage turns from empty to not empty; subtracting empties it.
  const Damage damage = create(dpy, display.Root(), XDamageReportNonEmpty);
  XSync(dpy, False);
  auto lastChange = Clock::now();
  BOOL fellQuiet = FALSE;
  for (;;) {
    bool changed = false;
    XEvent event;
    // Only the damage reports are taken; every other event stays queued for the windows' loop.
    while (XCheckTypedEvent(dpy, notify, &event)) changed = true;
    const auto now = Clock::now();
    if (changed) {
      subtract(dpy, damage, None, None);
      XFlush(dpy);
      lastChange = now;
    }
    if (now - lastChange >= quiet) {
      fellQuiet = TRUE;
      break;
    }
    if (now >= deadline) break;
    const auto wake = std::min(lastChange + quiet, deadline);
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    if (XEventsQueued(dpy, QueuedAfterFlush) == 0) {
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(waitMs) + 1);
    }
    // Read what arrived without blocking; the typed check above picks out the reports.
    XEventsQueued(dpy, QueuedAfterReading);
  }
  destroy(dpy, damage);
  XSync(dpy, False);
  XEvent event;
  while (XCheckTypedEvent(dpy, notify, &event)) {
  }
  return fellQuiet;
}

}  // namespace qv::x11
