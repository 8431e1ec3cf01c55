// The window model (platform/model) on Xlib: each dialog record has an X window of its own,
// X events become the model's input messages, and the loop waits on the X connection. What a
// window does is the model's; this class only connects it to the X server.
//   X11Windows.cpp - the records' X windows, atoms, icons, message boxes, the end
//   X11Loop.cpp    - reading and waiting for X events
//   X11Input.cpp   - X events turned into window messages
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/model/KeyStrokes.h"
#include "platform/model/WindowManager.h"

namespace qv::x11 {

struct CX11Window : model::WindowRecord {
  Window xid = None;  // dialogs only: the frame never shows, message boxes make their own
  bool mapped = false;
};

class CX11Windows final : public model::CWindowManager {
 public:
  CX11Windows();
  ~CX11Windows() override;

  IconHandle LoadIcon(int resourceId) override;
  BOOL WaitForScreenQuiet(UINT quietMs, UINT deadlineMs) override;
  void ExitProcess(int status) override;
  // The rectangle around the monitors on the root (X11Monitors.h); the root without any.
  BOOL GetVirtualScreenRect(Rect* rect) override;

  // Events for our windows while a nested loop of our own waits (a message box).
  void ServeOther(const XEvent& event);
  Window XidOf(WindowHandle hwnd);
  void ApplyCursor(Cursor cursor);

 protected:
  std::unique_ptr<model::WindowRecord> NewRecord() override;
  bool RealCreate(model::WindowRecord& w) override;
  void RealDestroy(model::WindowRecord& w) override;
  void RealPlace(model::WindowRecord& w) override;
  void RealFocus(model::WindowRecord* w) override;
  void RedrawOtherPrograms() override;
  Rect ScreenRect() const override;
  UINT AtomNumber(const std::string& key) override;
  std::uint64_t ClockMs() const override;
  model::InputResult NextInput(Message* msg) override;
  bool WaitForMessages() override;
  int RunMessageBox(model::WindowRecord& box, const char* caption, UINT type) override;

 private:
  CX11Window* FindX(Window xid);
  Window CreateDialogWindow(const Rect& rect);
  // X11Input.cpp
  model::InputResult Translate(XEvent& event, Message* msg);
  model::InputResult TranslateButton(const XButtonEvent& e, CX11Window& w, bool press,
                                     Message* msg);
  model::InputResult TranslateKey(XKeyEvent& e, CX11Window& w, bool press, Message* msg);
  static WPARAM MouseFlags(unsigned int state);

  std::map<Window, CX11Window*> m_byXid;
  model::CKeyboardState m_keys;
  bool m_bAutoRepeatAsked = false;
  bool m_bDetectableRepeat = false;
  std::map<std::string, UINT> m_localMessages;
  UINT m_nextLocalMessage = 0xFFFF;
};

CX11Windows& Windows();
// True once the windows are destroyed at exit: the hook library's own end comes after that.
bool WindowsGone();

// The X window behind a window handle (the root for the desktop); None when it has none.
Window XWindowOf(WindowHandle hwnd);
// BeginPaint's validation of the window's update region.
void ValidateWindow(WindowHandle hwnd);

}  // namespace qv::x11
