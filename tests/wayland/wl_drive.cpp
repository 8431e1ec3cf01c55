// The mouse of the Wayland tests: a virtual pointer on the compositor's seat (headless sway has
// no input device of its own, so without one no client gets a wl_pointer). Commands on standard
// input, one a line, each answered with OK once the compositor has taken it:
//   move X Y      to the output's pixel X,Y
//   down | up     the left button
// With the device in place, `swaymsg seat seat0 cursor ...` reaches clients too.
#include <linux/input-event-codes.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/wayland/WlConnection.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

zwlr_virtual_pointer_manager_v1* g_manager = nullptr;

void Global(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    g_manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}
void GlobalRemove(void*, wl_registry*, std::uint32_t) {}

std::uint32_t NowMs32() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace

int main() {
  qv::wl::CWlConnection& connection = qv::wl::CWlConnection::Get();
  const qv::wl::COutputInfo* output = connection.PrimaryOutput();
  if (!connection.IsOpen() || output == nullptr) {
    std::fprintf(stderr, "wl_drive: no Wayland desktop\n");
    return 1;
  }
  static const wl_registry_listener kListener = {Global, GlobalRemove};
  wl_registry* registry = wl_display_get_registry(connection.Display());
  wl_registry_add_listener(registry, &kListener, nullptr);
  connection.Roundtrip();
  if (g_manager == nullptr) {
    std::fprintf(stderr, "wl_drive: the compositor has no virtual pointers\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g_manager, connection.Seat());
  connection.Roundtrip();
  std::printf("READY\n");
  std::fflush(stdout);
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    int x = 0, y = 0;
    if (std::sscanf(line, "move %d %d", &x, &y) == 2) {
      zwlr_virtual_pointer_v1_motion_absolute(pointer, NowMs32(), static_cast<std::uint32_t>(x),
                                              static_cast<std::uint32_t>(y),
                                              static_cast<std::uint32_t>(output->Width()),
                                              static_cast<std::uint32_t>(output->Height()));
    } else if (std::strncmp(line, "down", 4) == 0 || std::strncmp(line, "up", 2) == 0) {
      zwlr_virtual_pointer_v1_button(pointer, NowMs32(), BTN_LEFT,
                                     line[0] == 'd' ? WL_POINTER_BUTTON_STATE_PRESSED
                                                    : WL_POINTER_BUTTON_STATE_RELEASED);
    } else {
      std::printf("ERROR %s", line);
      std::fflush(stdout);
      continue;
    }
    zwlr_virtual_pointer_v1_frame(pointer);
    if (!connection.Roundtrip()) return 1;
    std::printf("OK\n");
    std::fflush(stdout);
  }
  return 0;
}
