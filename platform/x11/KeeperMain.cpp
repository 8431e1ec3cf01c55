// quorvane-keeper: started by quorvane at its end when no clipboard manager took the picture.
// It takes the CLIPBOARD selection from the program's window (its second argument) with the
// picture it was handed (the descriptor, its first) and serves it as image/png and image/bmp until another program takes the clipboard
// and every transfer under way is done, or the X server goes away.
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/x11/ImageCodec.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Keeper.h"
#include "platform/x11/X11SelectionServer.h"

namespace {

int EndWithServer(Display*) { _exit(0); }

}  // namespace

int main(int argc, char** argv) {
  using namespace qv::x11;
  if (argc != 3 || argv[1][0] < '0' || argv[1][0] > '9') {
    std::fprintf(stderr, "usage: quorvane-keeper FD OWNER-WINDOW (started by quorvane)\n");
    return 2;
  }
  const int fd = std::atoi(argv[1]);
  const Window from = std::strtoul(argv[2], nullptr, 16);
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  const bool read = ReadKeeperPicture(fd, &width, &height, &pixels);
  close(fd);
  if (!read) return 1;

  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  XSetErrorHandler(&HandleXError);
  XSetIOErrorHandler(&EndWithServer);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = PropertyChangeMask;
  const Window window = XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent,
                                      InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask,
                                      &attributes);
  const CSelectionAtoms atoms = InternSelectionAtoms(dpy);
  std::shared_ptr<const Bytes> png;
  std::shared_ptr<const Bytes> bmp;
  CSelectionServer server(dpy, window, atoms, [&](Atom target) -> std::shared_ptr<const Bytes> {
    std::shared_ptr<const Bytes>& cached = target == atoms.png ? png : bmp;
    if (!cached && !pixels.empty()) {
      cached = std::make_shared<Bytes>(target == atoms.png ? EncodePng(pixels.data(), width, height)
                                                           : EncodeBmp(pixels.data(), width, height));
      if (png && bmp) std::vector<std::uint32_t>().swap(pixels);
    }
    return cached;
  });
  const Time time = ServerTimeOf(dpy, window, atoms.ownTime, 1000);
  if (time == CurrentTime) return 1;
  // Taken only from the program: the look and the take with no other client in between.
  XGrabServer(dpy);
  const bool stillOurs = XGetSelectionOwner(dpy, atoms.selection) == from;
  const bool taken = stillOurs && server.Take(time);
  XUngrabServer(dpy);
  XFlush(dpy);
  if (!taken) return 0;  // another program has the clipboard now: nothing to keep

  while (server.Owns() || server.HasTransfers()) {
    XFlush(dpy);
    if (XPending(dpy) == 0 && !server.HasQueued()) {
      pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&pfd, 1, server.NextTimeoutMs());
    }
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      server.HandleEvent(event);
    }
    server.CheckTimeouts();
    server.ServeSome();
  }
  XCloseDisplay(dpy);
  return 0;
}
