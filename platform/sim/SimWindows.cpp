#include "platform/sim/SimWindows.h"

#include <algorithm>
#include <cctype>

#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimUtil.h"

namespace qv::sim {

namespace {

constexpr DWORD kDialogStyle = 0x80000041;    // WS_POPUP | DS_SETFONT | DS_ABSALIGN
constexpr DWORD kDialogExStyle = 0x00040020;  // WS_EX_APPWINDOW | WS_EX_TRANSPARENT
constexpr int kDialogSize = 8;                // 5 by 5 dialog units of an 8-point font
constexpr COLORREF kDialogFace = Rgb(240, 240, 240);
constexpr COLORREF kWindowColor = Rgb(255, 255, 255);
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_F10 = 0x79;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr LPARAM HTCLIENT = 1;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT RDW_ERASE = 0x0004;

std::string Lower(const char* s) {
  std::string out;
  for (; *s != '\0'; ++s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
  return out;
}

}  // namespace

SimWindows::SimWindows(SimDesktop& sim, int screenWidth, int screenHeight) : m_sim(sim) {
  SimWindow desktop;
  desktop.kind = SimWindowKind::Desktop;
  desktop.rect = Rect{0, 0, std::max(1, screenWidth), std::max(1, screenHeight)};
  desktop.style = WS_POPUP | WS_VISIBLE;
  desktop.everShown = true;
  m_desktop = NewWindow(desktop);
}

WindowHandle SimWindows::NewWindow(SimWindow w) {
  const std::uintptr_t id = m_sim.NewId();
  w.hwnd = HandleFromId<WindowHandle>(id);
  w.z = ++m_z;
  const bool listed = w.kind != SimWindowKind::Desktop;
  m_windows[id] = std::move(w);
  const WindowHandle hwnd = HandleFromId<WindowHandle>(id);
  if (listed) m_created.push_back(hwnd);
  return hwnd;
}

SimWindow* SimWindows::Find(WindowHandle hwnd) {
  auto it = m_windows.find(IdOf(hwnd));
  return it == m_windows.end() ? nullptr : &it->second;
}

const SimWindow* SimWindows::Window(WindowHandle hwnd) const {
  auto it = m_windows.find(IdOf(hwnd));
  return it == m_windows.end() ? nullptr : &it->second;
}

Rect SimWindows::ClientRect(const SimWindow& w) const {
  Rect r = w.rect;
  if ((w.style & WS_BORDER) != 0 && w.kind != SimWindowKind::Desktop) {
    r = Rect{r.left + 1, r.top + 1, std::max(r.left + 1, r.right - 1),
             std::max(r.top + 1, r.bottom - 1)};
  }
  return r;
}

WindowHandle SimWindows::ModalDialog() const {
  return m_modal.empty() ? nullptr : m_modal.back()->hwnd;
}

WindowHandle SimWindows::WindowAt(Point pt) const {
  const SimWindow* top = nullptr;
  for (const auto& [id, w] : m_windows) {
    if (w.kind == SimWindowKind::Desktop || !w.visible()) continue;
    const bool inside = pt.x >= w.rect.left && pt.x < w.rect.right && pt.y >= w.rect.top &&
                        pt.y < w.rect.bottom;
    if (inside && (top == nullptr || w.z > top->z)) top = &w;
  }
  // A disabled window swallows the click.
  return top != nullptr && top->enabled ? top->hwnd : nullptr;
}

std::vector<Message> SimWindows::PendingMessages() const {
  return std::vector<Message>(m_posted.begin(), m_posted.end());
}

void SimWindows::Invalidate(SimWindow& w, bool erase) {
  if (!w.visible()) return;  // hidden windows get no paint
  w.invalid = true;
  w.erasePending = w.erasePending || erase;
}

void SimWindows::InvalidateDesktop() { Invalidate(*Find(m_desktop), true); }

void SimWindows::Validate(WindowHandle hwnd) {
  if (SimWindow* w = Find(hwnd)) {
    w->invalid = false;
    w->erasePending = false;
  }
}

void SimWindows::Show(SimWindow& w, bool activate) {
  w.style |= WS_VISIBLE;
  w.everShown = true;
  w.z = ++m_z;
  Invalidate(w, true);
  if (activate) SetFocusTo(w.hwnd);
}

void SimWindows::Hide(SimWindow& w) {
  if (!w.visible()) return;
  w.style &= ~WS_VISIBLE;
  w.invalid = false;
  // What it covered is uncovered: the desktop and the windows beneath repaint.
  InvalidateDesktop();
  for (auto& [id, other] : m_windows) {
    const bool overlaps = other.rect.left < w.rect.right && w.rect.left < other.rect.right &&
                          other.rect.top < w.rect.bottom && w.rect.top < other.rect.bottom;
    if (other.kind != SimWindowKind::Desktop && overlaps && other.z < w.z) Invalidate(other, true);
  }
  // The keyboard focus leaves a window that disappears.
  if (m_focus == w.hwnd) SetFocusTo(nullptr);
}

void SimWindows::SetFocusTo(WindowHandle hwnd) {
  const WindowHandle old = m_focus;
  if (old == hwnd) return;
  m_focus = hwnd;
  if (SimWindow* o = Find(old); o != nullptr && !o->destroyed) {
    Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  }
  if (SimWindow* n = Find(hwnd); n != nullptr && !n->destroyed) {
    Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
}

void SimWindows::FocusWindow(WindowHandle hwnd) {
  const SimWindow* w = Find(hwnd);
  if (w != nullptr && !w->destroyed) SetFocusTo(hwnd);
}

void SimWindows::FocusOtherProgram() { SetFocusTo(nullptr); }

void SimWindows::Destroy(SimWindow& w) {
  const WindowHandle hwnd = w.hwnd;
  // Owned windows go first.
  for (auto& [id, other] : m_windows) {
    if (other.owner == hwnd && !other.destroyed) Destroy(other);
  }
  Hide(w);
  Send(hwnd, WM_DESTROY, 0, 0);
  if (w.target != nullptr) w.target->AttachHandle(nullptr);
  w.target = nullptr;
  w.destroyed = true;
  w.invalid = false;
  if (m_capture == hwnd) m_capture = nullptr;
  if (m_focus == hwnd) m_focus = nullptr;
  std::erase_if(m_posted, [hwnd](const Message& m) { return m.hwnd == hwnd; });
}

LRESULT SimWindows::Deliver(SimWindow& w, const Message& msg) {
  if (w.target != nullptr) return w.target->WindowProc(msg);
  return DefaultProc(msg);
}

LRESULT SimWindows::Send(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  SimWindow* w = Find(hwnd);
  if (w == nullptr || w->destroyed) return 0;
  return Deliver(*w, Message{hwnd, msg, wParam, lParam});
}

void SimWindows::Post(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  m_posted.push_back(Message{hwnd, msg, wParam, lParam});
}

void SimWindows::Dispatch(const Message& msg) {
  if (msg.hwnd == nullptr) {
    // A thread message: DispatchMessage has no window to give it to.
    m_threadMessages.push_back(msg);
    return;
  }
  SimWindow* w = Find(msg.hwnd);
  if (w == nullptr || w->destroyed) return;
  Deliver(*w, msg);
}

// Sent and posted messages first, then input, then paints: the order in which GetMessage
// retrieves them.
bool SimWindows::Take(Message* msg) {
  if (!m_posted.empty()) {
    *msg = m_posted.front();
    m_posted.pop_front();
    return true;
  }
  while (!m_input.empty()) {
    if (TakeInput(msg)) return true;
  }
  return TakePaint(msg);
}

bool SimWindows::TakeInput(Message* msg) {
  const Input in = m_input.front();
  m_input.pop_front();
  if (in.kind == Input::Kind::Key) {
    if (m_focus == nullptr) return false;  // typed into another program
    *msg = Message{m_focus, in.message, in.vk, in.keyFlags};
    // The keyboard hooks see the keystroke as it is retrieved; a hook may swallow it.
    return m_sim.hook().RunKeyboardHooks(HC_ACTION, in.vk, in.keyFlags) == 0;
  }
  const SimWindow* captured = Find(m_capture);
  const WindowHandle target =
      captured != nullptr && !captured->destroyed ? m_capture : WindowAt(in.pt);
  if (target == nullptr) return false;  // over another program's window
  if (target != m_capture) {
    Send(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
         HTCLIENT | static_cast<LPARAM>(in.message) << 16);
  }
  const SimWindow* w = Find(target);
  if (w == nullptr || w->destroyed) return false;
  const Rect client = ClientRect(*w);
  *msg = Message{target, in.message, in.buttons,
                 LParamFromPoint(Point{in.pt.x - client.left, in.pt.y - client.top})};
  return true;
}

bool SimWindows::TakePaint(Message* msg) {
  SimWindow& desktop = *Find(m_desktop);
  if (desktop.invalid) {
    // The desktop paints its wallpaper where none of the program's windows lies.
    std::vector<Rect> covered;
    for (const auto& [id, w] : m_windows) {
      if (w.kind != SimWindowKind::Desktop && w.visible()) covered.push_back(w.rect);
    }
    m_sim.gdi().PaintWallpaperOutside(covered);
    Validate(m_desktop);
  }
  for (auto& [id, w] : m_windows) {
    if (w.kind == SimWindowKind::Desktop || !w.invalid || !w.visible()) continue;
    ++w.paints;
    *msg = Message{w.hwnd, WM_PAINT, 0, 0};
    return true;
  }
  return false;
}

void SimWindows::AfterPaint(WindowHandle hwnd) {
  SimWindow* w = Find(hwnd);
  if (w == nullptr || !w->invalid) return;
  // Windows would send WM_PAINT again and again; the sim says so once and moves on.
  m_sim.Misuse("WM_PAINT left the window invalid: " + ArgText(hwnd));
  Validate(hwnd);
}

bool SimWindows::RunIdle() {
  ++m_idleCount;
  if (!m_steps.empty()) {
    std::function<void()> step = std::move(m_steps.front());
    m_steps.pop_front();
    step();
    return true;
  }
  return m_idle ? m_idle() : false;
}

int SimWindows::PumpMessages() {
  int taken = 0;
  Message msg;
  while (!ProcessEnded() && taken < m_messageLimit && Take(&msg)) {
    ++taken;
    m_deliveries.push_back(SimDelivery{msg, false});
    Dispatch(msg);
    if (msg.message == WM_PAINT) AfterPaint(msg.hwnd);
  }
  return taken;
}

void SimWindows::RunModal(Modal& modal) {
  // The framework shows a dialog that is still hidden once its queue first runs dry.
  const SimWindow* dialog = Find(modal.hwnd);
  bool showOnIdle = dialog != nullptr && !dialog->visible();
  int taken = 0;
  auto alive = [&] {
    const SimWindow* w = Find(modal.hwnd);
    return w != nullptr && !w->destroyed;
  };
  while (!modal.ended && !ProcessEnded() && alive()) {
    Message msg;
    if (!Take(&msg)) {
      if (showOnIdle) {
        showOnIdle = false;
        if (SimWindow* w = Find(modal.hwnd); w != nullptr && !w->destroyed && !w->visible()) {
          Show(*w, /*activate=*/true);
        }
        continue;
      }
      if (!RunIdle()) {
        m_abandoned = true;
        break;
      }
      continue;
    }
    if (++taken > m_messageLimit) {
      m_sim.Misuse("the modal loop took more messages than its limit");
      m_abandoned = true;
      break;
    }
    const bool consumed = modal.target->PreTranslateMessage(msg) != FALSE;
    m_deliveries.push_back(SimDelivery{msg, consumed});
    if (!consumed) Dispatch(msg);
    if (msg.message == WM_PAINT) AfterPaint(msg.hwnd);
  }
}

WindowHandle SimWindows::CreateFrameWindow(DWORD style) {
  if (m_sim.Enter(SimCall::CreateFrameWindow, CallText("CreateFrameWindow", Hex{style}))) {
    return nullptr;
  }
  SimWindow w;
  w.kind = SimWindowKind::Frame;
  const Rect screen = Find(m_desktop)->rect;
  // CW_USEDEFAULT: the system's cascade position and three quarters of the screen.
  w.rect = Rect{26, 26, 26 + screen.right * 3 / 4, 26 + screen.bottom * 3 / 4};
  w.style = style;
  w.everShown = (style & WS_VISIBLE) != 0;
  return NewWindow(w);
}

BOOL SimWindows::DestroyWindow(WindowHandle hwnd) {
  if (m_sim.Enter(SimCall::DestroyWindow, CallText("DestroyWindow", hwnd))) return FALSE;
  SimWindow* w = Find(hwnd);
  if (w == nullptr || w->destroyed || w->kind == SimWindowKind::Desktop) return FALSE;
  Destroy(*w);
  return TRUE;
}

LRESULT SimWindows::DoModal(IMessageTarget& dialog, int templateId, WindowHandle owner) {
  if (m_sim.Enter(SimCall::DoModal, CallText("DoModal", templateId, owner))) return -1;
  if (m_templates.count(templateId) == 0) return -1;
  SimWindow w;
  w.kind = SimWindowKind::Dialog;
  w.templateId = templateId;
  w.rect = Rect{0, 0, kDialogSize, kDialogSize};
  w.style = kDialogStyle;
  w.exStyle = kDialogExStyle;
  w.owner = owner;
  w.target = &dialog;
  const WindowHandle hwnd = NewWindow(w);
  SimWindow* ownerWindow = Find(owner);
  const bool ownerWasEnabled = ownerWindow != nullptr && ownerWindow->enabled;
  if (ownerWindow != nullptr) ownerWindow->enabled = false;

  Modal modal{hwnd, &dialog};
  m_modal.push_back(&modal);
  dialog.AttachHandle(hwnd);
  Send(hwnd, WM_INITDIALOG, 0, 0);
  RunModal(modal);
  m_modal.pop_back();

  if (SimWindow* d = Find(hwnd); d != nullptr && !d->destroyed) {
    Hide(*d);
    if (ownerWasEnabled) {
      if (SimWindow* o = Find(owner)) o->enabled = true;
    }
    Destroy(*Find(hwnd));
  }
  return modal.ended ? modal.result : -1;
}

void SimWindows::EndDialog(WindowHandle dialog, LRESULT result) {
  m_sim.Enter(SimCall::EndDialog, CallText("EndDialog", dialog, result));
  for (Modal* modal : m_modal) {
    if (modal->hwnd != dialog) continue;
    modal->ended = true;
    modal->result = result;
    // EndDialog hides the dialog and gives its owner back its input at once.
    SimWindow* w = Find(dialog);
    if (w == nullptr) return;
    Hide(*w);
    if (SimWindow* o = Find(w->owner)) o->enabled = true;
    return;
  }
  m_sim.Misuse(CallText("EndDialog", dialog, result) + ": no modal dialog runs for that window");
}

LRESULT SimWindows::DefaultProc(const Message& msg) {
  m_sim.Enter(SimCall::DefaultProc, CallText("DefaultProc", msg.hwnd, Hex{msg.message}));
  SimWindow* w = Find(msg.hwnd);
  if (w == nullptr || w->destroyed) return 0;
  switch (msg.message) {
    case WM_CLOSE:
      // Dialogs turn WM_CLOSE into a posted Cancel command; other windows are destroyed.
      if (w->kind == SimWindowKind::Dialog) {
        Post(msg.hwnd, WM_COMMAND, static_cast<WPARAM>(IDCANCEL), 0);
      } else {
        Destroy(*w);
      }
      return 0;
    case WM_SETICON: {
      IconHandle& slot = msg.wParam == ICON_BIG ? w->bigIcon : w->smallIcon;
      const IconHandle previous = slot;
      slot = reinterpret_cast<IconHandle>(msg.lParam);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_PAINT:
      Validate(msg.hwnd);
      return 0;
    case WM_ERASEBKGND: {
      const Rect client = ClientRect(*w);
      m_sim.gdi().Fill(reinterpret_cast<DcHandle>(msg.wParam),
                       Rect{0, 0, client.right - client.left, client.bottom - client.top},
                       w->kind == SimWindowKind::Dialog ? kDialogFace : kWindowColor);
      return 1;
    }
    case WM_SETCURSOR:
      // The class cursor of both window classes is the arrow.
      if ((msg.lParam & 0xFFFF) == HTCLIENT) {
        m_sim.cursors().Show(m_sim.cursors().Arrow());
        return TRUE;
      }
      return FALSE;
    default:
      return 0;
  }
}

BOOL SimWindows::IsDialogMessage(WindowHandle dialog, Message& msg) {
  m_sim.Enter(SimCall::IsDialogMessage,
              CallText("IsDialogMessage", dialog, msg.hwnd, Hex{msg.message}, msg.wParam));
  const SimWindow* d = Find(dialog);
  if (d == nullptr || d->destroyed || msg.hwnd != dialog) return FALSE;
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
    Send(dialog, WM_COMMAND, static_cast<WPARAM>(IDOK), 0);
    return TRUE;
  }
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
    Send(dialog, WM_COMMAND, static_cast<WPARAM>(IDCANCEL), 0);
    return TRUE;
  }
  Dispatch(msg);
  return TRUE;
}

LRESULT SimWindows::SendMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  m_sim.Enter(SimCall::SendMessage, CallText("SendMessage", hwnd, Hex{msg}, wParam, lParam));
  return Send(hwnd, msg, wParam, lParam);
}

BOOL SimWindows::PostMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (m_sim.Enter(SimCall::PostMessage, CallText("PostMessage", hwnd, Hex{msg}, wParam, lParam))) {
    return FALSE;
  }
  if (hwnd != nullptr) {
    const SimWindow* w = Find(hwnd);
    if (w == nullptr || w->destroyed) return FALSE;
  }
  // With no window the message goes to the calling thread's own queue.
  Post(hwnd, msg, wParam, lParam);
  return TRUE;
}

UINT SimWindows::RegisterWindowMessage(const char* name) {
  if (m_sim.Enter(SimCall::RegisterWindowMessage, CallText("RegisterWindowMessage", name))) {
    return 0;
  }
  if (name == nullptr || *name == '\0') return 0;
  // Registered names are atoms: case does not matter.
  const std::string key = Lower(name);
  auto it = m_registered.find(key);
  if (it != m_registered.end()) return it->second;
  if (m_nextRegistered > 0xFFFF) return 0;
  return m_registered[key] = m_nextRegistered++;
}

BOOL SimWindows::ChangeStyle(SimCall call, WindowHandle hwnd, DWORD remove, DWORD add,
                             UINT flags) {
  if (m_sim.Enter(call, CallText(SimCallName(call), hwnd, Hex{remove}, Hex{add}, flags))) {
    return FALSE;
  }
  SimWindow* w = Find(hwnd);
  if (w == nullptr || w->destroyed) return FALSE;
  DWORD& bits = call == SimCall::ModifyStyleEx ? w->exStyle : w->style;
  const DWORD changed = (bits & ~remove) | add;
  // The framework reports FALSE when nothing changes.
  if (changed == bits) return FALSE;
  bits = changed;
  return TRUE;
}

BOOL SimWindows::ModifyStyle(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) {
  return ChangeStyle(SimCall::ModifyStyle, hwnd, remove, add, flags);
}

BOOL SimWindows::ModifyStyleEx(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) {
  return ChangeStyle(SimCall::ModifyStyleEx, hwnd, remove, add, flags);
}

BOOL SimWindows::MoveWindow(WindowHandle hwnd, int x, int y, int cx, int cy, BOOL repaint) {
  if (m_sim.Enter(SimCall::MoveWindow, CallText("MoveWindow", hwnd, x, y, cx, cy, repaint))) {
    return FALSE;
  }
  SimWindow* w = Find(hwnd);
  if (w == nullptr || w->destroyed || w->kind == SimWindowKind::Desktop) return FALSE;
  w->rect = Rect{x, y, x + std::max(0, cx), y + std::max(0, cy)};
  if (repaint && w->visible()) {
    InvalidateDesktop();  // what the window uncovered
    Invalidate(*w, true);
  }
  return TRUE;
}

BOOL SimWindows::SetWindowPosNoTopMost(WindowHandle hwnd, int x, int y, int cx, int cy,
                                       UINT flags) {
  if (m_sim.Enter(SimCall::SetWindowPos,
                  CallText("SetWindowPos", hwnd, "HWND_NOTOPMOST", x, y, cx, cy, Hex{flags}))) {
    return FALSE;
  }
  SimWindow* w = Find(hwnd);
  if (w == nullptr || w->destroyed || w->kind == SimWindowKind::Desktop) return FALSE;
  Rect r = w->rect;
  if ((flags & SWP_NOMOVE) == 0) r = Rect{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
  if ((flags & SWP_NOSIZE) == 0) r = Rect{r.left, r.top, r.left + std::max(0, cx), r.top + std::max(0, cy)};
  const bool changed = !(r == w->rect);
  w->rect = r;
  w->topmost = false;
  if ((flags & SWP_NOZORDER) == 0) w->z = ++m_z;
  if (changed && w->visible() && (flags & SWP_NOREDRAW) == 0) {
    InvalidateDesktop();
    Invalidate(*w, true);
  }
  if ((flags & SWP_SHOWWINDOW) != 0) Show(*w, (flags & SWP_NOACTIVATE) == 0);
  if ((flags & SWP_HIDEWINDOW) != 0) Hide(*w);
  return TRUE;
}

WindowHandle SimWindows::GetDesktopWindow() {
  m_sim.Enter(SimCall::GetDesktopWindow, "GetDesktopWindow()");
  return m_desktop;
}

BOOL SimWindows::GetWindowRect(WindowHandle hwnd, Rect* rect) {
  if (m_sim.Enter(SimCall::GetWindowRect, CallText("GetWindowRect", hwnd))) return FALSE;
  const SimWindow* w = Find(hwnd);
  if (w == nullptr || w->destroyed || rect == nullptr) return FALSE;
  *rect = w->rect;
  return TRUE;
}

WindowHandle SimWindows::SetCapture(WindowHandle hwnd) {
  if (m_sim.Enter(SimCall::SetCapture, CallText("SetCapture", hwnd))) return nullptr;
  const WindowHandle previous = m_capture;
  const SimWindow* w = Find(hwnd);
  if (w != nullptr && !w->destroyed) m_capture = hwnd;
  return previous;
}

BOOL SimWindows::WaitForScreenQuiet(UINT quietMs, UINT deadlineMs) {
  const bool failed =
      m_sim.Enter(SimCall::WaitForScreenQuiet, CallText("WaitForScreenQuiet", quietMs, deadlineMs));
  return failed ? FALSE : TRUE;
}

BOOL SimWindows::RedrawWindow(WindowHandle hwnd, UINT flags) {
  if (m_sim.Enter(SimCall::RedrawWindow, CallText("RedrawWindow", hwnd, Hex{flags}))) {
    return FALSE;
  }
  m_redraws.push_back(SimRedraw{hwnd, flags});
  SimWindow* w = Find(hwnd == nullptr ? m_desktop : hwnd);
  if (w == nullptr || w->destroyed) return FALSE;
  if ((flags & RDW_INVALIDATE) == 0) return TRUE;
  const bool erase = (flags & RDW_ERASE) != 0;
  Invalidate(*w, erase);
  // The desktop's children are the top-level windows.
  if (w->kind == SimWindowKind::Desktop && (flags & RDW_ALLCHILDREN) != 0) {
    for (auto& [id, other] : m_windows) {
      if (other.kind != SimWindowKind::Desktop) Invalidate(other, erase);
    }
  }
  return TRUE;
}

IconHandle SimWindows::LoadIcon(int resourceId) {
  if (m_sim.Enter(SimCall::LoadIcon, CallText("LoadIcon", resourceId))) return nullptr;
  if (m_icons.count(resourceId) == 0) return nullptr;
  // Icons from resources are shared: the same handle every time.
  IconHandle& icon = m_loadedIcons[resourceId];
  if (icon == nullptr) icon = HandleFromId<IconHandle>(m_sim.NewId());
  return icon;
}

int SimWindows::MessageBox(WindowHandle owner, const char* text, UINT type) {
  if (m_sim.Enter(SimCall::MessageBox, CallText("MessageBox", owner, text, type))) return 0;
  SimMessageBox box{owner, text != nullptr ? text : "", type, m_sim.clipboard().IsOpen()};
  m_boxes.push_back(box);

  // The box is a window of its own: it takes the focus and disables its owner while it is up.
  SimWindow w;
  w.kind = SimWindowKind::MessageBox;
  const Rect screen = Find(m_desktop)->rect;
  const int left = (screen.right - 300) / 2;
  const int top = (screen.bottom - 120) / 2;
  w.rect = Rect{left, top, left + 300, top + 120};  // centred on the screen
  w.style = WS_POPUP | WS_BORDER;
  w.owner = owner;
  w.text = box.text;
  const WindowHandle hwnd = NewWindow(w);
  const WindowHandle oldFocus = m_focus;
  SimWindow* ownerWindow = Find(owner);
  const bool ownerWasEnabled = ownerWindow != nullptr && ownerWindow->enabled;
  if (ownerWindow != nullptr) ownerWindow->enabled = false;
  Show(*Find(hwnd), /*activate=*/true);
  if (m_boxSeen) m_boxSeen(box);
  Destroy(*Find(hwnd));
  if (ownerWasEnabled) {
    if (SimWindow* o = Find(owner)) o->enabled = true;
  }
  if (const SimWindow* f = Find(oldFocus); f != nullptr && f->visible()) SetFocusTo(oldFocus);
  return m_boxAnswer;
}

void SimWindows::ExitProcess(int status) {
  m_sim.Enter(SimCall::ExitProcess, CallText("ExitProcess", status));
  if (!m_exitStatus) m_exitStatus = status;
}

void SimWindows::QueueKey(UINT vk, bool up, bool repeat) {
  const bool alt = m_keysDown.count(VK_MENU) != 0 || (vk == VK_MENU && !up);
  const bool sys = alt || vk == VK_F10 || vk == VK_MENU;
  Input in;
  in.kind = Input::Kind::Key;
  in.vk = vk;
  in.message = up ? (sys ? WM_SYSKEYUP : WM_KEYUP) : (sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
  // Repeat count 1, context bit for Alt, previous-state bit, transition bit.
  std::uint32_t flags = 1;
  if (alt) flags |= 1u << 29;
  if (repeat || up) flags |= 1u << 30;
  if (up) flags |= 1u << 31;
  in.keyFlags = static_cast<LPARAM>(flags);
  m_input.push_back(in);
}

void SimWindows::PeekInput() {
  if (m_input.empty() || m_input.front().kind != Input::Kind::Key || m_focus == nullptr) return;
  m_sim.hook().RunKeyboardHooks(HC_NOREMOVE, m_input.front().vk, m_input.front().keyFlags);
}

void SimWindows::KeyDown(UINT vk) {
  const bool repeat = m_keysDown.count(vk) != 0;
  m_keysDown.insert(vk);
  QueueKey(vk, false, repeat);
}

void SimWindows::KeyUp(UINT vk) {
  QueueKey(vk, true, false);
  m_keysDown.erase(vk);
}

void SimWindows::KeyTap(UINT vk) {
  KeyDown(vk);
  KeyUp(vk);
}

void SimWindows::KeyRepeat(UINT vk, int count) {
  if (m_keysDown.count(vk) == 0) KeyDown(vk);
  for (int i = 0; i < count; ++i) QueueKey(vk, false, true);
}

void SimWindows::QueueMouse(UINT message, WPARAM buttons) {
  Input in;
  in.kind = Input::Kind::Mouse;
  in.message = message;
  in.pt = m_pointer;
  in.buttons = buttons;
  m_input.push_back(in);
}

void SimWindows::MouseMove(Point screen) {
  m_pointer = screen;
  QueueMouse(WM_MOUSEMOVE, m_buttonDown ? MK_LBUTTON : 0);
}

void SimWindows::MouseDown(Point screen) {
  if (!(screen == m_pointer)) MouseMove(screen);
  MouseDown();
}

void SimWindows::MouseDown() {
  m_buttonDown = true;
  QueueMouse(WM_LBUTTONDOWN, MK_LBUTTON);
}

void SimWindows::MouseUp(Point screen) {
  if (!(screen == m_pointer)) MouseMove(screen);
  MouseUp();
}

void SimWindows::MouseUp() {
  m_buttonDown = false;
  QueueMouse(WM_LBUTTONUP, 0);
}

}  // namespace qv::sim
