// Window records and their state: made, shown, hidden, moved, focused, captured, destroyed.
#include "platform/model/WindowManager.h"

#include <algorithm>
#include <cctype>

#include "platform/model/DialogTemplate.h"
#include "platform/model/WinDefs.h"

namespace qv::model {

namespace {

// The record map is keyed by the handle's numeric value, so loops over m_windows run in ascending
// handle order.
std::uintptr_t IdOf(WindowHandle hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

// The comparisons are strict, so windows that only share an edge do not overlap: {0,0,10,10} and
// {10,0,20,10} fail at 10 < 10.
bool Overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

std::string FoldAtomName(const char* name) {
  std::string out;
  // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
  // can hold.
  for (; *name != '\0'; ++name) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*name)));
  return out;
}

CWindowManager::CWindowManager() = default;

// Kept out of the constructor because NewRecord, NewHandle and ScreenRect are virtual, and a base
// constructor would not reach the backend's overrides. It bypasses AddRecord, so the desktop does
// not appear in CreatedWindows().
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

// Counts upwards without reusing a value, which matters because destroyed records keep their place
// in the map. The first handle is 0x10004.
WindowHandle CWindowManager::NewHandle() {
  m_nextHandle += 4;
  return reinterpret_cast<WindowHandle>(m_nextHandle);
}

WindowRecord* CWindowManager::Find(WindowHandle hwnd) {
  auto it = m_windows.find(IdOf(hwnd));
  return it == m_windows.end() ? nullptr : it->second.get();
}

// Destroyed records are still found by Find, so code that acts on a live window has to look it up
// here.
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

// Takes ownership of the record and overwrites its hwnd. The object itself does not move in
// memory, so a reference taken before the call stays valid.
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
  // An erase request sticks until Validate: a later call with erase false does not cancel it.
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
  // The visible bit has to be set first, since InvalidateRecord ignores a hidden window.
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
  // With the bit cleared, the window no longer counts as visible, so a second Hide returns at once
  // and RealPlace below sees it as hidden.
  w.style &= ~WS_VISIBLE;
  w.invalid = false;
  // What it covered is uncovered: the desktop and the windows beneath repaint.
  Invalidate(m_desktop, true);
  // Hidden windows in the loop are skipped by InvalidateRecord. A backend that does not override
  // IsBeneath gets a repaint of each visible window that overlaps.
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
  // Updated before either message goes out, so a handler that asks for Focus() already sees the
  // new window. Each message carries the other window in wParam.
  m_focus = hwnd;
  if (FindAlive(old) != nullptr) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (FindAlive(hwnd) != nullptr) Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

// The order matters: owned windows go first, then the window is hidden and gets WM_DESTROY while
// its handle and target still work, and only then is it detached and marked destroyed. If A owns B
// and B owns C, C finishes first, then B, then A. Records are marked rather than erased, so the
// recursion does not invalidate the loops over the map.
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
  // Hide returns early for a window that was already hidden, so capture and focus are checked
  // again here.
  if (m_capture == hwnd) {
    m_capture = nullptr;
    RealCapture(nullptr);
  }
  if (m_focus == hwnd) m_focus = nullptr;
  // Messages still queued for the window are dropped, so the queue holds none for a dead handle.
  std::erase_if(m_posted, [hwnd](const Message& m) { return m.hwnd == hwnd; });
  RealDestroy(w);
}

// --- IWindows ---

WindowHandle CWindowManager::CreateFrameWindow(DWORD style) {
  std::unique_ptr<WindowRecord> w = NewRecord();
  w->kind = WindowKind::Frame;
  const Rect screen = ScreenRect();
  // CW_USEDEFAULT: the first place of the system's cascade and three quarters of the screen.
  w->rect = Rect{0, 0, (screen.right - screen.left) * 3 / 4, (screen.bottom - screen.top) * 3 / 4};
  w->style = style;
  w->enabled = (style & 0x08000000u) == 0;  // WS_DISABLED
  WindowRecord& record = *w;
  const WindowHandle hwnd = AddRecord(std::move(w));
  // When the real window cannot be made, the record stays listed but marked destroyed, and the
  // caller gets null.
  record.destroyed = !RealCreate(record);
  return record.destroyed ? nullptr : hwnd;
}

BOOL CWindowManager::DestroyWindow(WindowHandle hwnd) {
  WindowRecord* w = FindAlive(hwnd);
  if (w == nullptr || w->kind == WindowKind::Desktop) return FALSE;
  Destroy(*w);
  return TRUE;
}

BOOL CWindowManager::ChangeBits(DWORD* bits, DWORD remove, DWORD add) {
  // Bits are removed before others are added, so a bit named in both ends up set. For example, 0x6
  // with remove 0x2 and add 0x1 gives 0x5.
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
  // Negative sizes become zero: x 10, y 20, cx -5, cy 30 gives {10,20,10,50}.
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
  // Moving keeps the old size, and the next step then resizes from the resulting corner. From
  // {10,10,110,60}, a call with 0, 0, 50, 20 and neither flag gives {0,0,100,50}, then
  // {0,0,50,20}.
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
  // Showing wins when both the show and hide flags are given.
  if ((flags & SWP_SHOWWINDOW) != 0) {
    Show(*w, (flags & SWP_NOACTIVATE) == 0);
  } else if ((flags & SWP_HIDEWINDOW) != 0) {
    Hide(*w);
  } else {
    RealPlace(*w);
  }
  return TRUE;
}

// The desktop's rectangle is asked of the backend on each call instead of being read from its
// record.
BOOL CWindowManager::GetWindowRect(WindowHandle hwnd, Rect* rect) {
  const WindowRecord* w = FindAlive(hwnd);
  if (w == nullptr || rect == nullptr) return FALSE;
  *rect = w->kind == WindowKind::Desktop ? ScreenRect() : w->rect;
  return TRUE;
}

// Returns the previous holder even when the capture does not change, as with an unknown, destroyed
// or desktop handle.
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
  // Without RDW_INVALIDATE there is nothing to mark, yet the call still succeeds.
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

// --- Input routing ---

void CWindowManager::NotifySetCursor(WindowHandle target, UINT mouseMessage) {
  if (m_capture != nullptr) return;
  // The low word is the hit test and the high word the mouse message: WM_MBUTTONDOWN (0x0207)
  // gives 0x02070001.
  Send(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
       HTCLIENT | static_cast<LPARAM>(static_cast<std::uint32_t>(mouseMessage) << 16));
}

WindowHandle CWindowManager::MouseTarget(WindowHandle under) const {
  // Record also returns destroyed windows, hence the separate check before the capture is
  // honoured.
  const WindowRecord* captured = Record(m_capture);
  return captured != nullptr && !captured->destroyed ? m_capture : under;
}

LPARAM CWindowManager::ClientLParam(WindowHandle hwnd, Point screen) const {
  const WindowRecord* w = Record(hwnd);
  // A copy, so the border adjustment leaves the record alone. With a bordered window at left 100,
  // top 50, the screen point (105,60) becomes (4,9). Points left of or above the client area come
  // out negative, which can happen while the mouse is captured.
  Rect client = w != nullptr ? w->rect : Rect{};
  // A one-pixel border around the client area.
  if (w != nullptr && (w->style & WS_BORDER) != 0 && w->kind != WindowKind::Desktop) {
    client.left += 1;
    client.top += 1;
  }
  return LParamFromPoint(Point{screen.x - client.left, screen.y - client.top});
}

}  // namespace qv::model
