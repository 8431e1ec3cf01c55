// The keeper's way in beside the Windows build under Wine (--adopt-wine): while the Windows
// program runs, the picture that Wine's clipboard bridge offers is read, and once the program has
// ended it is kept on the clipboard, since the bridge lets it go with the Wine session.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/ImageCodec.h"
#include "platform/keeper/Keeper.h"
#include "platform/keeper/KeeperHandOver.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11SelectionReader.h"
#include "platform/x11/X11SelectionServer.h"

namespace qv::keeper {

using namespace qv::x11;
using formats::DecodeBmp;

namespace {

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

}  // namespace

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

}  // namespace qv::keeper
