// The floor of the launch benchmark: the least any program can do to show a frozen desktop.
// It copies the root into a pixmap in the server, maps one window of the screen's size and
// copies the pixmap into it, all in one batch of requests; then it waits until its input ends
// or it is stopped. The window is made first, as every program's is before it has a picture to
// show. The benchmark watches the root's damage from before the start, so nothing here waits
// for it.
#include <X11/Xlib.h>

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
  XMapRaised(dpy, window);
  XCopyArea(dpy, picture, window, gc, 0, 0, width, height, 0, 0);
  XSync(dpy, False);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  XCloseDisplay(dpy);
  return 0;
}
