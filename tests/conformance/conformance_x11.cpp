// The conformance table on the X11 backend, on the X display of $DISPLAY.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/x11/X11Display.h"
#include "platform/native/NativeHookSystem.h"
#include "platform/x11/X11Ports.h"
#include "platform/x11/X11Windows.h"
#include "tests/conformance/Conformance.h"

namespace qv::conformance {
namespace {

// The rows reach the hook library's system calls directly; its two exports are not used.
class CNoLibrary final : public IKeyboardHook {
 public:
  int InstallKBHook(WindowHandle) override { return 0; }
  int UnInstallKBHook(WindowHandle) override { return 0; }
};

char g_module;  // stands for the program's module

void OnDeadline(int) {
  static const char text[] = "a row reached no end within its deadline\n";
  (void)!write(1, text, sizeof text - 1);
  _exit(1);
}

class CX11Backend final : public IBackend {
 public:
  CX11Backend()
      : m_ports{x11::X11Windows(), x11::X11Gdi(), x11::X11Clipboard(), x11::X11Cursors(),
                m_noLibrary} {}
  const char* Name() const override { return "x11"; }
  Ports& ports() override { return m_ports; }
  void BeginRow() override { alarm(0); }

  HookHandle SetKeyboardHook(HookProcFn proc, bool withModule, bool thisThread) override {
    return QvX11SetWindowsHookExA(WH_KEYBOARD, proc,
                                  withModule ? reinterpret_cast<ModuleHandle>(&g_module) : nullptr,
                                  thisThread ? 1 : 0);
  }
  LRESULT CallNextHook(HookHandle hook, int nCode, WPARAM wParam, LPARAM lParam) override {
    return QvX11CallNextHookEx(hook, nCode, wParam, lParam);
  }
  BOOL Unhook(HookHandle hook) override { return QvX11UnhookWindowsHookEx(hook); }

  // The server delivers the keystroke to the window as the keyboard would.
  void TypeKey(WindowHandle hwnd, UINT vk) override {
    Display* dpy = x11::CX11Display::Get().Dpy();
    const Window xid = x11::XWindowOf(hwnd);
    XEvent event{};
    event.xkey.display = dpy;
    event.xkey.window = xid;
    event.xkey.root = x11::CX11Display::Get().Root();
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(dpy, XK_a + (vk - 'A'));
    event.xkey.time = x11::CX11Display::Get().ServerTime();
    event.type = KeyPress;
    XSendEvent(dpy, xid, False, KeyPressMask, &event);
    event.type = KeyRelease;
    event.xkey.time += 1;
    XSendEvent(dpy, xid, False, KeyReleaseMask, &event);
    XFlush(dpy);
  }
  COLORREF ReadPixel(WindowHandle hwnd, int x, int y) override {
    x11::CX11Display& display = x11::CX11Display::Get();
    Display* dpy = display.Dpy();
    XSync(dpy, False);
    XImage* image = XGetImage(dpy, x11::XWindowOf(hwnd), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFF000000u;
    const std::uint32_t rgb = display.RgbOfPixel(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return Rgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  }
  bool IsVisible(WindowHandle hwnd) override {
    const model::WindowRecord* w = x11::Windows().Record(hwnd);
    return w != nullptr && w->visible();
  }
  // The loop waits on the server: a row that never ends is stopped by an alarm.
  void ArmDeadline(WindowHandle) override {
    std::signal(SIGALRM, &OnDeadline);
    alarm(10);
  }
  bool PassedDeadline(const Message&) override { return false; }

 private:
  CNoLibrary m_noLibrary;
  Ports m_ports;
};

}  // namespace
}  // namespace qv::conformance

int main() {
  if (!qv::x11::CX11Display::Get().IsOpen()) {
    std::printf("x11: no X display\n");
    return 1;
  }
  qv::conformance::CX11Backend backend;
  return qv::conformance::RunTable(backend) == 0 ? 0 : 1;
}
