// X events turned into the window messages Windows would queue or send for them. What the
// messages then do is the model's.
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/model/WinDefs.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/LazyLibrary.h"
#include "platform/x11/X11Keys.h"
#include "platform/x11/X11Surfaces.h"
#include "platform/x11/X11ClipboardEvents.h"
#include "platform/x11/X11Windows.h"

namespace qv::x11 {

using model::InputResult;

namespace {
// The character a key symbol types. Latin-1, Unicode and keypad symbols are read here; the
// older tables of other scripts (0x100 to 0x20FF: Latin-2 to Korean, Cyrillic, Greek…) through
// xkbcommon, opened the first time such a key is pressed.
char32_t TypedCharacter(KeySym keysym) {
  if (keysym < 0x100 || keysym >= 0x2100) return keys::CharacterOfKeysym(static_cast<keys::Keysym>(keysym));
  static const auto s_toUtf32 = QV_LAZY(Library(LazyLib::kXkbcommon), xkb_keysym_to_utf32);
  return s_toUtf32 != nullptr ? s_toUtf32(static_cast<xkb_keysym_t>(keysym)) : 0;
}
}  // namespace

WPARAM CX11Windows::MouseFlags(unsigned int state) {
  WPARAM flags = 0;
  if (state & Button1Mask) flags |= model::MK_LBUTTON;
  if (state & Button2Mask) flags |= model::MK_MBUTTON;
  if (state & Button3Mask) flags |= model::MK_RBUTTON;
  if (state & ShiftMask) flags |= model::MK_SHIFT;
  if (state & ControlMask) flags |= model::MK_CONTROL;
  return flags;
}

InputResult CX11Windows::TranslateButton(const XButtonEvent& e, CX11Window& w, bool press,
                                         Message* msg) {
  UINT message = 0;
  WPARAM bit = 0;
  switch (e.button) {
    case Button1: message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP; bit = model::MK_LBUTTON; break;
    case Button2:
      message = press ? model::WM_MBUTTONDOWN : model::WM_MBUTTONUP;
      bit = model::MK_MBUTTON;
      break;
    case Button3:
      message = press ? model::WM_RBUTTONDOWN : model::WM_RBUTTONUP;
      bit = model::MK_RBUTTON;
      break;
    default: return InputResult::Dropped;  // wheel steps: the program takes none
  }
  // The state is the one before the event; the message carries the one after it.
  WPARAM flags = MouseFlags(e.state);
  flags = press ? (flags | bit) : (flags & ~bit);
  const WindowHandle hwnd = MouseTarget(w.hwnd);
  if (press) NotifySetCursor(hwnd, message);
  *msg = Message{hwnd, message, flags, ClientLParam(hwnd, Point{e.x_root, e.y_root})};
  return InputResult::Message;
}

InputResult CX11Windows::TranslateKey(XKeyEvent& e, CX11Window& w, bool press, Message* msg) {
  Display* dpy = CX11Display::Get().Dpy();
  if (!press && !m_bDetectableRepeat && XEventsQueued(dpy, QueuedAfterReading) > 0) {
    // Without detectable auto-repeat the server sends a release before each repeated press,
    // with the same time: that release is dropped, the press becomes a repeat.
    XEvent next;
    XPeekEvent(dpy, &next);
    if (next.type == KeyPress && next.xkey.keycode == e.keycode && next.xkey.time == e.time) {
      return InputResult::Dropped;
    }
  }
  const KeySym base = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(e.keycode), 0, 0);
  KeySym resolved = NoSymbol;
  char text[8];
  XLookupString(&e, text, sizeof text, &resolved, nullptr);
  // The symbols are those of the first group, X's four groups the fallback's.
  const keys::KeySymbols symbols = keys::WithLatinFallback(
      keys::KeySymbols{static_cast<keys::Keysym>(base), static_cast<keys::Keysym>(resolved)},
      /*current=*/0, /*groups=*/4, [&](int group) {
        return static_cast<keys::Keysym>(
            XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(e.keycode), group, 0));
      });
  const UINT vk = VirtualKeyFromKeysyms(symbols.base, symbols.resolved);
  // The character the key types comes after its key-down, as TranslateMessage posts it; with
  // Control or Alt held a key types none (Windows gives control characters or WM_SYSCHAR).
  const char32_t typed = press && (e.state & (ControlMask | Mod1Mask)) == 0 ? TypedCharacter(resolved) : 0;
  if (vk == 0) {
    // A key with no code of its own (a symbol that a tool typed through a spare key) still types.
    if (typed != 0) Post(w.hwnd, WM_CHAR, typed, 1);
    return InputResult::Dropped;
  }
  const unsigned scan = e.keycode >= 8 ? (e.keycode - 8) & 0xFFu : 0u;
  const model::KeyMessage key =
      m_keys.Stroke(vk, press, scan, IsExtendedKey(symbols.base, symbols.resolved));
  *msg = Message{w.hwnd, key.message, vk, key.lParam};
  if (typed != 0) Post(w.hwnd, WM_CHAR, typed, key.lParam);
  return InputResult::Message;
}

// One X event: a queued message, or Dropped when it became none. Messages that Windows sends
// rather than posts (focus, pointer shape) are delivered here directly.
InputResult CX11Windows::Translate(XEvent& event, Message* msg) {
  CX11Display& display = CX11Display::Get();
  if (ClipboardHandleEvent(event)) return InputResult::Dropped;
  if (event.type == MappingNotify) {
    XRefreshKeyboardMapping(&event.xmapping);
    return InputResult::Dropped;
  }
  CX11Window* w = FindX(event.xany.window);
  if (w == nullptr) return InputResult::Dropped;
  const WindowHandle hwnd = w->hwnd;
  switch (event.type) {
    case Expose:
      NoteWindowExposed(event.xexpose.window, event.xexpose.serial);
      Invalidate(hwnd, false);
      return InputResult::Dropped;
    case ButtonPress:
    case ButtonRelease:
      display.NoteEventTime(event.xbutton.time);
      return TranslateButton(event.xbutton, *w, event.type == ButtonPress, msg);
    case MotionNotify: {
      display.NoteEventTime(event.xmotion.time);
      const WindowHandle target = MouseTarget(hwnd);
      NotifySetCursor(target, WM_MOUSEMOVE);
      *msg = Message{target, WM_MOUSEMOVE, MouseFlags(event.xmotion.state),
                     ClientLParam(target, Point{event.xmotion.x_root, event.xmotion.y_root})};
      return InputResult::Message;
    }
    case EnterNotify:
      display.NoteEventTime(event.xcrossing.time);
      NotifySetCursor(hwnd, WM_MOUSEMOVE);
      return InputResult::Dropped;
    case KeyPress:
    case KeyRelease:
      display.NoteEventTime(event.xkey.time);
      return TranslateKey(event.xkey, *w, event.type == KeyPress, msg);
    case FocusIn:
    case FocusOut: {
      const XFocusChangeEvent& f = event.xfocus;
      // Grabs and moves among the window's own parts are not a change of the focus.
      if (f.mode == NotifyGrab || f.mode == NotifyUngrab) return InputResult::Dropped;
      if (f.detail == NotifyInferior || f.detail == NotifyPointer ||
          f.detail == NotifyPointerRoot || f.detail == NotifyDetailNone) {
        return InputResult::Dropped;
      }
      if (event.type == FocusIn) {
        FocusChanged(hwnd);
      } else if (Focus() == hwnd) {
        FocusChanged(nullptr);
      }
      return InputResult::Dropped;
    }
    case ClientMessage:
      // A window manager's close request is the system menu's Close.
      if (event.xclient.message_type == display.WmProtocols &&
          static_cast<Atom>(event.xclient.data.l[0]) == display.WmDeleteWindow) {
        Post(hwnd, model::WM_SYSCOMMAND, model::SC_CLOSE, 0);
      }
      return InputResult::Dropped;
    case MapNotify:
      w->mapped = true;
      return InputResult::Dropped;
    default:
      return InputResult::Dropped;
  }
}

}  // namespace qv::x11
