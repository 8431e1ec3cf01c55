/*
 * Gathers monitor rectangles from two optional extensions, RandR and Xinerama, and reduces them to
 * one bounding box. The extension functions are looked up at run time, and a source whose lookup,
 * server query or version check fails leaves its list empty. QueryMonitors merges both lists
 * through JoinMonitors; the result may be empty, which MonitorsBounds accepts by falling back to
 * the root.
 */
#include "platform/x11/X11Monitors.h"

#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/x11/X11Libraries.h"

namespace qv::x11 {

std::vector<Rect> QueryMonitors(Display* dpy, Window root) {
  std::vector<Rect> randr, xinerama;
  int event = 0, error = 0, major = 0, minor = 0;
  CLazyLibrary& randrLibrary = Library(LazyLib::kXrandr);
  auto* rrQuery = QV_LAZY(randrLibrary, XRRQueryExtension);
  auto* rrVersion = QV_LAZY(randrLibrary, XRRQueryVersion);
  auto* rrGetMonitors = QV_LAZY(randrLibrary, XRRGetMonitors);
  auto* rrFreeMonitors = QV_LAZY(randrLibrary, XRRFreeMonitors);
  // The order matters: no pointer is called before all four are known to be found, and
  // XRRGetMonitors needs RandR 1.5.
  if (rrQuery != nullptr && rrVersion != nullptr && rrGetMonitors != nullptr &&
      rrFreeMonitors != nullptr && rrQuery(dpy, &event, &error) && rrVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    if (XRRMonitorInfo* monitors = rrGetMonitors(dpy, root, True, &count)) {
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        // Right and bottom are exclusive: x 1920 with width 1280 gives 1920 to 3200.
        randr.push_back(Rect{m.x, m.y, m.x + m.width, m.y + m.height});
      }
      rrFreeMonitors(monitors);
    }
  }
  CLazyLibrary& xineramaLibrary = Library(LazyLib::kXinerama);
  auto* xineramaQuery = QV_LAZY(xineramaLibrary, XineramaQueryExtension);
  auto* xineramaActive = QV_LAZY(xineramaLibrary, XineramaIsActive);
  auto* xineramaScreens = QV_LAZY(xineramaLibrary, XineramaQueryScreens);
  if (xineramaQuery != nullptr && xineramaActive != nullptr && xineramaScreens != nullptr &&
      xineramaQuery(dpy, &event, &error) && xineramaActive(dpy)) {
    int count = 0;
    if (XineramaScreenInfo* screens = xineramaScreens(dpy, &count)) {
      for (int i = 0; i < count; ++i) {
        const XineramaScreenInfo& s = screens[i];
        xinerama.push_back(Rect{s.x_org, s.y_org, s.x_org + s.width, s.y_org + s.height});
      }
      XFree(screens);
    }
  }
  return JoinMonitors(std::move(randr), xinerama);
}

std::vector<Rect> JoinMonitors(std::vector<Rect> randr, const std::vector<Rect>& xinerama) {
  // Only RandR's own entries are searched, so Xinerama screens are not compared with each other:
  // {A} joined with {A, B, B} gives {A, B, B}. A count stays valid when push_back reallocates, an
  // iterator would not.
  const std::size_t listed = randr.size();
  for (const Rect& screen : xinerama) {
    if (std::find(randr.begin(), randr.begin() + static_cast<std::ptrdiff_t>(listed), screen) ==
        randr.begin() + static_cast<std::ptrdiff_t>(listed)) {
      randr.push_back(screen);
    }
  }
  return randr;
}

Rect MonitorsBounds(const std::vector<Rect>& monitors, const Rect& root) {
  Rect all{};
  // Without this flag the zero rectangle would join the union and stretch it to the origin.
  bool any = false;
  for (const Rect& m : monitors) {
    // With a root 1920 wide, a monitor from 1800 to 3000 is cut to 1800 to 1920.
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
