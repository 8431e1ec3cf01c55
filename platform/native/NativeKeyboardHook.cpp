// The keyboard-hook library's two exports, bound when the program is loaded.
#include "hooklib/QuorvaneHookX11.h"
#include "platform/native/NativeBackend.h"

namespace qv::native {
namespace {

class CNativeKeyboardHook final : public IKeyboardHook {
 public:
  int InstallKBHook(WindowHandle hwnd) override { return ::InstallKBHook(hwnd); }
  int UnInstallKBHook(WindowHandle hwnd) override { return ::UnInstallKBHook(hwnd); }
};

}  // namespace

IKeyboardHook& KeyboardHook() {
  static CNativeKeyboardHook s_hook;
  return s_hook;
}

}  // namespace qv::native
