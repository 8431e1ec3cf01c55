// The in-memory desktop's windows: the window model (platform/model) on a screen of pixels, with
// the user's input as a queue, the desktop's z-order and focus, scripted idle steps, message
// boxes that tests can see and the end of the process. Every port call is logged and can be
// made to fail.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/model/KeyStrokes.h"
#include "platform/model/WindowManager.h"
#include "platform/ports.h"
#include "platform/sim/SimCalls.h"

namespace qv::sim {

class SimDesktop;

using SimWindowKind = model::WindowKind;

struct SimWindow : model::WindowRecord {
  bool topmost = false;
  int z = 0;  // higher is nearer the user
};

struct SimMessageBox {
  WindowHandle owner = nullptr;
  std::string text;
  std::string caption;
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

class SimWindows : public model::CWindowManager {
 public:
  SimWindows(SimDesktop& sim, int screenWidth, int screenHeight);

  // IWindows: each call logged, then the model's rules.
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
  int MessageBox(WindowHandle owner, const char* text, const char* caption, UINT type) override;
  void ExitProcess(int status) override;
  BOOL GetVirtualScreenRect(Rect* rect) override;
  BOOL SetTimer(WindowHandle hwnd, UINT id, UINT ms) override;
  BOOL KillTimer(WindowHandle hwnd, UINT id) override;

  // Monitors: the rectangle around all of them (the screen itself by default).
  void SetVirtualScreen(Rect rect) { m_virtualScreen = rect; }
  // Time for the timers: the sim's clock moves only when a test moves it.
  void AdvanceTime(UINT ms) { m_now += ms; }

  // Windows, for inspection. Destroyed windows stay listed, marked destroyed.
  const SimWindow* Window(WindowHandle hwnd) const;
  Rect ClientRect(const SimWindow& w) const;  // screen coordinates
  WindowHandle WindowAt(Point screen) const;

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

  // The user. Keys go to the window with the keyboard focus; with none of the program's windows
  // focused they go to another program and the program's thread never sees them.
  void KeyDown(UINT vk);
  void KeyUp(UINT vk);
  void KeyTap(UINT vk);
  void KeyRepeat(UINT vk, int count);  // auto-repeat of a key held down
  // A key tapped that types: its key-down, the WM_CHAR messages of the UTF-16 units that
  // TranslateMessage would post for it (as input, so that they come after the hook's posts of
  // the key-down), then its key-up.
  void KeyTapTyping(UINT vk, const std::u16string& units);
  // PeekMessage without removing: the hooks see the next keystroke with HC_NOREMOVE; it stays
  // queued for the loop.
  void PeekInput();
  bool IsKeyDown(UINT vk) const { return m_keys.IsDown(vk); }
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

  bool ProcessEnded() const override { return m_exitStatus.has_value(); }
  std::uint64_t ClockMs() const override { return m_now; }
  std::optional<int> ExitStatus() const { return m_exitStatus; }

 protected:
  // The model's backend side.
  std::unique_ptr<model::WindowRecord> NewRecord() override;
  WindowHandle NewHandle() override;
  void RealRaise(model::WindowRecord& w) override;
  bool IsBeneath(const model::WindowRecord& other, const model::WindowRecord& w) const override;
  void PaintDesktop() override;
  void EraseBackground(model::WindowRecord& w, DcHandle dc) override;
  BOOL ShowClassCursor(model::WindowRecord& w) override;
  Rect ScreenRect() const override { return m_screen; }
  bool HasTemplate(int templateId) const override { return m_templates.count(templateId) != 0; }
  model::InputResult NextInput(Message* msg) override;
  bool WaitForMessages() override;
  int RunMessageBox(model::WindowRecord& box, const char* caption, UINT type) override;
  void NoteTaken(const Message& msg, bool consumed) override;
  void Misuse(const std::string& what) override;

 private:
  struct Input {
    enum class Kind { Key, Mouse, Char } kind = Kind::Key;
    UINT message = 0;  // the key or mouse message
    UINT vk = 0;
    LPARAM keyFlags = 0;
    Point pt{};
    WPARAM buttons = 0;
  };

  void QueueKey(UINT vk, bool press);
  void QueueMouse(UINT message, WPARAM buttons);

  SimDesktop& m_sim;
  Rect m_screen;
  int m_z = 0;
  std::deque<Input> m_input;
  std::vector<SimDelivery> m_deliveries;
  std::deque<std::function<void()>> m_steps;
  std::function<bool()> m_idle;
  int m_idleCount = 0;
  model::CKeyboardState m_keys;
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
  std::optional<Rect> m_virtualScreen;
  std::uint64_t m_now = 0;
};

}  // namespace qv::sim
