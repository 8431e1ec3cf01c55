#include "platform/sim/SimWindows.h"

#include <algorithm>

#include "platform/model/WinDefs.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimUtil.h"

namespace qv::sim {

namespace {
constexpr COLORREF kDialogFace = Rgb(240, 240, 240);
constexpr COLORREF kWindowColor = Rgb(255, 255, 255);
}  // namespace

// A width or height below 1 is raised to 1, so the screen has at least one pixel.
SimWindows::SimWindows(SimDesktop& sim, int screenWidth, int screenHeight)
    : m_sim(sim), m_screen{0, 0, std::max(1, screenWidth), std::max(1, screenHeight)} {
  // Called from this constructor's body, so virtual calls made on the way reach the overrides of
  // this class; from the base constructor they would not.
  InitDesktop();
  // Find's result is used unchecked: InitDesktop must already have registered the desktop's
  // record.
  Find(Desktop())->rect = m_screen;
}

// --- The model's backend side ---

std::unique_ptr<model::WindowRecord> SimWindows::NewRecord() {
  // The static_casts from WindowRecord to SimWindow in this class rely on records being made here
  // as SimWindow.
  return std::make_unique<SimWindow>();
}

WindowHandle SimWindows::NewHandle() { return HandleFromId<WindowHandle>(m_sim.NewId()); }

// The counter only goes up, so the window raised last has the highest z. The first raise gives 1,
// above the 0 a new record starts with.
void SimWindows::RealRaise(model::WindowRecord& w) { static_cast<SimWindow&>(w).z = ++m_z; }

bool SimWindows::IsBeneath(const model::WindowRecord& other, const model::WindowRecord& w) const {
  return static_cast<const SimWindow&>(other).z < static_cast<const SimWindow&>(w).z;
}

void SimWindows::PaintDesktop() {
  // The desktop paints its wallpaper where none of the program's windows lies.
  std::vector<Rect> covered;
  for (const auto& [id, w] : Records()) {
    // The whole window rectangle counts as covered, border included. Overlapping rectangles are
    // fine, as the painter merges them row by row.
    if (w->kind != SimWindowKind::Desktop && w->visible()) covered.push_back(w->rect);
  }
  m_sim.gdi().PaintWallpaperOutside(covered);
}

void SimWindows::EraseBackground(model::WindowRecord& w, DcHandle dc) {
  // ClientRect gives screen coordinates but Fill adds the context's own origin, so the area is
  // shifted to start at 0,0: a client area of 11,21 to 109,69 is filled as 0,0 to 98,48.
  const Rect client = ClientRect(static_cast<const SimWindow&>(w));
  m_sim.gdi().Fill(dc, Rect{0, 0, client.right - client.left, client.bottom - client.top},
                   w.kind == SimWindowKind::Dialog ? kDialogFace : kWindowColor);
}

BOOL SimWindows::ShowClassCursor(model::WindowRecord& w) {
  (void)w;
  m_sim.cursors().Show(m_sim.cursors().Arrow());
  return TRUE;
}

model::InputResult SimWindows::NextInput(Message* msg) {
  if (m_input.empty()) return model::InputResult::Idle;
  const Input in = m_input.front();
  m_input.pop_front();
  if (in.kind == Input::Kind::Key || in.kind == Input::Kind::Char) {
    if (Focus() == nullptr) return model::InputResult::Dropped;  // typed into another program
    *msg = Message{Focus(), in.message, in.vk, in.keyFlags};
    return model::InputResult::Message;
  }
  const WindowHandle target = MouseTarget(WindowAt(in.pt));
  if (target == nullptr) return model::InputResult::Dropped;  // over another program's window
  NotifySetCursor(target, in.message);
  if (Record(target) == nullptr || Record(target)->destroyed) return model::InputResult::Dropped;
  *msg = Message{target, in.message, in.buttons, ClientLParam(target, in.pt)};
  return model::InputResult::Message;
}

// True tells the loop to look for messages again, false to give up. Scripted steps go before the
// idle callback, and the count includes both kinds of wait.
bool SimWindows::WaitForMessages() {
  ++m_idleCount;
  if (!m_steps.empty()) {
    // The step is moved out and removed before it runs, so it can add steps or start a nested loop
    // without being run twice.
    std::function<void()> step = std::move(m_steps.front());
    m_steps.pop_front();
    step();
    return true;
  }
  return m_idle ? m_idle() : false;
}

int SimWindows::RunMessageBox(model::WindowRecord& box, const char* caption, UINT type) {
  SimMessageBox seen{box.owner, box.text, caption != nullptr ? caption : "", type,
                     m_sim.clipboard().IsOpen()};
  // Stored before the callback runs, so the callback finds this box in MessageBoxes(). It is
  // handed the local copy because another box opened meanwhile could reallocate the vector.
  m_boxes.push_back(seen);
  if (m_boxSeen) m_boxSeen(seen);
  // Read after the callback, which can therefore choose the answer for this very box with
  // SetMessageBoxAnswer.
  return m_boxAnswer;
}

void SimWindows::NoteTaken(const Message& msg, bool consumed) {
  m_deliveries.push_back(SimDelivery{msg, consumed});
}

void SimWindows::Misuse(const std::string& what) { m_sim.Misuse(what); }

// --- Inspection ---

const SimWindow* SimWindows::Window(WindowHandle hwnd) const {
  // An unknown handle gives null, which the cast keeps.
  return static_cast<const SimWindow*>(Record(hwnd));
}

// WS_BORDER takes one pixel off each side: 10,20 to 110,70 becomes 11,21 to 109,69. The max keeps
// tiny windows from turning inside out: one pixel wide at left 10 gives 11 to 11, which is empty.
Rect SimWindows::ClientRect(const SimWindow& w) const {
  Rect r = w.rect;
  if ((w.style & WS_BORDER) != 0 && w.kind != SimWindowKind::Desktop) {
    r = Rect{r.left + 1, r.top + 1, std::max(r.left + 1, r.right - 1),
             std::max(r.top + 1, r.bottom - 1)};
  }
  return r;
}

WindowHandle SimWindows::WindowAt(Point pt) const {
  const SimWindow* top = nullptr;
  for (const auto& [id, record] : Records()) {
    const SimWindow& w = static_cast<const SimWindow&>(*record);
    if (w.kind == SimWindowKind::Desktop || !w.visible()) continue;
    const bool inside = pt.x >= w.rect.left && pt.x < w.rect.right && pt.y >= w.rect.top &&
                        pt.y < w.rect.bottom;
    // Records come in no z-order, so all are compared and the highest z wins.
    if (inside && (top == nullptr || w.z > top->z)) top = &w;
  }
  // A disabled window swallows the click.
  return top != nullptr && top->enabled ? top->hwnd : nullptr;
}

int SimWindows::PumpMessages() {
  int taken = 0;
  Message msg;
  // The limit is tested before Take, so a message beyond it stays queued. The end of the process
  // is tested every round because a handler may call ExitProcess.
  while (!ProcessEnded() && taken < MessageLimit() && Take(&msg)) {
    ++taken;
    // Noted before dispatch, so messages taken inside the handler are listed after this one.
    m_deliveries.push_back(SimDelivery{msg, false});
    Dispatch(msg);
    if (msg.message == WM_PAINT) AfterPaint(msg.hwnd);
  }
  return taken;
}

// --- IWindows: logged, then the model ---

WindowHandle SimWindows::CreateFrameWindow(DWORD style) {
  // Enter returns true when the call is to fail. The port then gives its failure value and the
  // model is left untouched; the wrappers below follow the same pattern.
  if (m_sim.Enter(SimCall::CreateFrameWindow, CallText("CreateFrameWindow", Hex{style}))) {
    return nullptr;
  }
  return CWindowManager::CreateFrameWindow(style);
}

BOOL SimWindows::DestroyWindow(WindowHandle hwnd) {
  if (m_sim.Enter(SimCall::DestroyWindow, CallText("DestroyWindow", hwnd))) return FALSE;
  return CWindowManager::DestroyWindow(hwnd);
}

LRESULT SimWindows::DoModal(IMessageTarget& dialog, int templateId, WindowHandle owner) {
  if (m_sim.Enter(SimCall::DoModal, CallText("DoModal", templateId, owner))) return -1;
  return CWindowManager::DoModal(dialog, templateId, owner);
}

void SimWindows::EndDialog(WindowHandle dialog, LRESULT result) {
  // Enter's result is not used here, so the model always gets the call. The same holds for
  // DefaultProc, IsDialogMessage, SendMessage and GetDesktopWindow.
  m_sim.Enter(SimCall::EndDialog, CallText("EndDialog", dialog, result));
  CWindowManager::EndDialog(dialog, result);
}

LRESULT SimWindows::DefaultProc(const Message& msg) {
  m_sim.Enter(SimCall::DefaultProc, CallText("DefaultProc", msg.hwnd, Hex{msg.message}));
  return CWindowManager::DefaultProc(msg);
}

BOOL SimWindows::IsDialogMessage(WindowHandle dialog, Message& msg) {
  m_sim.Enter(SimCall::IsDialogMessage,
              CallText("IsDialogMessage", dialog, msg.hwnd, Hex{msg.message}, msg.wParam));
  return CWindowManager::IsDialogMessage(dialog, msg);
}

LRESULT SimWindows::SendMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  m_sim.Enter(SimCall::SendMessage, CallText("SendMessage", hwnd, Hex{msg}, wParam, lParam));
  return CWindowManager::SendMessage(hwnd, msg, wParam, lParam);
}

BOOL SimWindows::PostMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (m_sim.Enter(SimCall::PostMessage, CallText("PostMessage", hwnd, Hex{msg}, wParam, lParam))) {
    return FALSE;
  }
  return CWindowManager::PostMessage(hwnd, msg, wParam, lParam);
}

UINT SimWindows::RegisterWindowMessage(const char* name) {
  if (m_sim.Enter(SimCall::RegisterWindowMessage, CallText("RegisterWindowMessage", name))) {
    return 0;
  }
  return CWindowManager::RegisterWindowMessage(name);
}

BOOL SimWindows::ModifyStyle(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) {
  if (m_sim.Enter(SimCall::ModifyStyle,
                  CallText("ModifyStyle", hwnd, Hex{remove}, Hex{add}, flags))) {
    return FALSE;
  }
  return CWindowManager::ModifyStyle(hwnd, remove, add, flags);
}

BOOL SimWindows::ModifyStyleEx(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) {
  if (m_sim.Enter(SimCall::ModifyStyleEx,
                  CallText("ModifyStyleEx", hwnd, Hex{remove}, Hex{add}, flags))) {
    return FALSE;
  }
  return CWindowManager::ModifyStyleEx(hwnd, remove, add, flags);
}

BOOL SimWindows::MoveWindow(WindowHandle hwnd, int x, int y, int cx, int cy, BOOL repaint) {
  if (m_sim.Enter(SimCall::MoveWindow, CallText("MoveWindow", hwnd, x, y, cx, cy, repaint))) {
    return FALSE;
  }
  return CWindowManager::MoveWindow(hwnd, x, y, cx, cy, repaint);
}

BOOL SimWindows::SetWindowPosNoTopMost(WindowHandle hwnd, int x, int y, int cx, int cy,
                                       UINT flags) {
  if (m_sim.Enter(SimCall::SetWindowPos,
                  CallText("SetWindowPos", hwnd, "HWND_NOTOPMOST", x, y, cx, cy, Hex{flags}))) {
    return FALSE;
  }
  const BOOL placed = CWindowManager::SetWindowPosNoTopMost(hwnd, x, y, cx, cy, flags);
  // Cleared only when the model accepted the handle, which is also why Find needs no null check.
  if (placed) static_cast<SimWindow*>(Find(hwnd))->topmost = false;
  return placed;
}

WindowHandle SimWindows::GetDesktopWindow() {
  m_sim.Enter(SimCall::GetDesktopWindow, "GetDesktopWindow()");
  return CWindowManager::GetDesktopWindow();
}

BOOL SimWindows::GetWindowRect(WindowHandle hwnd, Rect* rect) {
  if (m_sim.Enter(SimCall::GetWindowRect, CallText("GetWindowRect", hwnd))) return FALSE;
  return CWindowManager::GetWindowRect(hwnd, rect);
}

WindowHandle SimWindows::SetCapture(WindowHandle hwnd) {
  if (m_sim.Enter(SimCall::SetCapture, CallText("SetCapture", hwnd))) return nullptr;
  return CWindowManager::SetCapture(hwnd);
}

BOOL SimWindows::WaitForScreenQuiet(UINT quietMs, UINT deadlineMs) {
  // No time passes here; the return value depends on Enter alone.
  const bool failed =
      m_sim.Enter(SimCall::WaitForScreenQuiet, CallText("WaitForScreenQuiet", quietMs, deadlineMs));
  return failed ? FALSE : TRUE;
}

BOOL SimWindows::RedrawWindow(WindowHandle hwnd, UINT flags) {
  if (m_sim.Enter(SimCall::RedrawWindow, CallText("RedrawWindow", hwnd, Hex{flags}))) {
    return FALSE;
  }
  // Recorded before the model runs, so the list also holds requests that the model turns down, but
  // not those failed by Enter.
  m_redraws.push_back(SimRedraw{hwnd, flags});
  return CWindowManager::RedrawWindow(hwnd, flags);
}

IconHandle SimWindows::LoadIcon(int resourceId) {
  if (m_sim.Enter(SimCall::LoadIcon, CallText("LoadIcon", resourceId))) return nullptr;
  // Tested before the lookup below, whose operator[] would add an entry for an unknown id.
  if (m_icons.count(resourceId) == 0) return nullptr;
  // Icons from resources are shared: the same handle every time.
  IconHandle& icon = m_loadedIcons[resourceId];
  if (icon == nullptr) icon = HandleFromId<IconHandle>(m_sim.NewId());
  return icon;
}

int SimWindows::MessageBox(WindowHandle owner, const char* text, const char* caption, UINT type) {
  if (m_sim.Enter(SimCall::MessageBox, CallText("MessageBox", owner, text, type))) return 0;
  return CWindowManager::MessageBox(owner, text, caption, type);
}

void SimWindows::ExitProcess(int status) {
  m_sim.Enter(SimCall::ExitProcess, CallText("ExitProcess", status));
  // The first status stands and later calls do not change it. Unlike the real call this one
  // returns, so the caller's code goes on running; loops stop by asking ProcessEnded().
  if (!m_exitStatus) m_exitStatus = status;
}

// --- The user ---

void SimWindows::FocusWindow(WindowHandle hwnd) {
  const model::WindowRecord* w = Record(hwnd);
  if (w != nullptr && !w->destroyed) FocusChanged(hwnd);
}

// Null focus stands for another program: NextInput then drops keys and PeekInput skips the hooks.
void SimWindows::FocusOtherProgram() { FocusChanged(nullptr); }

void SimWindows::QueueKey(UINT vk, bool press) {
  // Message and flags are fixed in typing order, when the key is queued, so IsKeyDown can be ahead
  // of what the program has seen.
  const model::KeyMessage key = m_keys.Stroke(vk, press);
  Input in;
  in.kind = Input::Kind::Key;
  in.vk = vk;
  in.message = key.message;
  in.keyFlags = key.lParam;
  m_input.push_back(in);
}

void SimWindows::PeekInput() {
  // Only the front entry is considered: a mouse event ahead of a key keeps the hooks from seeing
  // that key.
  if (m_input.empty() || m_input.front().kind != Input::Kind::Key || Focus() == nullptr) return;
  Hooks().Run(HC_NOREMOVE, m_input.front().vk, m_input.front().keyFlags);
}

void SimWindows::KeyDown(UINT vk) { QueueKey(vk, true); }
void SimWindows::KeyUp(UINT vk) { QueueKey(vk, false); }

void SimWindows::KeyTap(UINT vk) {
  KeyDown(vk);
  KeyUp(vk);
}

void SimWindows::KeyTapTyping(UINT vk, const std::u16string& units) {
  KeyDown(vk);
  for (char16_t unit : units) {
    Input in;
    in.kind = Input::Kind::Char;
    in.message = WM_CHAR;
    in.vk = unit;
    in.keyFlags = m_input.back().keyFlags;
    m_input.push_back(in);
  }
  KeyUp(vk);
}

void SimWindows::KeyRepeat(UINT vk, int count) {
  // The first press is not part of count: with the key up, a count of 3 queues four presses, with
  // it already down three. No release is queued.
  if (!m_keys.IsDown(vk)) KeyDown(vk);
  for (int i = 0; i < count; ++i) QueueKey(vk, true);
}

void SimWindows::QueueMouse(UINT message, WPARAM buttons) {
  Input in;
  in.kind = Input::Kind::Mouse;
  in.message = message;
  // The position is stored with the event, so later pointer moves do not shift it.
  in.pt = m_pointer;
  in.buttons = buttons;
  m_input.push_back(in);
}

void SimWindows::MouseMove(Point screen) {
  // Must come before QueueMouse, which reads m_pointer.
  m_pointer = screen;
  QueueMouse(WM_MOUSEMOVE, m_buttonDown ? model::MK_LBUTTON : 0);
}

void SimWindows::MouseDown(Point screen) {
  if (!(screen == m_pointer)) MouseMove(screen);
  MouseDown();
}

void SimWindows::MouseDown() {
  m_buttonDown = true;
  QueueMouse(WM_LBUTTONDOWN, model::MK_LBUTTON);
}

void SimWindows::MouseUp(Point screen) {
  // The move is queued while the button still counts as down, so it carries MK_LBUTTON like the
  // end of a drag. In MouseDown the move comes before the press and carries no button, unless one
  // was already held.
  if (!(screen == m_pointer)) MouseMove(screen);
  MouseUp();
}

void SimWindows::MouseUp() {
  m_buttonDown = false;
  QueueMouse(WM_LBUTTONUP, 0);
}

BOOL SimWindows::GetVirtualScreenRect(Rect* rect) {
  if (m_sim.Enter(SimCall::GetVirtualScreenRect, "GetVirtualScreenRect")) return FALSE;
  if (rect == nullptr) return FALSE;
  *rect = m_virtualScreen.value_or(ScreenRect());
  return TRUE;
}

BOOL SimWindows::SetTimer(WindowHandle hwnd, UINT id, UINT ms) {
  if (m_sim.Enter(SimCall::SetTimer, CallText("SetTimer", hwnd, id, ms))) return FALSE;
  return CWindowManager::SetTimer(hwnd, id, ms);
}

BOOL SimWindows::KillTimer(WindowHandle hwnd, UINT id) {
  // A failed call leaves the timer running in the model.
  if (m_sim.Enter(SimCall::KillTimer, CallText("KillTimer", hwnd, id))) return FALSE;
  return CWindowManager::KillTimer(hwnd, id);
}

}  // namespace qv::sim
