// The window model (platform/model) on a Wayland compositor: each dialog record has a surface of
// its own (WlSurface), the seat's events become the model's input messages, and the loop waits on
// the compositor's connection, the key repeat timer and the clipboard's transfers. What a window
// does is the model's; this class only connects it to the compositor.
//   WlWindows.cpp    - the records' surfaces, registered names, icons, message boxes, the end
//   WlLoop.cpp       - events as messages, and the wait
//   WlMessageBox.cpp - the message box
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <variant>

#include "platform/model/KeyStrokes.h"
#include "platform/model/WindowManager.h"
#include "platform/wayland/WlConnection.h"
#include "platform/wayland/WlInput.h"
#include "platform/wayland/WlSurface.h"

namespace qv::wl {

struct CWlWindow : model::WindowRecord {
  std::unique_ptr<CWlSurface> surface;  // dialogs only
};

class CWlWindows final : public model::CWindowManager, public IInputSink {
 public:
  CWlWindows();
  ~CWlWindows() override;

  IconHandle LoadIcon(int resourceId) override;
  void ExitProcess(int status) override;
  // Shift, Ctrl and Alt as the compositor's modifier state stood at the message being handled
  // (a virtual keyboard may set them without a key); other keys as the model keeps them.
  short GetKeyState(int vk) override;
  // Around every output, the primary one's corner being 0,0 (WlConnection::PixelRect).
  BOOL GetVirtualScreenRect(Rect* rect) override;

  // The surface behind a window (null for the desktop and windows without one).
  CWlSurface* SurfaceOf(WindowHandle hwnd);
  CWlInput& Input() { return *m_input; }
  // Gives every shown surface what was drawn into it.
  void PresentAll();

 protected:
  std::unique_ptr<model::WindowRecord> NewRecord() override;
  bool RealCreate(model::WindowRecord& w) override;
  void RealDestroy(model::WindowRecord& w) override;
  void RealPlace(model::WindowRecord& w) override;
  Rect ScreenRect() const override;
  UINT AtomNumber(const std::string& key) override;
  std::uint64_t ClockMs() const override;
  model::InputResult NextInput(Message* msg) override;
  bool WaitForMessages() override;
  int RunMessageBox(model::WindowRecord& box, const char* caption, UINT type) override;

 private:
  struct CFocus {
    wl_surface* surface;
    bool gained;
  };
  using CEvent = std::variant<CPointerEvent, CKeyEvent, CFocus>;

  // IInputSink: events are queued as they come and become messages when the loop takes them.
  void OnPointer(const CPointerEvent& event) override { m_events.push_back(event); }
  void OnKey(const CKeyEvent& event) override { m_events.push_back(event); }
  void OnKeyboardFocus(wl_surface* surface, bool gained) override {
    m_events.push_back(CFocus{surface, gained});
  }

  CWlWindow* FindSurface(wl_surface* surface);
  // WlLoop.cpp
  model::InputResult Translate(const CPointerEvent& e, Message* msg);
  model::InputResult Translate(const CKeyEvent& e, Message* msg);
  model::InputResult Translate(const CFocus& e);
  void SyncModifier(UINT vk, bool held);
  Point ScreenPoint(const CWlWindow& w, wl_surface* surface, double x, double y) const;
  bool ReadWithoutWaiting();

  CWlConnection& m_connection;
  std::unique_ptr<CWlInput> m_input;
  std::deque<CEvent> m_events;
  model::CKeyboardState m_keys;
  std::uint32_t m_buttons = 0;
  std::map<std::string, UINT> m_names;
};

CWlWindows& Windows();
// True once the model has ended with the process's static objects: a hook removed from an
// atexit handler then finds nothing to remove.
bool WindowsGone();

}  // namespace qv::wl
