// quorvane-keeper: holds the picture on the CLIPBOARD selection after a program of ours ends, and
// serves it as image/png and image/bmp until another program takes the clipboard (a transfer still
// under way then ends with it: nobody can paste from us any more), or the X server goes away.
// Three ways in:
//   quorvane-keeper --on-word FD OWNER-WINDOW WIDTH HEIGHT
//                                        started by the native program while it runs: at its
//                                        end the program writes which pixmap holds the picture
//                                        on the descriptor; the program's window holds it.
//   quorvane-keeper FD OWNER-WINDOW      started by the native program at its end when the
//                                        keeper above is not there: the picture is in the file
//                                        on the descriptor.
//   quorvane-keeper --adopt-wine PID PREFIX
//                                        started beside the Windows build under Wine: once the
//                                        process PID ends, the picture that Wine's clipboard
//                                        bridge (of the prefix) offers is read and kept, since
//                                        it goes when the Wine session ends.
// Either way the clipboard is taken only from the owner that held our picture, looked at and
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/ImageCodec.h"
#include "platform/keeper/Keeper.h"
#include "platform/keeper/KeeperHandOver.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11SelectionServer.h"

namespace qv::keeper {

using namespace qv::x11;
using formats::EncodeBmp;
using formats::EncodePng;

namespace {

int EndWithServer(Display*) { _exit(0); }

}  // namespace

bool Open(CKeeperWindow* keeper) {
  keeper->dpy = XOpenDisplay(nullptr);
  if (keeper->dpy == nullptr) return false;
  XSetErrorHandler(&HandleXError);
  XSetIOErrorHandler(&EndWithServer);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = PropertyChangeMask;
  keeper->window = XCreateWindow(keeper->dpy, DefaultRootWindow(keeper->dpy), -10, -10, 1, 1, 0,
                                 CopyFromParent, InputOnly, CopyFromParent,
                                 CWOverrideRedirect | CWEventMask, &attributes);
  keeper->atoms = InternSelectionAtoms(keeper->dpy);
  return true;
}

// Takes the clipboard with the picture, if `stillOurs` says under the server grab that nobody
// else has taken it meanwhile, and serves it until it is taken from us.
// `load` gives the pixels when a program first asks for the picture; false when it cannot.
int Keep(CKeeperWindow& keeper, const std::function<bool()>& stillOurs,
         const std::function<bool(std::vector<std::uint32_t>*)>& load, int width, int height) {
  Display* dpy = keeper.dpy;
  const CSelectionAtoms& atoms = keeper.atoms;
  std::shared_ptr<const Bytes> png;
  std::shared_ptr<const Bytes> bmp;
  std::vector<std::uint32_t> pixels;
  bool loaded = false;
  CSelectionServer server(dpy, keeper.window, atoms, [&](Atom target) -> std::shared_ptr<const Bytes> {
    std::shared_ptr<const Bytes>& cached = target == atoms.png ? png : bmp;
    if (!loaded) {
      loaded = true;
      if (!load(&pixels)) std::vector<std::uint32_t>().swap(pixels);
    }
    if (!cached && !pixels.empty()) {
      cached = std::make_shared<Bytes>(target == atoms.png ? EncodePng(pixels.data(), width, height)
                                                           : EncodeBmp(pixels.data(), width, height));
      if (png && bmp) std::vector<std::uint32_t>().swap(pixels);
    }
    return cached;
  });
  const Time time = ServerTimeOf(dpy, keeper.window, atoms.ownTime, 1000);
  if (time == CurrentTime) return 1;
  // The look and the take with no other client in between.
  XGrabServer(dpy);
  const bool taken = stillOurs() && server.Take(time);
  XUngrabServer(dpy);
  XFlush(dpy);
  if (!taken) return 0;  // another program has the clipboard now: nothing to keep

  // A paste begun before the take is cut short: a requestor that stalls would otherwise keep us
  // for its whole deadline after nobody can paste from us any more.
  while (server.Owns()) {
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
namespace {

int KeepHandedOver(const char* fdText, const char* ownerText) {
  const int fd = std::atoi(fdText);
  const Window from = std::strtoul(ownerText, nullptr, 16);
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  const bool read = ReadKeeperPicture(fd, &width, &height, &pixels);
  close(fd);
  CKeeperWindow keeper;
  if (!read || !Open(&keeper)) return 1;
  return Keep(
      keeper, [&keeper, from] { return XGetSelectionOwner(keeper.dpy, keeper.atoms.selection) == from; },
      [&pixels](std::vector<std::uint32_t>* out) {
        out->swap(pixels);
        return true;
      },
      width, height);
}

// The pixels of a pixmap of ours as 0x00RRGGBB, on a true-colour screen.
bool PixmapPixels(Display* dpy, Pixmap pixmap, int width, int height, std::vector<std::uint32_t>* rgb) {
  XImage* image = XGetImage(dpy, pixmap, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
  const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
  int shifts[3] = {};
  unsigned long tops[3] = {};
  for (int c = 0; c < 3; ++c) {
    unsigned long m = masks[c];
    while (m != 0 && (m & 1) == 0) {
      m >>= 1;
      ++shifts[c];
    }
    tops[c] = m;
  }
  rgb->resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
  for (int y = 0; y < height; ++y) {
    std::uint32_t* out = rgb->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    if (direct) {
      std::memcpy(out, image->data + static_cast<std::size_t>(y) * image->bytes_per_line,
                  static_cast<std::size_t>(width) * 4);
      for (int x = 0; x < width; ++x) out[x] &= 0x00FFFFFFu;
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      std::uint32_t value = 0;
      for (int c = 0; c < 3; ++c) {
        const unsigned long part = tops[c] == 0 ? 0 : ((pixel & masks[c]) >> shifts[c]) * 255 / tops[c];
        value = (value << 8) | static_cast<std::uint32_t>(part);
      }
      out[x] = value;
    }
  }
  XDestroyImage(image);
  return true;
}

// Started by the program while it runs, so that its end has only to say which pixmap holds the
// picture: the keeper copies it into a pixmap of its own within the server (no pixel leaves
// it), takes the clipboard from `from`, and reads and encodes the picture only when a program
// asks for it. The end of the descriptor without a word means the program needs no keeper.
int KeepOnWord(const char* fdText, const char* ownerText, const char* widthText,
               const char* heightText) {
  const int fd = std::atoi(fdText);
  const Window from = std::strtoul(ownerText, nullptr, 16);
  CKeeperWindow keeper;
  if (!Open(&keeper)) return 1;
  Display* dpy = keeper.dpy;
  const Window root = DefaultRootWindow(dpy);
  const unsigned depth = static_cast<unsigned>(DefaultDepth(dpy, DefaultScreen(dpy)));
  // The pixmap for the picture, of the size it has now, filled once so that the server has its
  // memory at hand: the copy at the end is then only a copy.
  int readyWidth = std::atoi(widthText);
  int readyHeight = std::atoi(heightText);
  Pixmap own = None;
  GC gc = None;
  if (readyWidth > 0 && readyHeight > 0 && readyWidth <= kKeeperMaxSide && readyHeight <= kKeeperMaxSide) {
    CErrorTrap trap(dpy);
    own = XCreatePixmap(dpy, root, static_cast<unsigned>(readyWidth), static_cast<unsigned>(readyHeight), depth);
    gc = XCreateGC(dpy, own, 0, nullptr);
    XFillRectangle(dpy, own, gc, 0, 0, static_cast<unsigned>(readyWidth), static_cast<unsigned>(readyHeight));
    XSync(dpy, False);
    if (trap.Failed()) own = None;  // made at the end then
  }
  XSync(dpy, False);
  char word[96] = {};
  std::size_t have = 0;
  while (have + 1 < sizeof word && std::memchr(word, '\n', have) == nullptr) {
    const ssize_t n = read(fd, word + have, sizeof word - 1 - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    have += static_cast<std::size_t>(n);
  }
  close(fd);
  unsigned long source = 0;
  int width = 0;
  int height = 0;
  if (std::sscanf(word, "pixmap 0x%lx %d %d", &source, &width, &height) != 3 || width <= 0 ||
      height <= 0 || width > kKeeperMaxSide || height > kKeeperMaxSide) {
    return 1;
  }
  {
    CErrorTrap trap(dpy);
    Window sourceRoot = None;
    int x = 0;
    int y = 0;
    unsigned w = 0;
    unsigned h = 0;
    unsigned border = 0;
    unsigned sourceDepth = 0;
    if (!XGetGeometry(dpy, source, &sourceRoot, &x, &y, &w, &h, &border, &sourceDepth) ||
        trap.Failed() || static_cast<int>(w) != width || static_cast<int>(h) != height) {
      return 1;
    }
    if (own == None || width != readyWidth || height != readyHeight || sourceDepth != depth) {
      if (own != None) XFreePixmap(dpy, own);
      if (gc != None) XFreeGC(dpy, gc);
      own = XCreatePixmap(dpy, sourceRoot, w, h, sourceDepth);
      gc = XCreateGC(dpy, own, 0, nullptr);
    }
    XCopyArea(dpy, source, own, gc, 0, 0, w, h, 0, 0);
    XFreeGC(dpy, gc);
    // The copy is done once this comes back: the program may end from here on.
    XSync(dpy, False);
    if (trap.Failed()) return 1;
  }
  return Keep(
      keeper, [&keeper, from] { return XGetSelectionOwner(keeper.dpy, keeper.atoms.selection) == from; },
      [dpy, own, width, height](std::vector<std::uint32_t>* out) {
        const bool read = PixmapPixels(dpy, own, width, height, out);
        XFreePixmap(dpy, own);
        return read;
      },
      width, height);
}

}  // namespace

}  // namespace qv::keeper

int main(int argc, char** argv) {
  using namespace qv::keeper;
  if (argc == 4 && std::strcmp(argv[1], "--adopt-wine") == 0) {
    const long pid = std::strtol(argv[2], nullptr, 10);
    if (pid <= 0 || argv[3][0] == '\0') return 2;
    return AdoptFromWine(static_cast<pid_t>(pid), argv[3]);
  }
  if (argc == 6 && std::strcmp(argv[1], "--on-word") == 0) {
    return KeepOnWord(argv[2], argv[3], argv[4], argv[5]);
  }
  if (argc == 3 && argv[1][0] >= '0' && argv[1][0] <= '9') return KeepHandedOver(argv[1], argv[2]);
  std::fprintf(stderr,
               "usage: quorvane-keeper FD OWNER-WINDOW            (started by quorvane)\n"
               "       quorvane-keeper --on-word FD OWNER-WINDOW WIDTH HEIGHT (started by quorvane)\n"
               "       quorvane-keeper --adopt-wine PID WINEPREFIX (started by ./run under Wine)\n");
  return 2;
}
