// The in-memory desktop's windows: window records, the thread's message queue, the modal loop,
// user input, focus, message boxes and the end of the process.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ports.h"
#include "platform/sim/SimCalls.h"

namespace qv::sim {

class SimDesktop;

enum class SimWindowKind { Desktop, Frame, Dialog, MessageBox };

struct SimWindow {
  WindowHandle hwnd = nullptr;
  SimWindowKind kind = SimWindowKind::Frame;
  int templateId = 0;
  Rect rect{};  // screen coordinates
  DWORD style = 0;
  DWORD exStyle = 0;
  bool everShown = false;
  bool enabled = true;
  bool destroyed = false;
  bool topmost = false;
  WindowHandle owner = nullptr;
  IMessageTarget* target = nullptr;
  bool invalid = false;       // needs a WM_PAINT
  bool erasePending = false;  // BeginPaint sends WM_ERASEBKGND first
  int paints = 0;             // WM_PAINT messages delivered
  int z = 0;                  // higher is nearer the user
  IconHandle bigIcon = nullptr;
  IconHandle smallIcon = nullptr;
  std::string text;  // message boxes: their text

  bool visible() const { return !destroyed && (style & WS_VISIBLE) != 0; }
};

struct SimMessageBox {
  WindowHandle owner = nullptr;
  std::string text;
  UINT type = 0;
  bool clipboardOpen = false;  // the program held the clipboard open while the box was up
};

struct SimRedraw {
  WindowHandle hwnd = nullptr;
  UINT flags = 0;
};

// A message the loop took, with what became of it.
struct SimDelivery {
  Message msg;
  bool preTranslated = false;  // PreTranslateMessage consumed it
};

class SimWindows : public IWindows {
 public:
  SimWindows(SimDesktop& sim, int screenWidth, int screenHeight);

  // IWindows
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
  WindowHandle GetDesktopWindow() override;
  BOOL GetWindowRect(WindowHandle hwnd, Rect* rect) override;
  WindowHandle SetCapture(WindowHandle hwnd) override;
  BOOL RedrawWindow(WindowHandle hwnd, UINT flags) override;
  // Every window here repaints the moment it is asked to: the screen is always quiet. Only the
  // call is recorded (a failure stands for a deadline that passed).
  BOOL WaitForScreenQuiet(UINT quietMs, UINT deadlineMs) override;
  IconHandle LoadIcon(int resourceId) override;
  int MessageBox(WindowHandle owner, const char* text, UINT type) override;
  void ExitProcess(int status) override;

  // Windows, for inspection. Destroyed windows stay listed, marked destroyed.
  const SimWindow* Window(WindowHandle hwnd) const;
  std::vector<WindowHandle> CreatedWindows() const { return m_created; }
  WindowHandle Desktop() const { return m_desktop; }
  Rect ClientRect(const SimWindow& w) const;  // screen coordinates
  WindowHandle Capture() const { return m_capture; }
  WindowHandle Focus() const { return m_focus; }
  WindowHandle ModalDialog() const;  // the dialog whose loop runs now, or null
  WindowHandle WindowAt(Point screen) const;

  // The system's own side, for the other parts of the sim: not port calls, not logged.
  LRESULT Send(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Post(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Validate(WindowHandle hwnd);

  // The queue.
  std::vector<Message> PendingMessages() const;  // posted, not yet taken
  const std::vector<Message>& ThreadMessages() const { return m_threadMessages; }
  const std::vector<SimDelivery>& Deliveries() const { return m_deliveries; }
  // Takes and dispatches what is queued (posted, input, paints) without a modal loop; returns
  // how many messages it took.
  int PumpMessages();

  // Driving the modal loop. When the queue is empty the loop runs the next scripted step; with
  // no step left it asks the idle callback; with none, or when that returns false, the loop is
  // abandoned (DoModal then returns -1), so a test never hangs. The loop also stops when the
  // process ends or the dialog's window is destroyed.
  void Then(std::function<void()> step) { m_steps.push_back(std::move(step)); }
  void OnIdle(std::function<bool()> idle) { m_idle = std::move(idle); }
  int IdleCount() const { return m_idleCount; }
  bool LoopAbandoned() const { return m_abandoned; }
  // Messages one modal loop may take before it is abandoned: a guard against a loop that never
  // runs dry.
  void SetMessageLimit(int limit) { m_messageLimit = limit; }

  // The user. Keys go to the window with the keyboard focus; with none of the program's windows
  // focused they go to another program and the program's thread never sees them.
  void KeyDown(UINT vk);
  void KeyUp(UINT vk);
  void KeyTap(UINT vk);
  void KeyRepeat(UINT vk, int count);  // auto-repeat of a key held down
  // PeekMessage without removing: the hooks see the next keystroke with HC_NOREMOVE; it stays
  // queued for the loop.
  void PeekInput();
  bool IsKeyDown(UINT vk) const { return m_keysDown.count(vk) != 0; }
  // The pointer in screen coordinates; pressing or releasing at another point moves it there first.
  void MouseMove(Point screen);
  void MouseDown(Point screen);
  void MouseDown();
  void MouseUp(Point screen);
  void MouseUp();
  Point Pointer() const { return m_pointer; }
  void FocusWindow(WindowHandle hwnd);  // as a click on the window would
  void FocusOtherProgram();

  // Message boxes are dismissed at once with the answer given here (IDOK by default).
  const std::vector<SimMessageBox>& MessageBoxes() const { return m_boxes; }
  void SetMessageBoxAnswer(int answer) { m_boxAnswer = answer; }
  void OnMessageBox(std::function<void(const SimMessageBox&)> seen) { m_boxSeen = std::move(seen); }

  const std::vector<SimRedraw>& Redraws() const { return m_redraws; }
  void SetKnownIcons(std::set<int> ids) { m_icons = std::move(ids); }
  void SetKnownDialogTemplates(std::set<int> ids) { m_templates = std::move(ids); }

  bool ProcessEnded() const { return m_exitStatus.has_value(); }
  std::optional<int> ExitStatus() const { return m_exitStatus; }

 private:
  struct Modal {
    WindowHandle hwnd = nullptr;
    IMessageTarget* target = nullptr;
    bool ended = false;
    LRESULT result = 0;
  };
  struct Input {
    enum class Kind { Key, Mouse } kind = Kind::Key;
    UINT message = 0;  // the key or mouse message
    UINT vk = 0;
    LPARAM keyFlags = 0;
    Point pt{};
    WPARAM buttons = 0;
  };

  SimWindow* Find(WindowHandle hwnd);
  WindowHandle NewWindow(SimWindow w);
  void Invalidate(SimWindow& w, bool erase);
  void Show(SimWindow& w, bool activate);
  void Hide(SimWindow& w);
  void SetFocusTo(WindowHandle hwnd);
  void RunModal(Modal& modal);
  void AfterPaint(WindowHandle hwnd);
  void InvalidateDesktop();
  BOOL ChangeStyle(SimCall call, WindowHandle hwnd, DWORD remove, DWORD add, UINT flags);
  void Destroy(SimWindow& w);
  bool Take(Message* msg);
  bool TakeInput(Message* msg);
  bool TakePaint(Message* msg);
  void Dispatch(const Message& msg);
  LRESULT Deliver(SimWindow& w, const Message& msg);
  bool RunIdle();
  void QueueKey(UINT vk, bool up, bool repeat);
  void QueueMouse(UINT message, WPARAM buttons);

  SimDesktop& m_sim;
  std::map<std::uintptr_t, SimWindow> m_windows;
  std::vector<WindowHandle> m_created;
  WindowHandle m_desktop = nullptr;
  WindowHandle m_capture = nullptr;
  WindowHandle m_focus = nullptr;
  int m_z = 0;
  std::deque<Message> m_posted;
  std::deque<Input> m_input;
  std::vector<Message> m_threadMessages;
  std::vector<SimDelivery> m_deliveries;
  std::vector<Modal*> m_modal;
  std::deque<std::function<void()>> m_steps;
  std::function<bool()> m_idle;
  int m_idleCount = 0;
  bool m_abandoned = false;
  int m_messageLimit = 1000000;
  std::map<std::string, UINT> m_registered;
  UINT m_nextRegistered = 0xC100;
  std::set<UINT> m_keysDown;
  bool m_buttonDown = false;
  Point m_pointer{};
  std::vector<SimMessageBox> m_boxes;
  int m_boxAnswer = IDOK;
  std::function<void(const SimMessageBox&)> m_boxSeen;
  std::vector<SimRedraw> m_redraws;
  std::set<int> m_icons{128};
  std::set<int> m_templates{102};
  std::map<int, IconHandle> m_loadedIcons;
  std::optional<int> m_exitStatus;
};

}  // namespace qv::sim
