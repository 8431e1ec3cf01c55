// The compositor's side of the model's loop: the seat's events as the messages Windows would
// queue or send for them, and the wait when none is queued (with the key repeat timer and the
// clipboard's transfers).
#include <linux/input-event-codes.h>

#include <cmath>

#include "platform/keys/KeysymTable.h"
#include "platform/model/WinDefs.h"
#include "platform/wayland/WlPorts.h"
#include "platform/wayland/WlWindows.h"

namespace qv::wl {

using model::InputResult;

std::uint64_t CWlWindows::ClockMs() const { return static_cast<std::uint64_t>(NowMs()); }

Point CWlWindows::ScreenPoint(const CWlWindow& w, wl_surface* surface, double x, double y) const {
  // Surface coordinates are logical: the picture has the output's own pixels. A window over
  // several outputs has a surface on each, showing its part from the view's corner on.
  const CWlSurface* view = w.surface != nullptr ? w.surface->Find(surface) : nullptr;
  Point off;
  if (view != nullptr && view->PixelOffOutput(x, y, &off)) return off;
  const double scale = view != nullptr ? view->Scale() : 1;
  const Point origin = view != nullptr ? view->ViewOrigin() : Point{0, 0};
  return Point{w.rect.left + origin.x + static_cast<int>(std::floor(x * scale)),
               w.rect.top + origin.y + static_cast<int>(std::floor(y * scale))};
}

InputResult CWlWindows::Translate(const CPointerEvent& e, Message* msg) {
  CWlWindow* w = FindSurface(e.surface);
  if (e.kind == CPointerEvent::Kind::Enter) {
    CursorsPointerEntered();
    if (w != nullptr) NotifySetCursor(w->hwnd, WM_MOUSEMOVE);
    return InputResult::Dropped;
  }
  if (e.kind == CPointerEvent::Kind::Leave || w == nullptr) return InputResult::Dropped;
  // Shift with a press makes a straight line: the modifiers as they were at the event.
  SyncModifier(model::VK_MENU, e.alt);
  SyncModifier(model::VK_CONTROL, e.control);
  SyncModifier(model::VK_SHIFT, e.shift);
  WPARAM flags = 0;
  if (e.buttons & 1u) flags |= model::MK_LBUTTON;
  if (e.buttons & 2u) flags |= model::MK_RBUTTON;
  if (e.buttons & 4u) flags |= model::MK_MBUTTON;
  const Point screen = ScreenPoint(*w, e.surface, e.x, e.y);
  const WindowHandle target = MouseTarget(w->hwnd);
  if (e.kind == CPointerEvent::Kind::Motion) {
    NotifySetCursor(target, WM_MOUSEMOVE);
    *msg = Message{target, WM_MOUSEMOVE, flags, ClientLParam(target, screen)};
    return InputResult::Message;
  }
  UINT message = 0;
  switch (e.button) {
    case BTN_LEFT: message = e.pressed ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
    case BTN_RIGHT: message = e.pressed ? model::WM_RBUTTONDOWN : model::WM_RBUTTONUP; break;
    case BTN_MIDDLE: message = e.pressed ? model::WM_MBUTTONDOWN : model::WM_MBUTTONUP; break;
    default: return InputResult::Dropped;  // side buttons: the program takes none
  }
  if (e.pressed) NotifySetCursor(target, message);
  *msg = Message{target, message, flags, ClientLParam(target, screen)};
  return InputResult::Message;
}

void CWlWindows::SyncModifier(UINT vk, bool held) {
  if (held != m_keys.IsDown(vk)) m_keys.Stroke(vk, held);
}

InputResult CWlWindows::Translate(const CKeyEvent& e, Message* msg) {
  CWlWindow* w = FindSurface(e.surface);
  if (w == nullptr) return InputResult::Dropped;
  const UINT vk = keys::VirtualKeyFromKeysyms(e.base, e.resolved);
  // The character the key types comes after its key-down, as TranslateMessage posts it; with
  // Control or Alt held a key types none (Windows gives control characters or WM_SYSCHAR).
  const char32_t typed = e.pressed && !e.control && !e.alt ? e.text : 0;
  if (vk == 0) {
    // A key with no code of its own (a symbol that a tool typed through a spare key) still types.
    if (typed != 0) Post(w->hwnd, WM_CHAR, typed, 1);
    return InputResult::Dropped;
  }
  // The evdev code is the PC scan code for the keys of a PC keyboard.
  // The compositor's modifier state is the truth: a modifier held on another keyboard (or set
  // by a virtual one without a key) counts as a key held, as the key state does on Windows.
  SyncModifier(model::VK_MENU, e.alt);
  SyncModifier(model::VK_CONTROL, e.control);
  SyncModifier(model::VK_SHIFT, e.shift);
  const unsigned scan = e.keycode >= 8 ? (e.keycode - 8) & 0xFFu : 0u;
  const bool extended = keys::IsExtendedKey(e.base, e.resolved);
  const model::KeyMessage key =
      e.repeat ? m_keys.Repeat(vk, scan, extended) : m_keys.Stroke(vk, e.pressed, scan, extended);
  *msg = Message{w->hwnd, key.message, vk, key.lParam};
  if (typed != 0) Post(w->hwnd, WM_CHAR, typed, key.lParam);
  return InputResult::Message;
}

InputResult CWlWindows::Translate(const CFocus& e) {
  // A keyboard unplugged leaves the surface first: that is no change of the focus.
  if (!e.gained && m_input->Keyboard() == nullptr) return InputResult::Dropped;
  CWlWindow* w = FindSurface(e.surface);
  if (e.gained && w != nullptr) {
    FocusChanged(w->hwnd);
  } else if (!e.gained && w != nullptr && Focus() == w->hwnd) {
    FocusChanged(nullptr);
  }
  return InputResult::Dropped;
}

bool CWlWindows::ReadWithoutWaiting() {
  return m_connection.Wait(0);
}

InputResult CWlWindows::NextInput(Message* msg) {
  if (!m_connection.IsOpen()) return InputResult::Idle;
  if (m_events.empty()) ReadWithoutWaiting();
  if (m_events.empty()) return InputResult::Idle;
  const CEvent event = m_events.front();
  m_events.pop_front();
  // A leave and an enter of the same surface at once: the compositor moving the focus to the
  // keyboard another device became (sway does for toplevels), not a change of the focus.
  if (const auto* f = std::get_if<CFocus>(&event); f != nullptr && !f->gained && !m_events.empty()) {
    const auto* next = std::get_if<CFocus>(&m_events.front());
    if (next != nullptr && next->gained && next->surface == f->surface) {
      m_events.pop_front();
      return InputResult::Dropped;
    }
  }
  if (const auto* p = std::get_if<CPointerEvent>(&event)) return Translate(*p, msg);
  if (const auto* k = std::get_if<CKeyEvent>(&event)) return Translate(*k, msg);
  return Translate(std::get<CFocus>(event));
}

bool CWlWindows::WaitForMessages() {
  if (!m_connection.IsOpen() || m_connection.Broken()) {
    // The compositor went away: nothing more will come.
    return false;
  }
  PresentAll();
  CursorsApplyPending();
  ClipboardSetIfWaiting();
  // What came meanwhile is taken before the wait.
  ReadWithoutWaiting();
  if (!m_events.empty()) return true;
  std::vector<pollfd> fds;
  fds.push_back(pollfd{m_input->RepeatFd(), POLLIN, 0});
  ClipboardAddPollFds(fds);
  // Bounded by the next timer, the model then hands out its WM_TIMER, and by the next transfer
  // to give up.
  if (!m_connection.WaitFor(SoonerWait(MsUntilNextTimer(), ClipboardNextDeadlineMs()), fds)) return false;
  if (fds[0].revents != 0) m_input->OnRepeatTimer();
  ClipboardServe(fds, 1);
  // A buffer the compositor gave back may let a waiting present go out.
  for (const auto& [id, record] : Records()) {
    auto* w = static_cast<CWlWindow*>(record.get());
    if (!w->destroyed && w->surface != nullptr) w->surface->PresentIfPending();
  }
  return true;
}

}  // namespace qv::wl
