// The keyboard-hook library's two exports, bound when the program is loaded.
#include "hooklib/QuorvaneHookX11.h"
#include "platform/x11/X11Ports.h"

namespace qv::x11 {
namespace {

class CX11KeyboardHook final : public IKeyboardHook {
 public:
  int InstallKBHook(WindowHandle hwnd) override { return ::InstallKBHook(hwnd); }
  int UnInstallKBHook(WindowHandle hwnd) override { return ::UnInstallKBHook(hwnd); }
};

}  // namespace

IKeyboardHook& X11KeyboardHook() {
  static CX11KeyboardHook s_hook;
  return s_hook;
}

}  // namespace qv::x11
