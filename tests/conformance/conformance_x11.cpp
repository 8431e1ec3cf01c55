// The conformance table on the X11 backend, on the X display of $DISPLAY.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/model/Pixels.h"
#include "platform/x11/X11ClipboardEvents.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11HookSystem.h"
#include "platform/x11/X11Ports.h"
#include "platform/x11/X11Windows.h"
#include "tests/conformance/Conformance.h"
#include "tests/conformance/PosixRunner.h"

namespace qv::conformance {
namespace {

// Runs the conformance table against the X11 ports, with one backend object that lives for the
// whole run. Hook calls go straight to the X11 layer, while keystrokes and pixel reads use Xlib on
// the connection that CX11Display holds. To lose the clipboard, it opens a second connection and
// drains its own event queue until the loss arrives. Deadlines are process alarms, not dialog
// timers: ArmDeadline sets one and BeginRow cancels it, so none runs over into the next row. main
// checks that a display is open before it builds the backend.
class CX11Backend final : public IBackend {
 public:
  CX11Backend()
      : m_ports{x11::X11Windows(), x11::X11Gdi(), x11::X11Clipboard(), x11::X11Cursors(),
                m_noLibrary} {}
  const char* Name() const override { return "x11"; }
  Ports& ports() override { return m_ports; }
  void BeginRow() override { alarm(0); }

  HookHandle SetKeyboardHook(HookProcFn proc, bool withModule, bool thisThread) override {
    return QvX11SetWindowsHookExA(WH_KEYBOARD, proc, withModule ? ProgramModule() : nullptr,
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
    // Works for the letters A to Z: their lower-case keysyms follow one another, so 'C' gives XK_a
    // + 2, which is XK_c. The event carries a keycode, so the keysym is looked up in the server's
    // current mapping.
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
    // A COLORREF colour has a zero high byte, so this value equals no colour a row could expect.
    if (image == nullptr) return 0xFF000000u;
    const std::uint32_t rgb = display.RgbOfPixel(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    // COLORREF keeps red in the low byte: 0xFF8000 becomes 0x0080FF.
    return model::SwapRedAndBlue(rgb);
  }
  bool IsVisible(WindowHandle hwnd) override {
    const model::WindowRecord* w = x11::Windows().Record(hwnd);
    return w != nullptr && w->visible();
  }
  // Another client takes CLIPBOARD; our connection hears it as the server's SelectionClear.
  void OtherProgramTakesClipboard() override {
    x11::ClipboardFinishPendingTake();
    Display* ours = x11::CX11Display::Get().Dpy();
    Display* other = XOpenDisplay(nullptr);
    if (other == nullptr) return;
    const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(other, "CLIPBOARD", False);
    XSetSelectionOwner(other, clipboard, window, CurrentTime);
    // Makes the server carry out the claim before our own connection is polled for its effect.
    XSync(other, False);
    for (int waited = 0; waited < 2000; ++waited) {
      XSync(ours, False);
      bool cleared = false;
      while (XPending(ours) > 0) {
        XEvent event;
        XNextEvent(ours, &event);
        cleared = cleared || event.type == SelectionClear;
        // XNextEvent removes the event from the queue, so each one is passed on here; otherwise
        // the clipboard code would not learn of the loss.
        x11::ClipboardHandleEvent(event);
      }
      if (cleared) break;
      usleep(1000);
    }
    // The other client stays the owner: its connection is left open for the rest of the run.
    m_others.push_back(other);
  }
  // The loop waits on the server: a row that never ends is stopped by an alarm.
  void ArmDeadline(WindowHandle) override { ArmAlarmDeadline(); }
  bool PassedDeadline(const Message&) override { return false; }

 private:
  CNoLibrary m_noLibrary;
  // Closing one of these would destroy its window, and the selection would lose its owner.
  std::vector<Display*> m_others;
  // Declared after m_noLibrary because its initialiser uses that member, and members are built in
  // declaration order.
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
