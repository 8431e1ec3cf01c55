// The floor of the launch benchmark: the least any program can do to show a frozen desktop.
// It copies the root into a pixmap in the server, maps one window of the screen's size and
// copies the pixmap into it; then it waits until its input ends or it is stopped. The window is
// made first, as every program's is before it has a picture to show, and the floor waits until
// the benchmark watches it before it maps and paints the window; the picture is taken while it
// waits, since a program's own work overlaps the benchmark's watching in the same way.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "x11_floor: cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  const unsigned width = static_cast<unsigned>(DisplayWidth(dpy, screen));
  const unsigned height = static_cast<unsigned>(DisplayHeight(dpy, screen));
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = None;
  const Window window = XCreateWindow(dpy, root, 0, 0, width, height, 0, CopyFromParent,
                                      InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixmap, &attributes);
  const Pixmap picture = XCreatePixmap(dpy, root, width, height,
                                       static_cast<unsigned>(DefaultDepth(dpy, screen)));
  XGCValues values{};
  values.subwindow_mode = IncludeInferiors;
  values.graphics_exposures = False;
  GC gc = XCreateGC(dpy, root, GCSubwindowMode | GCGraphicsExposures, &values);
  XCopyArea(dpy, root, picture, gc, 0, 0, width, height, 0, 0);
  // The benchmark watches each new window for its first paint and says so by selecting an event
  // on it: wait for that (at most 200 ms), so that the paint is not drawn before anyone looks.
  for (int i = 0; i < 1000; ++i) {
    XWindowAttributes seen;
    if (XGetWindowAttributes(dpy, window, &seen) && (seen.all_event_masks & PropertyChangeMask)) break;
    usleep(200);
  }

  XMapRaised(dpy, window);
  XCopyArea(dpy, picture, window, gc, 0, 0, width, height, 0, 0);
  XSync(dpy, False);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  XCloseDisplay(dpy);
  return 0;
}
