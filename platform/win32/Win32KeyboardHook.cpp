// The keyboard-hook library's two exports, bound when the program is loaded.
#include "platform/win32/Win32Api.h"  // first: the core's headers before <windows.h>
#include "platform/win32/Win32Ports.h"

#include "hooklib/QuorvaneDll.h"

namespace qv::win32 {
namespace {

class CWin32KeyboardHook final : public IKeyboardHook {
 public:
  int InstallKBHook(WindowHandle hwnd) override { return ::InstallKBHook(ToHwnd(hwnd)); }
  int UnInstallKBHook(WindowHandle hwnd) override { return ::UnInstallKBHook(ToHwnd(hwnd)); }
};

}  // namespace

IKeyboardHook& Win32KeyboardHook() {
  static CWin32KeyboardHook s_hook;
  return s_hook;
}

}  // namespace qv::win32
