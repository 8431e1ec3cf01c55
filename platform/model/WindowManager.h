// What Windows decides about windows and messages, written once for every backend that is not
// Windows itself: window records, the thread's queue (posted before input before paints), sent
// versus posted, the framework's modal loop (show on idle, PreTranslateMessage before dispatch),
// the dialog manager (Enter is IDOK, Escape IDCANCEL, WM_CLOSE a posted Cancel), default window
// processing, focus and capture notifications, the keyboard hooks as keystrokes are taken, and
// message boxes that disable their owner.
//
// A backend derives from CWindowManager and adds only how a window reaches its real system:
// making and placing the real window, reading input events as messages, waiting, atoms, the
// message box's own window, the end of the process. Those are the protected virtuals below.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/model/HookChain.h"
#include "platform/ports.h"

namespace qv::model {

enum class WindowKind { Desktop, Frame, Dialog, MessageBox };

struct WindowRecord {
  virtual ~WindowRecord() = default;

  WindowHandle hwnd = nullptr;
  WindowKind kind = WindowKind::Frame;
  int templateId = 0;
  Rect rect{};  // screen coordinates
  DWORD style = 0;
  DWORD exStyle = 0;
  WindowHandle owner = nullptr;
  IMessageTarget* target = nullptr;
  bool enabled = true;
  bool destroyed = false;
  bool everShown = false;
  bool invalid = false;       // needs a WM_PAINT
  bool erasePending = false;  // BeginPaint sends WM_ERASEBKGND first
  int paints = 0;             // WM_PAINT messages taken for it
  IconHandle bigIcon = nullptr;
  IconHandle smallIcon = nullptr;
  std::string text;  // message boxes: their text

  bool visible() const { return !destroyed && (style & WS_VISIBLE) != 0; }
};

// What became of an input event the backend was asked for (Idle: none waits).
enum class InputResult { Idle, Dropped, Message };

class CWindowManager : public IWindows {
 public:
  CWindowManager();
  ~CWindowManager() override;
  CWindowManager(const CWindowManager&) = delete;
  CWindowManager& operator=(const CWindowManager&) = delete;

  // IWindows (LoadIcon is each backend's own).
  WindowHandle CreateFrameWindow(DWORD style) override;
  BOOL DestroyWindow(WindowHandle hwnd) override;
  LRESULT DoModal(IMessageTarget& dialog, int templateId, WindowHandle owner) override;
  void EndDialog(WindowHandle dialog, LRESULT result) override;
  LRESULT DefaultProc(const Message& msg) override;
  BOOL IsDialogMessage(WindowHandle dialog, Message& msg) override;
  LRESULT SendMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  BOOL PostMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  UINT RegisterWindowMessage(const char* name) override;
  BOOL ModifyStyle(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) override;
  BOOL ModifyStyleEx(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) override;
  BOOL MoveWindow(WindowHandle hwnd, int x, int y, int cx, int cy, BOOL repaint) override;
  BOOL SetWindowPosNoTopMost(WindowHandle hwnd, int x, int y, int cx, int cy,
                             UINT flags) override;
  WindowHandle GetDesktopWindow() override { return m_desktop; }
  BOOL GetWindowRect(WindowHandle hwnd, Rect* rect) override;
  WindowHandle SetCapture(WindowHandle hwnd) override;
  BOOL RedrawWindow(WindowHandle hwnd, UINT flags) override;
  int MessageBox(WindowHandle owner, const char* text, const char* caption, UINT type) override;
  // The keys down as of the last keystroke the thread took, as Windows keeps them per thread.
  short GetKeyState(int vk) override;
  // WM_TIMER comes when nothing else waits, after the paints, once per period at most.
  BOOL SetTimer(WindowHandle hwnd, UINT id, UINT ms) override;
  BOOL KillTimer(WindowHandle hwnd, UINT id) override;
  bool TimerSet(WindowHandle hwnd, UINT id) const { return m_timers.count({hwnd, id}) != 0; }

  // The hooks of the desktop: the hook library's system calls reach them here.
  CHookChain& Hooks() { return m_hooks; }
  const CHookChain& Hooks() const { return m_hooks; }

  // Records, for the backend and for inspection. Destroyed windows stay listed, marked so.
  const WindowRecord* Record(WindowHandle hwnd) const;
  std::vector<WindowHandle> CreatedWindows() const { return m_created; }
  WindowHandle Desktop() const { return m_desktop; }
  WindowHandle Capture() const { return m_capture; }
  WindowHandle Focus() const { return m_focus; }
  WindowHandle ModalDialog() const;  // the dialog whose loop runs now, or null

  // The system's own side, for the backend: not port calls.
  LRESULT Send(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Post(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Invalidate(WindowHandle hwnd, bool erase);
  void Validate(WindowHandle hwnd);
  // The keyboard focus moved (to null: to another program); the windows hear of it.
  void FocusChanged(WindowHandle hwnd);
  // Before a mouse message for `target`: it is asked for its pointer shape, unless a window
  // holds the capture.
  void NotifySetCursor(WindowHandle target, UINT mouseMessage);
  // The window a mouse message goes to: the capture, else the one under the pointer.
  WindowHandle MouseTarget(WindowHandle under) const;
  // A point of the screen in the window's client coordinates, as a mouse message's lParam.
  LPARAM ClientLParam(WindowHandle hwnd, Point screen) const;

  std::vector<Message> PendingMessages() const;  // posted, not yet taken
  const std::vector<Message>& ThreadMessages() const { return m_threadMessages; }
  bool LoopAbandoned() const { return m_abandoned; }
  // Messages one modal loop may take before it is abandoned: a guard against a loop that never
  // runs dry.
  void SetMessageLimit(int limit) { m_messageLimit = limit; }

 protected:
  // --- What the backend supplies. ---
  // A new, empty record of the backend's own type, and a handle value for it.
  virtual std::unique_ptr<WindowRecord> NewRecord() { return std::make_unique<WindowRecord>(); }
  virtual WindowHandle NewHandle();
  // The real window behind a record that was just made (hidden); false when it cannot be made.
  virtual bool RealCreate(WindowRecord& w) { (void)w; return true; }
  virtual void RealDestroy(WindowRecord& w) { (void)w; }
  // The record's rectangle or visibility changed: move, map or unmap the real window.
  virtual void RealPlace(WindowRecord& w) { (void)w; }
  // The window was raised to the top of the windows.
  virtual void RealRaise(WindowRecord& w) { (void)w; }
  // Whether `other` lies beneath `w`, so that hiding `w` uncovers it.
  virtual bool IsBeneath(const WindowRecord& other, const WindowRecord& w) const {
    (void)other;
    (void)w;
    return true;
  }
  virtual void RealFocus(WindowRecord* w) { (void)w; }
  virtual void RealCapture(WindowRecord* w) { (void)w; }
  // What the windows of other programs do when the desktop is to repaint with its children.
  virtual void RedrawOtherPrograms() {}
  // The desktop's own repaint (wallpaper where no window of the program lies).
  virtual void PaintDesktop() {}
  // The class background of the window, painted into the context for WM_ERASEBKGND.
  virtual void EraseBackground(WindowRecord& w, DcHandle dc) { (void)w; (void)dc; }
  // The class cursor (the arrow) for WM_SETCURSOR; FALSE when the backend shows none itself.
  virtual BOOL ShowClassCursor(WindowRecord& w) { (void)w; return FALSE; }
  virtual Rect ScreenRect() const = 0;
  virtual bool HasTemplate(int templateId) const;
  // The number for a registered name (already folded to lower case): the same in every process
  // of the backend's system; 0 when none is left.
  virtual UINT AtomNumber(const std::string& key);
  // The next input event as a message, Dropped for an event that became none (handled by the
  // backend, or for another program), None when nothing waits.
  virtual InputResult NextInput(Message* msg) = 0;
  // The queue ran dry and the loop has nothing to do: wait for the real system. False gives the
  // loop up (the in-memory desktop at the end of its script).
  virtual bool WaitForMessages() = 0;
  virtual bool ProcessEnded() const { return false; }
  // Milliseconds on the backend's clock, for the timers.
  virtual std::uint64_t ClockMs() const { return 0; }
  // The box's own window on the screen, up while `box` is: returns the answer.
  virtual int RunMessageBox(WindowRecord& box, const char* caption, UINT type) = 0;
  // Seen by the loop: a message taken and whether PreTranslateMessage consumed it.
  virtual void NoteTaken(const Message& msg, bool consumed) { (void)msg; (void)consumed; }
  // A use of the system that a real one would not report but that is a fault.
  virtual void Misuse(const std::string& what) { (void)what; }

  // --- The rules, for the backend's own extensions. ---
  // Makes the desktop's record; the backend's constructor calls it first.
  void InitDesktop();
  int MessageLimit() const { return m_messageLimit; }
  WindowRecord* Find(WindowHandle hwnd);
  WindowRecord* FindAlive(WindowHandle hwnd);
  const std::map<std::uintptr_t, std::unique_ptr<WindowRecord>>& Records() const {
    return m_windows;
  }
  WindowHandle AddRecord(std::unique_ptr<WindowRecord> w);
  void Show(WindowRecord& w, bool activate);
  void Hide(WindowRecord& w);
  void Destroy(WindowRecord& w);
  // The next message in retrieval order; false when none waits.
  bool Take(Message* msg);
  LRESULT Dispatch(const Message& msg);
  void AfterPaint(WindowHandle hwnd);
  // How long the backend may wait before a timer falls due; -1 when none is set.
  int MsUntilNextTimer() const;

 private:
  struct Modal {
    WindowHandle hwnd = nullptr;
    IMessageTarget* target = nullptr;
    bool ended = false;
    LRESULT result = 0;
  };
  LRESULT Deliver(WindowRecord& w, const Message& msg);
  void RunModal(Modal& modal);
  bool TakePaint(Message* msg);
  bool TakeTimer(Message* msg);
  BOOL ChangeBits(DWORD* bits, DWORD remove, DWORD add);
  void InvalidateRecord(WindowRecord& w, bool erase);

  std::map<std::uintptr_t, std::unique_ptr<WindowRecord>> m_windows;
  std::vector<WindowHandle> m_created;
  WindowHandle m_desktop = nullptr;
  WindowHandle m_capture = nullptr;
  WindowHandle m_focus = nullptr;
  std::deque<Message> m_posted;
  std::vector<Message> m_threadMessages;
  std::vector<Modal*> m_modal;
  CHookChain m_hooks;
  bool m_abandoned = false;
  int m_messageLimit = 1000000;
  std::uintptr_t m_nextHandle = 0x10000;
  std::map<std::string, UINT> m_atoms;
  std::set<WPARAM> m_keysDown;
  struct Timer {
    UINT period = 0;
    std::uint64_t due = 0;
  };
  std::map<std::pair<WindowHandle, UINT>, Timer> m_timers;
  UINT m_nextAtom = 0xC100;
};

// Registered names are atoms: case does not matter.
std::string FoldAtomName(const char* name);

}  // namespace qv::model
