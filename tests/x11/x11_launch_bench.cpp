// Launch to frozen overlay: the time from starting a program to its screen-sized window being
// mapped and painted, on a fresh Xvfb per screen size with the test pattern on it. The programs
// are the native quorvane, the floor (x11_floor: copy the root into a pixmap, map one window,
// show the pixmap) and, where installed, Flameshot's `flameshot gui` and Gromit-MPX.
//
// "Painted" is the first damage (the DAMAGE extension) of at least half the screen after a
// screen-sized window is mapped: for quorvane and the floor the copy of the picture, for
// Flameshot its first paint. The damage is watched on the root, which reports what is drawn in
// every window on it, from before the program starts: a program that maps and paints at once
// is seen as well as one that takes its time (a damage object made for each new window would
// miss the paint of a window painted before the benchmark heard of it, and then time a later
// one). Gromit-MPX shows no picture (its overlay is see-through): for it the map alone is counted.
//
// Then the end: each build of quorvane is started, its exit key pressed a moment after the
// picture showed, and the times to its window gone and to its process gone are taken; at once
// after that it is started again, as a hotkey would, to show whether the last one's hand-over
// of the clipboard slows the next start.
//
// With --settings DIR the contenders are the floor and quorvane twice: without a settings file
// (--no-config) and with one that sets every name (written into DIR by quorvane --print-config
// from switches that set each to something other than its default).
//
// usage: x11_launch_bench --quorvane PATH --floor PATH [--before PATH] [--other NAME=PATH]... [--runs N]
//        [--sizes 1920x1080,3840x2160] [--displays FIRST-LAST] [--settings DIR]
//        (displays: QV_E2E_DISPLAYS, else 100-299, as the end-to-end tests; --before: another
//        build of quorvane, timed beside this one; --other: any other program's launch, e.g. an
//        older floor)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/x11/X11Pattern.h"

namespace {

constexpr int kLaunchTimeoutMs = 15000;

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

struct CContender {
  std::string name;
  std::vector<std::string> argv;
  bool paintCounts = true;  // false: the map alone shows what the program shows
  std::vector<double> times;
  int failures = 0;
  std::vector<double> byRound = {};  // each round's time, or a negative one for a failed start
};

// Stops a child and everything it started in its own process group.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      kill(-pid, SIGKILL);  // helpers it left behind
      return;
    }
    usleep(10000);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

class CServer {
 public:
  CServer(int width, int height, int first, int last) {
    for (int number = first; number <= last && m_pid <= 0; ++number) {
      const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      if (access(lock.c_str(), F_OK) == 0) continue;
      int fds[2];
      if (pipe(fds) != 0) return;
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // no server left behind by a benchmark that died
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string display = ":" + std::to_string(number);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
               "tcp", "-noreset", "-displayfd", fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      close(fds[1]);
      char said[16] = {};
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 10000) > 0 && read(fds[0], said, sizeof said - 1) > 0 &&
          std::atoi(said) == number) {
        m_pid = pid;
        m_name = ":" + std::to_string(number);
      } else {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      close(fds[0]);
    }
  }
  ~CServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;
  bool Ok() const { return m_pid > 0; }
  const std::string& Name() const { return m_name; }

 private:
  pid_t m_pid = -1;
  std::string m_name;
};

class CLauncher {
 public:
  CLauncher(Display* dpy, const std::string& displayName) : m_pDisplay(dpy), m_strDisplay(displayName) {
    int error = 0;
    m_bDamage = XDamageQueryExtension(dpy, &m_nDamageEvent, &error) == True;
    m_nWidth = DisplayWidth(dpy, DefaultScreen(dpy));
    m_nHeight = DisplayHeight(dpy, DefaultScreen(dpy));
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    if (m_bDamage) m_rootDamage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportBoundingBox);
    XSync(dpy, False);
  }
  bool HasDamage() const { return m_bDamage; }

  // Milliseconds from the start to the frozen picture on the screen; nothing on a time-out.
  std::optional<double> Launch(const CContender& c) { return Launch(c, nullptr); }

  // The same, leaving the program running when `kept` is given: its process and its
  // screen-sized window, for End.
  struct CKept {
    pid_t pid = -1;
    Window overlay = None;
  };
  std::optional<double> Launch(const CContender& c, CKept* kept) {
    // The next report is the first damage from now on.
    if (m_bDamage) XDamageSubtract(m_pDisplay, m_rootDamage, None, None);
    Drain();
    std::map<Window, bool> screenSized;
    std::optional<double> result;
    const double start = NowMs();
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      setenv("DISPLAY", m_strDisplay.c_str(), 1);
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::vector<char*> argv;
      for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    setpgid(pid, pid);
    bool mapped = false;  // a screen-sized window of the program's is on the screen
    Window overlay = None;
    bool ended = false;   // the program ended (and was reaped) before its paint was seen
    while (!result && NowMs() - start < kLaunchTimeoutMs) {
      if (XPending(m_pDisplay) == 0) {
        if (ended) break;
        pollfd p{ConnectionNumber(m_pDisplay), POLLIN, 0};
        poll(&p, 1, 50);
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
          // A program that paints and ends at once (the floor, with no input): what it made
          // the server report is read before giving up on it.
          ended = true;
          XSync(m_pDisplay, False);
        }
        continue;
      }
      XEvent e;
      XNextEvent(m_pDisplay, &e);
      if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(m_pDisplay)) {
        screenSized[e.xcreatewindow.window] =
            ScreenSized(e.xcreatewindow.width, e.xcreatewindow.height);
      } else if (e.type == ConfigureNotify) {
        screenSized[e.xconfigure.window] = ScreenSized(e.xconfigure.width, e.xconfigure.height);
      } else if (e.type == MapNotify) {
        const Window w = e.xmap.window;
        if (screenSized[w]) {
          mapped = true;
          overlay = w;
          if (!c.paintCounts || !m_bDamage) result = NowMs() - start;
        }
      } else if (m_bDamage && e.type == m_nDamageEvent + XDamageNotify) {
        // The bounding box of all that was drawn since the start: reported each time it grows.
        const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
        const long area = static_cast<long>(d.area.width) * d.area.height;
        if (mapped && area * 2 >= static_cast<long>(m_nWidth) * m_nHeight) {
          result = NowMs() - start;
        }
      }
    }
    if (kept != nullptr && result && !ended) {
      kept->pid = pid;
      kept->overlay = overlay;
      Drain();
      return result;
    }
    if (ended) {
      kill(-pid, SIGKILL);  // helpers it left behind
    } else {
      Stop(pid);
    }
    Settle();
    return result;
  }

  // The end on the exit key, a moment after the picture showed (as a person looks before
  // ending): milliseconds from the key to the window no longer on the screen, and to the
  // program's process gone. The program's helpers (its clipboard keeper) are left running.
  struct CEnd {
    double gone = -1;
    double exited = -1;
  };
  CEnd End(const CKept& kept, unsigned lookMs) {
    usleep(lookMs * 1000);
    XSetInputFocus(m_pDisplay, kept.overlay, RevertToPointerRoot, CurrentTime);
    XSync(m_pDisplay, False);
    usleep(20000);  // the focus is the program's before the key comes
    Drain();
    CEnd end;
    const KeyCode x = XKeysymToKeycode(m_pDisplay, XK_x);
    const double start = NowMs();
    XTestFakeKeyEvent(m_pDisplay, x, True, CurrentTime);
    XTestFakeKeyEvent(m_pDisplay, x, False, CurrentTime);
    XFlush(m_pDisplay);
    while ((end.gone < 0 || end.exited < 0) && NowMs() - start < kLaunchTimeoutMs) {
      while (end.gone < 0 && XPending(m_pDisplay) > 0) {
        XEvent e;
        XNextEvent(m_pDisplay, &e);
        if ((e.type == UnmapNotify && e.xunmap.window == kept.overlay) ||
            (e.type == DestroyNotify && e.xdestroywindow.window == kept.overlay)) {
          end.gone = NowMs() - start;
        }
      }
      if (end.exited < 0 && waitpid(kept.pid, nullptr, WNOHANG) == kept.pid) end.exited = NowMs() - start;
      if (end.gone < 0 || end.exited < 0) {
        pollfd p{ConnectionNumber(m_pDisplay), POLLIN, 0};
        poll(&p, 1, end.gone < 0 ? 1 : 0);
        if (end.gone >= 0) usleep(100);
      }
    }
    if (end.exited < 0) Stop(kept.pid);
    Drain();
    return end;
  }

  void StopGroup(pid_t pid) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, WNOHANG);
  }

  // Let the server repaint the pattern before the next start.
  void Settle() {
    XSync(m_pDisplay, False);
    usleep(100000);
    Drain();
  }

 private:
  // Gromit-MPX leaves one row of the screen out; nobody else's window is that near its size.
  bool ScreenSized(int w, int h) const { return w >= m_nWidth - 2 && h >= m_nHeight - 2; }

  void Drain() {
    XSync(m_pDisplay, False);
    while (XPending(m_pDisplay) > 0) {
      XEvent e;
      XNextEvent(m_pDisplay, &e);
    }
  }

  Display* m_pDisplay;
  std::string m_strDisplay;
  bool m_bDamage = false;
  int m_nDamageEvent = 0;
  Damage m_rootDamage = None;
  int m_nWidth = 0;
  int m_nHeight = 0;
};

// A person looks at the frozen picture for a moment before ending it.
constexpr unsigned kLookMs = 300;

struct CEndFigures {
  CContender* contender;
  std::vector<double> gone;
  std::vector<double> exited;
  std::vector<double> startAfter;
  int failures;
};

// Switches that set every setting away from its default.
const std::vector<std::string> kEverySetting = {
    "-allscreens", "-copyonexit", "-palette:O:255,128,0 P:255,105,180 K:0,128,128",
    "-savefolder:/tmp", "-savename:x-%H%M%S", "-cursor:/nonexistent.cur", "-color:0,0,255",
    "-thickness:3", "-pentype:2", "-Pclear:E", "-Pexit:Z", "-Pincrw:A", "-Pdecrq:D", "-Pblue:1",
    "-Pred:2", "-Pgreen:3", "-Pyellow:4", "-Pundo:U", "-Predo:U", "-Psave:V", "-Pcopy:J"};

// The settings file that --print-config makes of those switches; empty when it cannot be made.
std::string WriteEverySetting(const std::string& quorvane, const std::string& dir) {
  const std::string path = dir + "/every-setting.conf";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(127);
    dup2(out, 1);
    std::vector<std::string> args = {quorvane, "--no-config", "--print-config"};
    args.insert(args.end(), kEverySetting.begin(), kEverySetting.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0
             ? path
             : std::string();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string quorvane;
  std::string before;
  std::vector<std::pair<std::string, std::string>> others;  // --other NAME=PATH
  std::string floorProgram;
  std::string sizes = "1920x1080,3840x2160";
  int runs = 15;
  std::string settingsDir;
  int first = 100;
  int last = 299;
  if (const char* range = std::getenv("QV_E2E_DISPLAYS")) {
    std::sscanf(range, "%d-%d", &first, &last);
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--quorvane") quorvane = value;
    if (key == "--before") before = value;
    if (key == "--other" && value.find('=') != std::string::npos) {
      others.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    }
    if (key == "--floor") floorProgram = value;
    if (key == "--sizes") sizes = value;
    if (key == "--runs") runs = std::max(1, std::atoi(value.c_str()));
    if (key == "--displays") std::sscanf(value.c_str(), "%d-%d", &first, &last);
    if (key == "--settings") settingsDir = value;
  }
  if (quorvane.empty() || floorProgram.empty()) {
    std::fprintf(stderr, "usage: x11_launch_bench --quorvane PATH --floor PATH [--before PATH] "
                         "[--other NAME=PATH]... [--runs N] [--sizes WxH,...] "
                         "[--displays FIRST-LAST]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // Nothing the benchmark asks of the server names a program's window; an error would come from
  // the end of a program, which is not measured.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  std::size_t at = 0;
  while (at < sizes.size()) {
    const std::size_t end = std::min(sizes.find(',', at), sizes.size());
    int width = 0;
    int height = 0;
    std::sscanf(sizes.substr(at, end - at).c_str(), "%dx%d", &width, &height);
    at = end + 1;
    if (width <= 0 || height <= 0) continue;

    std::vector<CContender> contenders;
    contenders.push_back({"floor", {floorProgram}, true, {}, 0});
    if (!settingsDir.empty()) {
      const std::string every = WriteEverySetting(quorvane, settingsDir);
      if (every.empty()) {
        std::fprintf(stderr, "x11_launch_bench: cannot write a settings file into %s\n", settingsDir.c_str());
        return 1;
      }
      // The second and the third have the same settings: they differ by the file's reading.
      std::vector<std::string> switches = {quorvane, "--no-config"};
      switches.insert(switches.end(), kEverySetting.begin(), kEverySetting.end());
      contenders.push_back({"quorvane --no-config", {quorvane, "--no-config"}, true, {}, 0});
      contenders.push_back({"  every setting as switches", switches, true, {}, 0});
      contenders.push_back({"  every setting in the file", {quorvane, "--config", every}, true, {}, 0});
    } else {
      contenders.push_back({"quorvane", {quorvane}, true, {}, 0});
      if (!before.empty()) contenders.push_back({"quorvane before", {before}, true, {}, 0});
      for (const auto& [name, path] : others) contenders.push_back({name, {path}, true, {}, 0});
    }
    if (settingsDir.empty() && OnPath("flameshot")) contenders.push_back({"flameshot gui", {"flameshot", "gui"}, true, {}, 0});
    if (settingsDir.empty() && OnPath("gromit-mpx")) {
      contenders.push_back({"gromit-mpx (map only)", {"gromit-mpx", "--active"}, false, {}, 0});
    }

    std::vector<CEndFigures> ends;
    for (CContender& c : contenders) {
      if (settingsDir.empty() && c.name.rfind("quorvane", 0) == 0) ends.push_back({&c, {}, {}, {}, 0});
    }

    CServer server(width, height, first, last);
    if (!server.Ok()) {
      std::fprintf(stderr, "x11_launch_bench: no free display in %d-%d\n", first, last);
      return 1;
    }
    Display* dpy = XOpenDisplay(server.Name().c_str());
    if (dpy == nullptr) return 1;
    {
      qv::x11test::CPattern pattern(dpy);
      pattern.Show();
      CLauncher launcher(dpy, server.Name());
      std::printf("%dx%d on Xvfb %s, %d runs each, %s\n", width, height, server.Name().c_str(),
                  runs, launcher.HasDamage() ? "map and first paint" : "map only (no DAMAGE)");
      // Interleaved, so that a slow moment of the machine hits every program alike, and in a
      // turning order, so that none always follows the same program (whose freed memory the
      // server may hand to the next one).
      for (int run = 0; run < runs; ++run) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
          CContender& c = contenders[(k + static_cast<std::size_t>(run)) % contenders.size()];
          const std::optional<double> ms = launcher.Launch(c);
          if (ms) {
            c.times.push_back(*ms);
            c.byRound.push_back(*ms);
          } else {
            ++c.failures;
            c.byRound.push_back(-1);
          }
        }
      }
      // The end of each build of quorvane on its exit key, and a start at once after it, as
      // a hotkey would make one: interleaved the same way.
      for (int run = 0; run < runs; ++run) {
        for (std::size_t k = 0; k < ends.size(); ++k) {
          CEndFigures& f = ends[(k + static_cast<std::size_t>(run)) % ends.size()];
          CLauncher::CKept kept;
          if (!launcher.Launch(*f.contender, &kept)) {
            ++f.failures;
            launcher.Settle();
            continue;
          }
          const CLauncher::CEnd end = launcher.End(kept, kLookMs);
          if (end.gone < 0 || end.exited < 0) ++f.failures;
          if (end.gone >= 0) f.gone.push_back(end.gone);
          if (end.exited >= 0) f.exited.push_back(end.exited);
          const std::optional<double> again = launcher.Launch(*f.contender);
          if (again) f.startAfter.push_back(*again);
        }
      }
    }
    XCloseDisplay(dpy);

    const double floorMs = Median(contenders[0].times);
    const double oursMs = Median(contenders[1].times);
    std::printf("  %-24s %10s %10s %8s %12s\n", "program", "median ms", "min ms", "failed",
                "vs quorvane");
    for (const CContender& c : contenders) {
      if (c.times.empty()) {
        std::printf("  %-24s %10s %10s %8d\n", c.name.c_str(), "-", "-", c.failures);
        continue;
      }
      const double median = Median(c.times);
      std::printf("  %-24s %10.1f %10.1f %8d %11.2fx\n", c.name.c_str(), median,
                  *std::min_element(c.times.begin(), c.times.end()), c.failures,
                  oursMs > 0 ? median / oursMs : 0.0);
    }
    if (floorMs > 0) std::printf("  quorvane / floor: %.2f\n", oursMs / floorMs);
    if (floorMs > 0 && !before.empty() && settingsDir.empty()) {
      std::printf("  quorvane before / floor: %.2f\n", Median(contenders[2].times) / floorMs);
    }
    // The ratio within each round, whose starts came within a few tens of milliseconds of each
    // other: a slow moment of a loaded machine weighs on both sides of it alike.
    for (std::size_t k = 1; k < contenders.size(); ++k) {
      std::vector<double> ratios;
      for (std::size_t r = 0; r < contenders[k].byRound.size() && r < contenders[0].byRound.size(); ++r) {
        if (contenders[k].byRound[r] > 0 && contenders[0].byRound[r] > 0) {
          ratios.push_back(contenders[k].byRound[r] / contenders[0].byRound[r]);
        }
      }
      if (!ratios.empty()) {
        std::printf("  %s / floor, median of the rounds' ratios: %.2f (%zu rounds)\n",
                    contenders[k].name.c_str(), Median(ratios), ratios.size());
      }
    }
    if (!ends.empty()) {
      std::printf("  end on the exit key %u ms after the picture showed, medians in ms:\n", kLookMs);
      std::printf("  %-24s %10s %14s %18s %10s %8s\n", "program", "key->gone", "key->exited",
                  "start after an end", "start", "failed");
    }
    for (const CEndFigures& f : ends) {
      std::printf("  %-24s %10.1f %14.1f %18.1f %10.1f %8d\n", f.contender->name.c_str(),
                  Median(f.gone), Median(f.exited), Median(f.startAfter),
                  Median(f.contender->times), f.failures);
    }
    if (!settingsDir.empty() && !contenders[2].times.empty() && !contenders[3].times.empty()) {
      std::printf("  every setting, file / switches: %.2f (%+.2f ms)\n",
                  Median(contenders[3].times) / Median(contenders[2].times),
                  Median(contenders[3].times) - Median(contenders[2].times));
    }
    for (const CContender& c : contenders) {
      if (c.name.rfind("flameshot", 0) == 0 && !c.times.empty() && oursMs > 0) {
        std::printf("  flameshot / quorvane: %.2f\n", Median(c.times) / oursMs);
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
