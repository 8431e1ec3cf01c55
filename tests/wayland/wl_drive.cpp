// The input devices of the Wayland tests: a virtual pointer and a virtual keyboard on the
// compositor's seat. Headless sway has no device of its own, so without them no client gets a
// wl_pointer, and a wl_keyboard only while wtype's own keyboard lives, which is made anew for
// every call: a client would get a key's release without its press. The keyboard here only
// stays plugged in; wtype types. Commands on standard input, one a line, each answered with OK
// once the compositor has taken it:
//   move X Y      the pointer to the output's pixel X,Y
//   down | up     the left button
// With the devices in place, `swaymsg seat seat0 cursor ...` reaches clients too.
#include <algorithm>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/wayland/WlConnection.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wl_layout.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

zwlr_virtual_pointer_manager_v1* g_manager = nullptr;
zwp_virtual_keyboard_manager_v1* g_keyboards = nullptr;

void Global(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    g_manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    g_keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

// A keyboard with the US layout, plugged in and never typed on.
bool PlugInKeyboard(wl_seat* seat) {
  if (g_keyboards == nullptr || seat == nullptr) return false;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return false;
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
  std::free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  if (!written) return false;
  zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g_keyboards, seat);
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<std::uint32_t>(size));
  close(fd);
  return true;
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
  if (!PlugInKeyboard(connection.Seat())) {
    std::fprintf(stderr, "wl_drive: the compositor has no virtual keyboards\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g_manager, connection.Seat());
  connection.Roundtrip();
  std::printf("READY\n");
  std::fflush(stdout);
  const qv::wl::test::CLayout layout(connection);
  constexpr double kSteps = 64;  // of a logical unit
  std::fprintf(stderr, "wl_drive: the layout is %dx%d at %d,%d\n", layout.pixels.right - layout.pixels.left,
               layout.pixels.bottom - layout.pixels.top, layout.pixels.left, layout.pixels.top);
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    int x = 0, y = 0;
    if (std::sscanf(line, "move %d %d", &x, &y) == 2) {
      double lx = 0, ly = 0;
      layout.Logical(x, y, &lx, &ly);
      zwlr_virtual_pointer_v1_motion_absolute(
          pointer, NowMs32(), static_cast<std::uint32_t>(std::lround((lx - layout.left) * kSteps)),
          static_cast<std::uint32_t>(std::lround((ly - layout.top) * kSteps)),
          static_cast<std::uint32_t>(std::lround((layout.right - layout.left) * kSteps)),
          static_cast<std::uint32_t>(std::lround((layout.bottom - layout.top) * kSteps)));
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
