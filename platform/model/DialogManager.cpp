// The dialog manager and default window processing: the modal dialog from its template, its
// end, the dialog keys, what a window does with the messages its object leaves alone, registered
// messages and message boxes.
#include "platform/model/DialogTemplate.h"
#include "platform/model/WinDefs.h"
#include "platform/model/WindowManager.h"

namespace qv::model {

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
    case WM_SETCURSOR: {
      // The class cursor of both window classes is the arrow. The dialog procedure reports 0
      // for a message it leaves to the default, whatever the default did.
      if ((msg.lParam & 0xFFFF) != HTCLIENT) return FALSE;
      const BOOL shown = ShowClassCursor(*w);
      return w->kind == WindowKind::Dialog ? FALSE : shown;
    }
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

}  // namespace qv::model
