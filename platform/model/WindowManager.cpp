#include "platform/model/WindowManager.h"

#include <algorithm>
#include <cctype>

#include "platform/model/DialogTemplate.h"
#include "platform/model/WinDefs.h"

namespace qv::model {

namespace {

std::uintptr_t IdOf(WindowHandle hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

bool Overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

std::string FoldAtomName(const char* name) {
  std::string out;
  for (; *name != '\0'; ++name) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*name)));
  return out;
}

CWindowManager::CWindowManager() = default;

void CWindowManager::InitDesktop() {
  std::unique_ptr<WindowRecord> desktop = NewRecord();
  desktop->kind = WindowKind::Desktop;
  desktop->style = WS_POPUP | WS_VISIBLE;
  desktop->everShown = true;
  desktop->rect = ScreenRect();
  desktop->hwnd = NewHandle();
  m_desktop = desktop->hwnd;
  m_windows[IdOf(m_desktop)] = std::move(desktop);
}

CWindowManager::~CWindowManager() = default;

WindowHandle CWindowManager::NewHandle() {
  m_nextHandle += 4;
  return reinterpret_cast<WindowHandle>(m_nextHandle);
}

WindowRecord* CWindowManager::Find(WindowHandle hwnd) {
  auto it = m_windows.find(IdOf(hwnd));
  return it == m_windows.end() ? nullptr : it->second.get();
}

WindowRecord* CWindowManager::FindAlive(WindowHandle hwnd) {
  WindowRecord* w = Find(hwnd);
  return w != nullptr && !w->destroyed ? w : nullptr;
}

const WindowRecord* CWindowManager::Record(WindowHandle hwnd) const {
  auto it = m_windows.find(IdOf(hwnd));
  return it == m_windows.end() ? nullptr : it->second.get();
}

WindowHandle CWindowManager::ModalDialog() const {
  return m_modal.empty() ? nullptr : m_modal.back()->hwnd;
}

WindowHandle CWindowManager::AddRecord(std::unique_ptr<WindowRecord> w) {
  const WindowHandle hwnd = NewHandle();
  w->hwnd = hwnd;
  w->everShown = w->everShown || (w->style & WS_VISIBLE) != 0;
  m_created.push_back(hwnd);
  m_windows[IdOf(hwnd)] = std::move(w);
  return hwnd;
}

std::vector<Message> CWindowManager::PendingMessages() const {
  return std::vector<Message>(m_posted.begin(), m_posted.end());
}

// --- Painting state ---

void CWindowManager::InvalidateRecord(WindowRecord& w, bool erase) {
  if (!w.visible()) return;  // hidden windows get no paint
  w.invalid = true;
  w.erasePending = w.erasePending || erase;
}

void CWindowManager::Invalidate(WindowHandle hwnd, bool erase) {
  if (WindowRecord* w = FindAlive(hwnd)) InvalidateRecord(*w, erase);
}

void CWindowManager::Validate(WindowHandle hwnd) {
  if (WindowRecord* w = Find(hwnd)) {
    w->invalid = false;
    w->erasePending = false;
  }
}

// --- Showing, hiding, focus ---

void CWindowManager::Show(WindowRecord& w, bool activate) {
  w.style |= WS_VISIBLE;
  w.everShown = true;
  RealRaise(w);
  InvalidateRecord(w, true);
  RealPlace(w);
  if (activate) {
    // Showing a window activates it: the keys come to it.
    RealFocus(&w);
    FocusChanged(w.hwnd);
  }
}

void CWindowManager::Hide(WindowRecord& w) {
  if (!w.visible()) return;
  w.style &= ~WS_VISIBLE;
  w.invalid = false;
  // What it covered is uncovered: the desktop and the windows beneath repaint.
  Invalidate(m_desktop, true);
  for (auto& [id, other] : m_windows) {
    if (other->kind != WindowKind::Desktop && other.get() != &w && Overlap(other->rect, w.rect) &&
        IsBeneath(*other, w)) {
      InvalidateRecord(*other, true);
    }
  }
  if (m_capture == w.hwnd) {
    m_capture = nullptr;
    RealCapture(nullptr);
  }
  RealPlace(w);
  // The keyboard focus leaves a window that disappears.
  if (m_focus == w.hwnd) FocusChanged(nullptr);
}

void CWindowManager::FocusChanged(WindowHandle hwnd) {
  const WindowHandle old = m_focus;
  if (old == hwnd) return;
  m_focus = hwnd;
  if (FindAlive(old) != nullptr) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (FindAlive(hwnd) != nullptr) Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

void CWindowManager::Destroy(WindowRecord& w) {
  const WindowHandle hwnd = w.hwnd;
  // Owned windows go first.
  for (auto& [id, other] : m_windows) {
    if (other->owner == hwnd && !other->destroyed) Destroy(*other);
  }
  Hide(w);
  Send(hwnd, WM_DESTROY, 0, 0);
  if (w.target != nullptr) w.target->AttachHandle(nullptr);
  w.target = nullptr;
  w.destroyed = true;
  w.invalid = false;
  if (m_capture == hwnd) {
    m_capture = nullptr;
    RealCapture(nullptr);
  }
  if (m_focus == hwnd) m_focus = nullptr;
  std::erase_if(m_posted, [hwnd](const Message& m) { return m.hwnd == hwnd; });
  RealDestroy(w);
}

// --- Messages ---

LRESULT CWindowManager::Deliver(WindowRecord& w, const Message& msg) {
  if (w.target != nullptr) return w.target->WindowProc(msg);
  return DefaultProc(msg);
}

LRESULT CWindowManager::Send(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowRecord* w = FindAlive(hwnd);
  if (w == nullptr) return 0;
  return Deliver(*w, Message{hwnd, msg, wParam, lParam});
}

void CWindowManager::Post(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  m_posted.push_back(Message{hwnd, msg, wParam, lParam});
}

LRESULT CWindowManager::Dispatch(const Message& msg) {
  if (msg.hwnd == nullptr) {
    // A thread message: DispatchMessage has no window to give it to.
    m_threadMessages.push_back(msg);
    return 0;
  }
  WindowRecord* w = FindAlive(msg.hwnd);
  if (w == nullptr) return 0;
  return Deliver(*w, msg);
}

// Posted messages first, then input, then paints: the order in which GetMessage retrieves them.
bool CWindowManager::Take(Message* msg) {
  for (;;) {
    // Checked again after each input event: turning one into a message may post another.
    if (!m_posted.empty()) {
      *msg = m_posted.front();
      m_posted.pop_front();
      return true;
    }
    Message input;
    const InputResult got = NextInput(&input);
    if (got == InputResult::Idle) break;
    if (got == InputResult::Dropped) continue;
    // The keyboard hooks see each keystroke as it is taken; a hook may swallow it.
    if (IsKeystroke(input.message) && !m_hooks.Empty() &&
        m_hooks.Run(HC_ACTION, input.wParam, input.lParam) != 0) {
      continue;
    }
    *msg = input;
    return true;
  }
  return TakePaint(msg);
}

bool CWindowManager::TakePaint(Message* msg) {
  WindowRecord& desktop = *Find(m_desktop);
  if (desktop.invalid) {
    PaintDesktop();
    Validate(m_desktop);
  }
  for (auto& [id, w] : m_windows) {
    if (w->kind == WindowKind::Desktop || !w->invalid || !w->visible()) continue;
    ++w->paints;
    *msg = Message{w->hwnd, WM_PAINT, 0, 0};
    return true;
  }
  return false;
}

void CWindowManager::AfterPaint(WindowHandle hwnd) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr || !w->invalid) return;
  // Windows would send WM_PAINT again and again; the model says so once and moves on.
  Misuse("WM_PAINT left the window invalid");
  Validate(hwnd);
}

void CWindowManager::RunModal(Modal& modal) {
  // The framework shows a dialog that is still hidden once its queue first runs dry.
  const WindowRecord* dialog = Find(modal.hwnd);
  bool showOnIdle = dialog != nullptr && !dialog->visible();
  int taken = 0;
  while (!modal.ended && !ProcessEnded() && FindAlive(modal.hwnd) != nullptr) {
    Message msg;
    if (!Take(&msg)) {
      if (showOnIdle) {
        showOnIdle = false;
        if (WindowRecord* w = FindAlive(modal.hwnd); w != nullptr && !w->visible()) {
          Show(*w, /*activate=*/true);
        }
        continue;
      }
      if (!WaitForMessages()) {
        m_abandoned = true;
        break;
      }
      continue;
    }
    if (++taken > m_messageLimit) {
      Misuse("the modal loop took more messages than its limit");
      m_abandoned = true;
      break;
    }
    const bool consumed = modal.target->PreTranslateMessage(msg) != FALSE;
    NoteTaken(msg, consumed);
    if (!consumed) Dispatch(msg);
    if (msg.message == WM_PAINT) AfterPaint(msg.hwnd);
  }
}

// --- IWindows ---

WindowHandle CWindowManager::CreateFrameWindow(DWORD style) {
  std::unique_ptr<WindowRecord> w = NewRecord();
  w->kind = WindowKind::Frame;
  const Rect screen = ScreenRect();
  // CW_USEDEFAULT: the system's cascade position and three quarters of the screen.
  w->rect = Rect{26, 26, 26 + (screen.right - screen.left) * 3 / 4,
                 26 + (screen.bottom - screen.top) * 3 / 4};
  w->style = style;
  w->enabled = (style & 0x08000000u) == 0;  // WS_DISABLED
  WindowRecord& record = *w;
  const WindowHandle hwnd = AddRecord(std::move(w));
  record.destroyed = !RealCreate(record);
  return record.destroyed ? nullptr : hwnd;
}

BOOL CWindowManager::DestroyWindow(WindowHandle hwnd) {
  WindowRecord* w = FindAlive(hwnd);
  if (w == nullptr || w->kind == WindowKind::Desktop) return FALSE;
  Destroy(*w);
  return TRUE;
}

bool CWindowManager::HasTemplate(int templateId) const { return templateId == kOverlayTemplateId; }

LRESULT CWindowManager::DoModal(IMessageTarget& dialog, int templateId, WindowHandle owner) {
  if (!HasTemplate(templateId)) return -1;
  std::unique_ptr<WindowRecord> record = NewRecord();
  record->kind = WindowKind::Dialog;
  record->templateId = templateId;
  record->rect = TemplateRect();
  record->style = kTemplateStyle;
  record->exStyle = kTemplateExStyle;
  record->owner = owner;
  WindowRecord& w = *record;
  const WindowHandle hwnd = AddRecord(std::move(record));
  if (!RealCreate(w)) {
    w.destroyed = true;
    return -1;
  }
  w.target = &dialog;
  // The owner takes no input while the dialog runs.
  WindowRecord* ownerWindow = FindAlive(owner);
  const bool ownerWasEnabled = ownerWindow != nullptr && ownerWindow->enabled;
  if (ownerWindow != nullptr) ownerWindow->enabled = false;

  Modal modal{hwnd, &dialog};
  m_modal.push_back(&modal);
  dialog.AttachHandle(hwnd);
  Send(hwnd, WM_INITDIALOG, 0, 0);
  RunModal(modal);
  m_modal.pop_back();

  if (WindowRecord* d = FindAlive(hwnd)) {
    Hide(*d);
    if (ownerWasEnabled) {
      if (WindowRecord* o = Find(owner)) o->enabled = true;
    }
    Destroy(*d);
  }
  return modal.ended ? modal.result : -1;
}

void CWindowManager::EndDialog(WindowHandle dialog, LRESULT result) {
  for (Modal* modal : m_modal) {
    if (modal->hwnd != dialog) continue;
    modal->ended = true;
    modal->result = result;
    // EndDialog hides the dialog and gives its owner back its input at once.
    WindowRecord* w = FindAlive(dialog);
    if (w == nullptr) return;
    Hide(*w);
    if (WindowRecord* o = Find(w->owner)) o->enabled = true;
    return;
  }
  Misuse("EndDialog: no modal dialog runs for that window");
}

LRESULT CWindowManager::DefaultProc(const Message& msg) {
  WindowRecord* w = FindAlive(msg.hwnd);
  if (w == nullptr) return 0;
  switch (msg.message) {
    case WM_CLOSE:
      // Dialogs turn WM_CLOSE into a posted Cancel command; other windows are destroyed.
      if (w->kind == WindowKind::Dialog) {
        Post(msg.hwnd, WM_COMMAND, static_cast<WPARAM>(IDCANCEL), 0);
      } else if (w->kind == WindowKind::Frame) {
        Destroy(*w);
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 asks the window to close, by way of the system menu's Close.
      if ((msg.wParam & 0xFFFF) == VK_F4 &&
          (static_cast<std::uint32_t>(msg.lParam) & kKeyContext) != 0) {
        Post(msg.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_SYSCOMMAND:
      if ((msg.wParam & 0xFFF0) == SC_CLOSE) Send(msg.hwnd, WM_CLOSE, 0, 0);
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
    case WM_ERASEBKGND:
      EraseBackground(*w, reinterpret_cast<DcHandle>(msg.wParam));
      return 1;
    case WM_SETCURSOR:
      // The class cursor of both window classes is the arrow.
      if ((msg.lParam & 0xFFFF) == HTCLIENT) return ShowClassCursor(*w);
      return FALSE;
    default:
      return 0;
  }
}

BOOL CWindowManager::IsDialogMessage(WindowHandle dialog, Message& msg) {
  if (FindAlive(dialog) == nullptr || msg.hwnd != dialog) return FALSE;
  if (msg.message == WM_KEYDOWN && (msg.wParam & 0xFFFF) == VK_RETURN) {
    Send(dialog, WM_COMMAND, static_cast<WPARAM>(IDOK), 0);
    return TRUE;
  }
  if (msg.message == WM_KEYDOWN && (msg.wParam & 0xFFFF) == VK_ESCAPE) {
    Send(dialog, WM_COMMAND, static_cast<WPARAM>(IDCANCEL), 0);
    return TRUE;
  }
  // Everything else for the dialog is dispatched by the dialog manager itself.
  Dispatch(msg);
  return TRUE;
}

LRESULT CWindowManager::SendMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return Send(hwnd, msg, wParam, lParam);
}

BOOL CWindowManager::PostMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // With no window the message goes to the calling thread's own queue.
  if (hwnd != nullptr && FindAlive(hwnd) == nullptr) return FALSE;
  Post(hwnd, msg, wParam, lParam);
  return TRUE;
}

UINT CWindowManager::AtomNumber(const std::string& key) {
  auto it = m_atoms.find(key);
  if (it != m_atoms.end()) return it->second;
  if (m_nextAtom > 0xFFFF) return 0;
  return m_atoms[key] = m_nextAtom++;
}

UINT CWindowManager::RegisterWindowMessage(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  const UINT number = AtomNumber(FoldAtomName(name));
  return number >= 0xC000 && number <= 0xFFFF ? number : 0;
}

BOOL CWindowManager::ChangeBits(DWORD* bits, DWORD remove, DWORD add) {
  const DWORD changed = (*bits & ~remove) | add;
  // The framework reports FALSE when nothing changes.
  if (changed == *bits) return FALSE;
  *bits = changed;
  return TRUE;
}

BOOL CWindowManager::ModifyStyle(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) {
  (void)flags;  // no frame to recompute: no window of the model has one
  WindowRecord* w = FindAlive(hwnd);
  return w != nullptr && ChangeBits(&w->style, remove, add);
}

BOOL CWindowManager::ModifyStyleEx(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) {
  (void)flags;
  WindowRecord* w = FindAlive(hwnd);
  return w != nullptr && ChangeBits(&w->exStyle, remove, add);
}

BOOL CWindowManager::MoveWindow(WindowHandle hwnd, int x, int y, int cx, int cy, BOOL repaint) {
  WindowRecord* w = FindAlive(hwnd);
  if (w == nullptr || w->kind == WindowKind::Desktop) return FALSE;
  w->rect = Rect{x, y, x + std::max(0, cx), y + std::max(0, cy)};
  if (repaint && w->visible()) {
    Invalidate(m_desktop, true);  // what the window uncovered
    InvalidateRecord(*w, true);
  }
  RealPlace(*w);
  return TRUE;
}

BOOL CWindowManager::SetWindowPosNoTopMost(WindowHandle hwnd, int x, int y, int cx, int cy,
                                           UINT flags) {
  WindowRecord* w = FindAlive(hwnd);
  if (w == nullptr || w->kind == WindowKind::Desktop) return FALSE;
  Rect r = w->rect;
  if ((flags & SWP_NOMOVE) == 0) r = Rect{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
  if ((flags & SWP_NOSIZE) == 0) {
    r = Rect{r.left, r.top, r.left + std::max(0, cx), r.top + std::max(0, cy)};
  }
  const bool changed = !(r == w->rect);
  w->rect = r;
  if ((flags & SWP_NOZORDER) == 0) RealRaise(*w);
  if (changed && w->visible() && (flags & SWP_NOREDRAW) == 0) {
    Invalidate(m_desktop, true);
    InvalidateRecord(*w, true);
  }
  if ((flags & SWP_SHOWWINDOW) != 0) {
    Show(*w, (flags & SWP_NOACTIVATE) == 0);
  } else if ((flags & SWP_HIDEWINDOW) != 0) {
    Hide(*w);
  } else {
    RealPlace(*w);
  }
  return TRUE;
}

BOOL CWindowManager::GetWindowRect(WindowHandle hwnd, Rect* rect) {
  const WindowRecord* w = FindAlive(hwnd);
  if (w == nullptr || rect == nullptr) return FALSE;
  *rect = w->kind == WindowKind::Desktop ? ScreenRect() : w->rect;
  return TRUE;
}

WindowHandle CWindowManager::SetCapture(WindowHandle hwnd) {
  const WindowHandle previous = m_capture;
  WindowRecord* w = FindAlive(hwnd);
  if (w != nullptr && w->kind != WindowKind::Desktop) {
    m_capture = hwnd;
    RealCapture(w);
  }
  return previous;
}

BOOL CWindowManager::RedrawWindow(WindowHandle hwnd, UINT flags) {
  WindowRecord* w = FindAlive(hwnd == nullptr ? m_desktop : hwnd);
  if (w == nullptr) return FALSE;
  if ((flags & RDW_INVALIDATE) == 0) return TRUE;
  const bool erase = (flags & RDW_ERASE) != 0;
  InvalidateRecord(*w, erase);
  // The desktop's children are the top-level windows, the program's and every other one.
  if (w->kind == WindowKind::Desktop && (flags & RDW_ALLCHILDREN) != 0) {
    for (auto& [id, other] : m_windows) {
      if (other->kind != WindowKind::Desktop) InvalidateRecord(*other, erase);
    }
    RedrawOtherPrograms();
  }
  return TRUE;
}

int CWindowManager::MessageBox(WindowHandle owner, const char* text, const char* caption,
                               UINT type) {
  // The box is a window of its own: it takes the focus and disables its owner while it is up.
  std::unique_ptr<WindowRecord> record = NewRecord();
  record->kind = WindowKind::MessageBox;
  const Rect screen = ScreenRect();
  const int left = (screen.right - screen.left - 300) / 2;
  const int top = (screen.bottom - screen.top - 120) / 2;
  record->rect = Rect{left, top, left + 300, top + 120};  // centred on the screen
  record->style = WS_POPUP | WS_BORDER;
  record->owner = owner;
  record->text = text != nullptr ? text : "";
  WindowRecord& box = *record;
  const WindowHandle hwnd = AddRecord(std::move(record));
  if (!RealCreate(box)) {
    box.destroyed = true;
    return 0;
  }
  const WindowHandle oldFocus = m_focus;
  WindowRecord* ownerWindow = FindAlive(owner);
  const bool ownerWasEnabled = ownerWindow != nullptr && ownerWindow->enabled;
  if (ownerWindow != nullptr) ownerWindow->enabled = false;
  Show(box, /*activate=*/true);
  const int answer = RunMessageBox(box, caption, type);
  if (WindowRecord* b = FindAlive(hwnd)) Destroy(*b);
  if (ownerWasEnabled) {
    if (WindowRecord* o = Find(owner)) o->enabled = true;
  }
  if (const WindowRecord* f = FindAlive(oldFocus); f != nullptr && f->visible()) {
    FocusChanged(oldFocus);
  }
  return answer;
}

// --- Input routing ---

void CWindowManager::NotifySetCursor(WindowHandle target, UINT mouseMessage) {
  if (m_capture != nullptr) return;
  Send(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
       HTCLIENT | static_cast<LPARAM>(static_cast<std::uint32_t>(mouseMessage) << 16));
}

WindowHandle CWindowManager::MouseTarget(WindowHandle under) const {
  const WindowRecord* captured = Record(m_capture);
  return captured != nullptr && !captured->destroyed ? m_capture : under;
}

LPARAM CWindowManager::ClientLParam(WindowHandle hwnd, Point screen) const {
  const WindowRecord* w = Record(hwnd);
  Rect client = w != nullptr ? w->rect : Rect{};
  // A one-pixel border around the client area.
  if (w != nullptr && (w->style & WS_BORDER) != 0 && w->kind != WindowKind::Desktop) {
    client.left += 1;
    client.top += 1;
  }
  return LParamFromPoint(Point{screen.x - client.left, screen.y - client.top});
}

}  // namespace qv::model
