// The input of the KDE Plasma tests: KWin's fake-input device (org_kde_kwin_fake_input), which
// KWin offers only to programs it trusts; the tests start KWin with its permission checks off.
// Commands on standard input, one a line, each answered with OK once KWin has taken it:
//   move X Y          the pointer to the layout's pixel X,Y (wl_layout.h; KWin rounds to whole units)
//   down | up         the left button
//   key KEYSYM 1|0    a key pressed or released, by its X keysym (decimal), on the key that gives
//                     it in the US layout (KWin's own keymap here), with Shift where it needs it
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"
#include "platform/wayland/WlConnection.h"
#include "wl_layout.h"

namespace {

org_kde_kwin_fake_input* g_fake = nullptr;

void Global(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
    g_fake = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  }
}
void GlobalRemove(void*, wl_registry*, std::uint32_t) {}

// The evdev code of the key that gives `keysym` in the US layout, and whether Shift is needed
// for it (its second level); false when no key gives it.
bool KeyFor(xkb_keymap* keymap, xkb_keysym_t keysym, std::uint32_t* code, bool* shift) {
  for (int level = 0; level < 2; ++level) {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms);
      for (int i = 0; i < n; ++i) {
        if (syms[i] != keysym) continue;
        *code = key - 8;  // xkb's codes are evdev's plus 8
        *shift = level == 1;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int main() {
  qv::wl::CWlConnection& connection = qv::wl::CWlConnection::Get();
  if (!connection.IsOpen() || connection.PrimaryOutput() == nullptr) {
    std::fprintf(stderr, "wl_kwin_drive: no Wayland desktop\n");
    return 1;
  }
  static const wl_registry_listener kListener = {Global, GlobalRemove};
  wl_registry* registry = wl_display_get_registry(connection.Display());
  wl_registry_add_listener(registry, &kListener, nullptr);
  connection.Roundtrip();
  if (g_fake == nullptr) {
    std::fprintf(stderr, "wl_kwin_drive: the compositor offers no fake input (KWin with its permission checks?)\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(g_fake, "quorvane tests", "input of the end-to-end tests");
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) {
    std::fprintf(stderr, "wl_kwin_drive: no US keymap\n");
    return 1;
  }
  connection.Roundtrip();
  const qv::wl::test::CLayout layout(connection);
  std::printf("READY\n");
  std::fflush(stdout);
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    int x = 0, y = 0;
    unsigned keysym = 0;
    int pressed = 0;
    if (std::sscanf(line, "move %d %d", &x, &y) == 2) {
      double lx = 0, ly = 0;
      layout.Logical(x, y, &lx, &ly, false);
      org_kde_kwin_fake_input_pointer_motion_absolute(g_fake, wl_fixed_from_double(lx), wl_fixed_from_double(ly));
    } else if (std::strncmp(line, "down", 4) == 0 || std::strncmp(line, "up", 2) == 0) {
      org_kde_kwin_fake_input_button(g_fake, BTN_LEFT,
                                     line[0] == 'd' ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (std::sscanf(line, "key %u %d", &keysym, &pressed) == 2) {
      std::uint32_t code = 0;
      bool shift = false;
      if (!KeyFor(keymap, keysym, &code, &shift)) {
        std::printf("ERROR no key gives keysym %u\n", keysym);
        std::fflush(stdout);
        continue;
      }
      if (shift && pressed) org_kde_kwin_fake_input_keyboard_key(g_fake, KEY_LEFTSHIFT, 1);
      org_kde_kwin_fake_input_keyboard_key(g_fake, code, pressed ? 1 : 0);
      if (shift && !pressed) org_kde_kwin_fake_input_keyboard_key(g_fake, KEY_LEFTSHIFT, 0);
    } else {
      std::printf("ERROR %s", line);
      std::fflush(stdout);
      continue;
    }
    if (!connection.Roundtrip()) return 1;
    std::printf("OK\n");
    std::fflush(stdout);
  }
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return 0;
}
