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
// taken under a server grab: a program that took it meanwhile keeps it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "formats/ImageCodec.h"
#include "platform/x11/X11Display.h"
#include "platform/keeper/KeeperHandOver.h"
#include "platform/x11/X11SelectionReader.h"
#include "platform/x11/X11SelectionServer.h"

namespace {

using namespace qv::x11;

// Wine's bridge answers from memory; a 4K picture is 33 MB of BMP.
constexpr std::int64_t kAdoptReadMs = 3000;
constexpr std::size_t kAdoptMaxBytes = std::size_t{512} << 20;
// The picture is read only once the clipboard has kept its owner this long. The Windows program
// reads the clipboard back right after each capture, and a start with -start captures twice,
// up to two seconds apart (the desktop's repaint): while Wine's bridge answers a request it
// holds the Windows clipboard open, and the program's start would fail on it.
constexpr std::int64_t kSettleMs = 3000;
// A read the bridge left unanswered is asked again this much later.
constexpr std::int64_t kRetryMs = 100;

int EndWithServer(Display*) { _exit(0); }

struct CKeeperWindow {
  Display* dpy = nullptr;
  Window window = None;
  CSelectionAtoms atoms;
};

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

// The process of the client that made `window`, as the X server knows it of a local client
// (X-Resource 1.2); 0 when it cannot tell, e.g. for a client on another machine.
pid_t ClientPid(Display* dpy, Window window) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XResQueryExtension(dpy, &eventBase, &errorBase) || !XResQueryVersion(dpy, &major, &minor) ||
      major < 1 || (major == 1 && minor < 2)) {
    return 0;
  }
  XResClientIdSpec query{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  pid_t pid = 0;
  if (XResQueryClientIds(dpy, 1, &query, &count, &values) == Success) {
    for (long i = 0; i < count; ++i) {
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
    }
    XResClientIdsDestroy(count, values);
  }
  return pid > 0 ? pid : 0;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// True when the process is a Wine process of the given prefix: its program is Wine's loader and
// it was started with that WINEPREFIX.
bool IsWineOfPrefix(pid_t pid, const std::string& prefix) {
  const std::string proc = "/proc/" + std::to_string(pid);
  char exe[PATH_MAX];
  const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = '\0';
  const char* slash = std::strrchr(exe, '/');
  if (std::strncmp(slash != nullptr ? slash + 1 : exe, "wine", 4) != 0) return false;
  std::ifstream file(proc + "/environ", std::ios::binary);
  const std::string vars((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string key = "WINEPREFIX=";
  for (std::size_t at = 0; at < vars.size();) {
    std::size_t end = vars.find('\0', at);
    if (end == std::string::npos) end = vars.size();
    if (vars.compare(at, key.size(), key) == 0) {
      const std::string value = vars.substr(at + key.size(), end - at - key.size());
      return value == prefix || RealPath(value) == RealPath(prefix);
    }
    at = end + 1;
  }
  return false;
}

// What the keeper knows of the clipboard while the Windows program runs: XFixes tells it each
// change of owner, and once Wine's bridge of the prefix has held the clipboard for a moment its
// picture is read, while the bridge surely answers. At the end the last picture is already here
// and only the clipboard has to be taken, even after the Wine session has gone.
class CWineWatch {
 public:
  CWineWatch(CKeeperWindow& keeper, std::string prefix) : m_keeper(keeper), m_prefix(std::move(prefix)) {}

  // False when the server has no XFixes: then only the end's owner can be read.
  bool Start() {
    Display* dpy = m_keeper.dpy;
    int error = 0;
    if (!XFixesQueryExtension(dpy, &m_fixesEvent, &error)) return false;
    m_listening = true;
    XFixesSelectSelectionInput(dpy, m_keeper.window, m_keeper.atoms.selection,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // The owner from before we listened; a notice that follows is read again, which is harmless.
    const Time now = ServerTimeOf(dpy, m_keeper.window, m_keeper.atoms.ownTime, 1000);
    OwnerChanged(XGetSelectionOwner(dpy, m_keeper.atoms.selection), now);
    return true;
  }

  // Takes the owner notices that have come; other events mean nothing to the keeper yet.
  void TakeEvents() {
    Display* dpy = m_keeper.dpy;
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type != m_fixesEvent + XFixesSelectionNotify) continue;
      const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notice.selection != m_keeper.atoms.selection) continue;
      if (notice.subtype == XFixesSetSelectionOwnerNotify) {
        OwnerChanged(notice.owner, notice.timestamp);
      } else {
        // The owner's window or client went: the clipboard is empty, and a picture read from it
        // is still the last thing that was on it.
        m_owner = None;
        m_ownerGone = m_ownerIsWine;
        m_ownerIsWine = false;
      }
    }
  }

  // Reads the owner's picture when it is Wine's, not read yet and settled. The milliseconds
  // until a read is due (the owner not settled yet, or the bridge dropped a request), or -1.
  std::int64_t ReadDue() {
    if (!m_ownerIsWine || m_pictureOf != None || m_tries >= kWatchTries) return -1;
    const std::int64_t wait = m_dueAt - NowMs();
    if (wait > 0) return wait;
    ++m_tries;
    ReadOwner(m_since);
    m_dueAt = NowMs() + kRetryMs;
    return m_pictureOf != None || m_tries >= kWatchTries ? -1 : kRetryMs;
  }

  // At the program's end: the owner as it is now, and its picture if none was read of it.
  void AtEnd() {
    XSync(m_keeper.dpy, False);
    TakeEvents();
    if (!m_listening) OwnerChanged(XGetSelectionOwner(m_keeper.dpy, m_keeper.atoms.selection), CurrentTime);
    if (m_ownerIsWine && m_pictureOf == None) {
      const Time now = ServerTimeOf(m_keeper.dpy, m_keeper.window, m_keeper.atoms.ownTime, 1000);
      if (now != CurrentTime) ReadOwner(now);
    }
  }

  bool HasPicture() const { return m_pictureOf != None; }
  // Under the server grab: the clipboard still holds what the picture was read from, or nothing
  // since that owner went. Notices of changes up to now are taken first.
  bool StillOurs() {
    XSync(m_keeper.dpy, False);
    TakeEvents();
    if (m_pictureOf == None) return false;
    const Window owner = XGetSelectionOwner(m_keeper.dpy, m_keeper.atoms.selection);
    return owner == None ? m_ownerGone : owner == m_pictureOf && !m_ownerGone;
  }
  std::vector<std::uint32_t> TakePixels() { return std::move(m_pixels); }
  int Width() const { return m_width; }
  int Height() const { return m_height; }

 private:
  static constexpr int kWatchTries = 3;

  void OwnerChanged(Window owner, Time since) {
    m_owner = owner;
    m_since = since;
    m_ownerGone = false;
    m_tries = 0;
    m_dueAt = NowMs() + kSettleMs;
    m_pictureOf = None;
    std::vector<std::uint32_t>().swap(m_pixels);
    const pid_t pid = owner == None ? 0 : ClientPid(m_keeper.dpy, owner);
    m_ownerIsWine = pid != 0 && IsWineOfPrefix(pid, m_prefix);
  }

  void ReadOwner(Time time) {
    const Atom property = XInternAtom(m_keeper.dpy, "QUORVANE_ADOPTED", False);
    const auto bmp = ReadSelection(m_keeper.dpy, m_keeper.window, m_keeper.atoms.selection,
                                   m_keeper.atoms.bmp, property, m_keeper.atoms.incr, time,
                                   kAdoptReadMs, kAdoptMaxBytes);
    if (bmp && DecodeBmp(bmp->data(), bmp->size(), kKeeperMaxSide, &m_width, &m_height, &m_pixels)) {
      m_pictureOf = m_owner;
    } else {
      std::vector<std::uint32_t>().swap(m_pixels);
    }
  }

  CKeeperWindow& m_keeper;
  std::string m_prefix;
  int m_fixesEvent = 0;
  bool m_listening = false;
  Window m_owner = None;
  bool m_ownerIsWine = false;
  bool m_ownerGone = false;
  Time m_since = CurrentTime;
  std::int64_t m_dueAt = 0;
  Window m_pictureOf = None;  // the owner the picture was read from
  int m_tries = 0;
  std::vector<std::uint32_t> m_pixels;
  int m_width = 0;
  int m_height = 0;
};

// The end of a process, as a descriptor to wait on beside the X connection.
class CProcessEnd {
 public:
  explicit CProcessEnd(pid_t pid) : m_pid(pid) {
    m_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    m_ended = m_fd < 0 && errno == ESRCH;
  }
  ~CProcessEnd() {
    if (m_fd >= 0) close(m_fd);
  }
  CProcessEnd(const CProcessEnd&) = delete;
  CProcessEnd& operator=(const CProcessEnd&) = delete;

  bool Ended() {
    if (!m_ended) Wait(-1, 0);
    return m_ended;
  }
  // Until the process ends, `fd` can be read, or timeoutMs (-1: no limit) have passed.
  void Wait(int fd, int timeoutMs) {
    if (m_ended) return;
    if (m_fd < 0) {
      // No process descriptors (an old kernel): look every 20 ms.
      pollfd pfd{fd, POLLIN, 0};
      poll(&pfd, fd >= 0 ? 1 : 0, timeoutMs < 0 || timeoutMs > 20 ? 20 : timeoutMs);
      m_ended = kill(m_pid, 0) != 0 && errno != EPERM;
      return;
    }
    pollfd pfds[2] = {{m_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(pfds, fd >= 0 ? 2 : 1, timeoutMs) > 0 && (pfds[0].revents & POLLIN) != 0) m_ended = true;
  }

 private:
  pid_t m_pid;
  int m_fd = -1;
  bool m_ended = false;
};

int AdoptFromWine(pid_t program, const std::string& prefix) {
  // No terminal: the end of the shell or its Ctrl+C are not the keeper's.
  setsid();
  // Connected from the start: the picture is read while the program runs, since Wine's bridge
  // lets it go about a second after the program, sooner than a loaded machine may get to it.
  CKeeperWindow keeper;
  if (!Open(&keeper)) return 1;
  Display* dpy = keeper.dpy;
  CWineWatch watch(keeper, prefix);
  CProcessEnd end(program);
  if (watch.Start()) {
    while (!end.Ended()) {
      watch.TakeEvents();
      const std::int64_t due = watch.ReadDue();
      XFlush(dpy);
      const int timeout = XEventsQueued(dpy, QueuedAlready) > 0 ? 0 : static_cast<int>(due);
      end.Wait(ConnectionNumber(dpy), timeout);
    }
  } else {
    while (!end.Ended()) end.Wait(-1, -1);
  }
  watch.AtEnd();
  if (!watch.HasPicture()) return 0;  // no picture (any more), or not Wine's: nothing to keep
  const int width = watch.Width();
  const int height = watch.Height();
  std::vector<std::uint32_t> pixels = watch.TakePixels();
  return Keep(
      keeper, [&watch] { return watch.StillOurs(); },
      [&pixels](std::vector<std::uint32_t>* out) {
        out->swap(pixels);
        return true;
      },
      width, height);
}

}  // namespace

int main(int argc, char** argv) {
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
