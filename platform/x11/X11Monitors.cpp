#include "platform/x11/X11Monitors.h"

#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace qv::x11 {

std::vector<Rect> QueryMonitors(Display* dpy, Window root) {
  std::vector<Rect> found;
  int event = 0, error = 0, major = 0, minor = 0;
  if (XRRQueryExtension(dpy, &event, &error) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count)) {
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        found.push_back(Rect{m.x, m.y, m.x + m.width, m.y + m.height});
      }
      XRRFreeMonitors(monitors);
    }
  }
  if (found.empty() && XineramaQueryExtension(dpy, &event, &error) && XineramaIsActive(dpy)) {
    int count = 0;
    if (XineramaScreenInfo* screens = XineramaQueryScreens(dpy, &count)) {
      for (int i = 0; i < count; ++i) {
        const XineramaScreenInfo& s = screens[i];
        found.push_back(Rect{s.x_org, s.y_org, s.x_org + s.width, s.y_org + s.height});
      }
      XFree(screens);
    }
  }
  return found;
}

Rect MonitorsBounds(const std::vector<Rect>& monitors, const Rect& root) {
  Rect all{};
  bool any = false;
  for (const Rect& m : monitors) {
    const Rect r{std::max(m.left, root.left), std::max(m.top, root.top),
                 std::min(m.right, root.right), std::min(m.bottom, root.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) continue;
    all = any ? Rect{std::min(all.left, r.left), std::min(all.top, r.top),
                     std::max(all.right, r.right), std::max(all.bottom, r.bottom)}
              : r;
    any = true;
  }
  return any ? all : root;
}

}  // namespace qv::x11
