// Another X client for the native program's end-to-end scenarios: things a test needs that
// xdotool and xclip do not do.
//
//   x11_probe grab               holds a pointer grab; prints GRABBED; ends when input ends
//   x11_probe incr TARGET MODE   asks for TARGET from the CLIPBOARD owner; prints INCR when the
//                                answer comes in pieces (else DIRECT or REFUSED); then MODE
//                                "vanish" ends at once, "stall" never deletes the property and
//                                ends when input ends
//   x11_probe cursor             prints the pointer's image: CURSOR w h xhot yhot rrggbb-at-hotspot
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

void WaitForEndOfInput() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

int Grab(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  const int status = XGrabPointer(dpy, root, False, ButtonPressMask | PointerMotionMask,
                                  GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (status != GrabSuccess) {
    std::printf("GRAB-FAILED %d\n", status);
    return 1;
  }
  XSync(dpy, False);
  std::printf("GRABBED\n");
  std::fflush(stdout);
  WaitForEndOfInput();
  return 0;
}

int Incr(Display* dpy, const char* targetName, const char* mode) {
  const Window root = DefaultRootWindow(dpy);
  const Window window = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy, window, PropertyChangeMask);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Atom target = XInternAtom(dpy, targetName, False);
  const Atom property = XInternAtom(dpy, "X11_PROBE", False);
  const Atom incr = XInternAtom(dpy, "INCR", False);
  XConvertSelection(dpy, clipboard, target, property, window, CurrentTime);
  XFlush(dpy);
  for (;;) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type != SelectionNotify) continue;
    if (event.xselection.property == None) {
      std::printf("REFUSED\n");
      return 0;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reading without deleting: the owner waits for the deletion before it sends a piece.
    XGetWindowProperty(dpy, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    if (data != nullptr) XFree(data);
    std::printf("%s\n", type == incr ? "INCR" : "DIRECT");
    std::fflush(stdout);
    break;
  }
  if (std::strcmp(mode, "stall") == 0) WaitForEndOfInput();
  // "vanish": the connection closes with the window still waiting for its first piece.
  return 0;
}

int CursorImage(Display* dpy) {
  int eventBase = 0;
  int errorBase = 0;
  if (!XFixesQueryExtension(dpy, &eventBase, &errorBase)) {
    std::printf("NO-XFIXES\n");
    return 1;
  }
  XFixesCursorImage* image = XFixesGetCursorImage(dpy);
  if (image == nullptr) {
    std::printf("NO-CURSOR\n");
    return 1;
  }
  const unsigned long argb = image->pixels[image->yhot * image->width + image->xhot];
  std::printf("CURSOR %d %d %d %d %06lx\n", image->width, image->height, image->xhot, image->yhot,
              argb & 0xFFFFFFUL);
  XFree(image);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "x11_probe: cannot open display\n");
    return 2;
  }
  int status = 2;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "grab") {
    status = Grab(dpy);
  } else if (command == "incr" && argc > 3) {
    status = Incr(dpy, argv[2], argv[3]);
  } else if (command == "cursor") {
    status = CursorImage(dpy);
  } else {
    std::fprintf(stderr, "usage: x11_probe grab | incr TARGET vanish|stall | cursor\n");
  }
  XCloseDisplay(dpy);
  return status;
}
