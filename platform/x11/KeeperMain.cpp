// quorvane-keeper: holds the picture on the CLIPBOARD selection after a program of ours ends, and
// serves it as image/png and image/bmp until another program takes the clipboard and every
// transfer under way is done, or the X server goes away. Two ways in:
//   quorvane-keeper FD OWNER-WINDOW      started by the native program at its end: the picture
//                                        is on the descriptor, the program's window holds it.
//   quorvane-keeper --adopt-wine PID PREFIX
//                                        started beside the Windows build under Wine: once the
//                                        process PID ends, the picture that Wine's clipboard
//                                        bridge (of the prefix) offers is read and kept, since
//                                        it goes when the Wine session ends.
// Either way the clipboard is taken only from the owner that held our picture, looked at and
// taken under a server grab: a program that took it meanwhile keeps it.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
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
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/ImageCodec.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Keeper.h"
#include "platform/x11/X11SelectionReader.h"
#include "platform/x11/X11SelectionServer.h"

namespace {

using namespace qv::x11;

// Wine's bridge answers from memory; a 4K picture is 33 MB of BMP.
constexpr std::int64_t kAdoptReadMs = 3000;
constexpr std::size_t kAdoptMaxBytes = std::size_t{512} << 20;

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

// Takes the clipboard from `from` with the picture and serves it until it is taken from us.
int Keep(CKeeperWindow& keeper, Window from, std::vector<std::uint32_t> pixels, int width,
         int height) {
  Display* dpy = keeper.dpy;
  const CSelectionAtoms& atoms = keeper.atoms;
  std::shared_ptr<const Bytes> png;
  std::shared_ptr<const Bytes> bmp;
  CSelectionServer server(dpy, keeper.window, atoms, [&](Atom target) -> std::shared_ptr<const Bytes> {
    std::shared_ptr<const Bytes>& cached = target == atoms.png ? png : bmp;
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
  const bool still = XGetSelectionOwner(dpy, atoms.selection) == from;
  const bool taken = still && server.Take(time);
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
  return Keep(keeper, from, std::move(pixels), width, height);
}

// Returns once the process has ended.
void WaitForEnd(pid_t pid) {
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    pollfd pfd{static_cast<int>(fd), POLLIN, 0};
    while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
    close(static_cast<int>(fd));
    return;
  }
  if (errno == ESRCH) return;
  while (kill(pid, 0) == 0 || errno == EPERM) usleep(20 * 1000);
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

int AdoptFromWine(pid_t program, const std::string& prefix) {
  // No terminal: the end of the shell or its Ctrl+C are not the keeper's.
  setsid();
  // Connected before the end: Wine's bridge lets the picture go about a second after the
  // program, and that second is for reading it, not for setting up.
  CKeeperWindow keeper;
  if (!Open(&keeper)) return 1;
  WaitForEnd(program);
  Display* dpy = keeper.dpy;
  const Window from = XGetSelectionOwner(dpy, keeper.atoms.selection);
  if (from == None) return 0;
  const pid_t owner = ClientPid(dpy, from);
  if (owner == 0 || !IsWineOfPrefix(owner, prefix)) return 0;  // not Wine's: not ours to keep
  const Time time = ServerTimeOf(dpy, keeper.window, keeper.atoms.ownTime, 1000);
  if (time == CurrentTime) return 1;
  const Atom property = XInternAtom(dpy, "QUORVANE_ADOPTED", False);
  const auto bmp = ReadSelection(dpy, keeper.window, keeper.atoms.selection, keeper.atoms.bmp,
                                 property, keeper.atoms.incr, time, kAdoptReadMs, kAdoptMaxBytes);
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  if (!bmp || !DecodeBmp(bmp->data(), bmp->size(), kKeeperMaxSide, &width, &height, &pixels)) {
    return 0;  // no picture (any more): nothing to keep
  }
  return Keep(keeper, from, std::move(pixels), width, height);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--adopt-wine") == 0) {
    const long pid = std::strtol(argv[2], nullptr, 10);
    if (pid <= 0 || argv[3][0] == '\0') return 2;
    return AdoptFromWine(static_cast<pid_t>(pid), argv[3]);
  }
  if (argc == 3 && argv[1][0] >= '0' && argv[1][0] <= '9') return KeepHandedOver(argv[1], argv[2]);
  std::fprintf(stderr,
               "usage: quorvane-keeper FD OWNER-WINDOW            (started by quorvane)\n"
               "       quorvane-keeper --adopt-wine PID WINEPREFIX (started by ./run under Wine)\n");
  return 2;
}
