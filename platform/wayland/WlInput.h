// The seat's pointer and keyboard: wl_pointer events in the surface's pixels, and keys through
// xkbcommon as the key table's symbols (platform/keys), with the repeats that Wayland leaves to
// the client made here at the compositor's rate. What the events mean to windows is decided by
// the sink, not here.
#pragma once

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <set>
#include <string>

#include "platform/wayland/WlConnection.h"

namespace qv::wl {

struct CPointerEvent {
  enum class Kind { Enter, Leave, Motion, Button };
  Kind kind = Kind::Motion;
  wl_surface* surface = nullptr;
  // Surface-local position in logical units; the sink turns it into pixels by the surface's scale.
  double x = 0;
  double y = 0;
  std::uint32_t button = 0;  // linux input codes: BTN_LEFT 0x110, BTN_RIGHT, BTN_MIDDLE
  bool pressed = false;
  std::uint32_t buttons = 0;  // held after the event: bit 0 left, 1 right, 2 middle
  std::uint32_t serial = 0;
  // The keyboard's modifiers at the event (none while no surface of ours has the keyboard).
  bool alt = false;
  bool control = false;
  bool shift = false;
};

struct CKeyEvent {
  wl_surface* surface = nullptr;
  std::uint32_t keycode = 0;   // xkb's (evdev + 8)
  std::uint32_t base = 0;      // the key's symbol at its first level
  std::uint32_t resolved = 0;  // with the modifiers in force
  bool pressed = false;
  bool repeat = false;  // a press made by the key's auto-repeat
  char32_t text = 0;    // the character a press types in the keymap's state; 0 for none
  bool alt = false;
  bool control = false;
  bool shift = false;
};

class IInputSink {
 public:
  virtual ~IInputSink() = default;
  virtual void OnPointer(const CPointerEvent& event) = 0;
  virtual void OnKey(const CKeyEvent& event) = 0;
  virtual void OnKeyboardFocus(wl_surface* surface, bool gained) = 0;
};

// What a key of the keymap is in the state: its symbols (the base one from the first layout that
// has a virtual-key code for it when the active one has none, as on X11) and the modifiers.
CKeyEvent DescribeKey(xkb_keymap* keymap, xkb_state* state, std::uint32_t keycode, bool pressed);

class CWlInput {
 public:
  CWlInput(CWlConnection& connection, IInputSink& sink);
  ~CWlInput();
  CWlInput(const CWlInput&) = delete;
  CWlInput& operator=(const CWlInput&) = delete;

  wl_pointer* Pointer() const { return m_pPointer; }
  wl_keyboard* Keyboard() const { return m_pKeyboard; }
  // The serial of the pointer's last enter, which a pointer shape needs.
  std::uint32_t EnterSerial() const { return m_enterSerial; }
  wl_surface* PointerSurface() const { return m_pPointerSurface; }

  // The key repeat timer: the loop waits on it and calls OnRepeatTimer when it fires.
  int RepeatFd() const { return m_repeatFd; }
  void OnRepeatTimer();

  bool SetKeymap(xkb_keymap* keymap);
  xkb_state* State() {
    CompilePendingKeymap();
    return m_pState;
  }

 private:
  friend struct CInputThunks;
  void Capabilities(std::uint32_t caps);
  // The keymap the compositor sent, compiled when first needed: it comes while a start waits
  // for its capture, and compiling it there took milliseconds before the picture could show.
  void CompilePendingKeymap();
  void ArmRepeat(std::uint32_t keycode);
  void DisarmRepeat();

  CWlConnection& m_connection;
  IInputSink& m_sink;
  wl_pointer* m_pPointer = nullptr;
  wl_keyboard* m_pKeyboard = nullptr;
  wl_surface* m_pPointerSurface = nullptr;
  wl_surface* m_pKeyboardSurface = nullptr;
  std::uint32_t m_enterSerial = 0;
  std::uint32_t m_buttons = 0;
  double m_x = 0;
  double m_y = 0;
  xkb_context* m_pContext = nullptr;
  xkb_keymap* m_pKeymap = nullptr;
  xkb_state* m_pState = nullptr;
  std::string m_strPendingKeymap;
  std::set<std::uint32_t> m_keysDown;
  int m_repeatFd = -1;
  std::int32_t m_repeatRate = 25;  // per second; 0: no repeat
  std::int32_t m_repeatDelay = 600;
  std::uint32_t m_repeatKey = 0;
};

}  // namespace qv::wl
