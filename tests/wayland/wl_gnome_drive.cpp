// The input of the GNOME Shell tests: a remote-desktop session of mutter (its RemoteDesktop
// interface on the session bus), which lives as long as this program's connection. Commands on
// standard input, one a line, each answered with OK once mutter has taken it:
//   move X Y      the pointer to the output's pixel X,Y (from its top left corner)
//   down | up     the left button
//   key KEYSYM 1|0   a key pressed or released, by its X keysym (decimal)
//   wl_gnome_drive WIDTH HEIGHT   (the output's size)
// Without a screen-cast stream mutter moves the pointer only by relative motion: it is pushed
// into the bottom right corner first (the top left one is GNOME Shell's hot corner, which opens
// the overview and holds the pointer), and then moved by differences from where it is. Each move is
// given 50 ms to reach the client before the next command.
#include <linux/input-event-codes.h>
#include <systemd/sd-bus.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kMutter = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";

sd_bus* g_bus = nullptr;
std::string g_session;

bool Call(const char* member, const char* types, ...) {
  sd_bus_message* message = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  bool ok = sd_bus_message_new_method_call(g_bus, &message, kMutter, g_session.c_str(), kSession,
                                           member) >= 0;
  if (ok && types != nullptr) {
    va_list args;
    va_start(args, types);
    ok = sd_bus_message_appendv(message, types, args) >= 0;
    va_end(args);
  }
  ok = ok && sd_bus_call(g_bus, message, 5'000'000, &error, &reply) >= 0;
  if (!ok) std::fprintf(stderr, "wl_gnome_drive: %s: %s\n", member, error.message ? error.message : "failed");
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(message);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wl_gnome_drive WIDTH HEIGHT\n");
    return 2;
  }
  const double width = std::atof(argv[1]);
  const double height = std::atof(argv[2]);
  if (sd_bus_open_user(&g_bus) < 0) {
    std::fprintf(stderr, "wl_gnome_drive: no session bus\n");
    return 1;
  }
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const char* path = nullptr;
  // A GNOME Shell still busy with its start may not answer the first time; on a loaded machine
  // (other desktops' rows beside it) it was seen to let three calls of 10 s each time out.
  bool made = false;
  for (int attempt = 0; attempt < 3 && !made; ++attempt) {
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    reply = nullptr;
    sd_bus_message* call = nullptr;
    made = sd_bus_message_new_method_call(g_bus, &call, kMutter, "/org/gnome/Mutter/RemoteDesktop",
                                          kMutter, "CreateSession") >= 0 &&
           sd_bus_call(g_bus, call, 25'000'000, &error, &reply) >= 0 &&
           sd_bus_message_read(reply, "o", &path) >= 0;
    sd_bus_message_unref(call);
  }
  if (!made) {
    std::fprintf(stderr, "wl_gnome_drive: no remote-desktop session: %s\n",
                 error.message ? error.message : "no answer");
    return 1;
  }
  g_session = path;
  sd_bus_message_unref(reply);
  if (!Call("Start", nullptr)) return 1;
  // Into the corner: mutter keeps the pointer within the outputs.
  if (!Call("NotifyPointerMotionRelative", "dd", 100000.0, 100000.0)) return 1;
  double x = width - 1, y = height - 1;
  std::printf("READY\n");
  std::fflush(stdout);
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    int tx = 0, ty = 0;
    unsigned keysym = 0;
    int pressed = 0;
    bool ok = true;
    if (std::sscanf(line, "move %d %d", &tx, &ty) == 2) {
      ok = Call("NotifyPointerMotionRelative", "dd", tx - x, ty - y);
      x = tx;
      y = ty;
      // mutter answers before its input thread has sent the motion on: a button that came at
      // once could reach the client first.
      usleep(50'000);
    } else if (std::strncmp(line, "down", 4) == 0 || std::strncmp(line, "up", 2) == 0) {
      ok = Call("NotifyPointerButton", "ib", BTN_LEFT, line[0] == 'd' ? 1 : 0);
    } else if (std::sscanf(line, "key %u %d", &keysym, &pressed) == 2) {
      ok = Call("NotifyKeyboardKeysym", "ub", keysym, pressed != 0 ? 1 : 0);
    } else {
      std::printf("ERROR %s", line);
      std::fflush(stdout);
      continue;
    }
    if (!ok) return 1;
    std::printf("OK\n");
    std::fflush(stdout);
  }
  Call("Stop", nullptr);
  sd_bus_flush_close_unref(g_bus);
  return 0;
}
