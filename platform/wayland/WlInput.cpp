/*
 * Turns libwayland's pointer and keyboard callbacks into CPointerEvent and CKeyEvent values and
 * passes them straight to the sink. Capabilities creates or releases the two devices as the seat
 * gains or loses them, and the callbacks then keep the position, held buttons, keys down and
 * focused surfaces that later events are filled from. Keymap text is only stored on arrival; the
 * first key, modifier or pointer event that needs it has it compiled. A key press that repeats
 * arms one timerfd, and the event loop must call OnRepeatTimer when that descriptor becomes
 * readable.
 */
#include "platform/wayland/WlInput.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstring>

#include "platform/keys/KeysymTable.h"

namespace qv::wl {

namespace {

// A button outside these three gives 0, so it leaves the held mask as it was, though its event
// still reaches the sink with its code.
std::uint32_t ButtonBit(std::uint32_t button) {
  switch (button) {
    case BTN_LEFT: return 1u;
    case BTN_RIGHT: return 2u;
    case BTN_MIDDLE: return 4u;
    default: return 0u;
  }
}

}  // namespace

// The C callbacks for the listeners; data is the CWlInput that Capabilities passed when adding
// them. It is a friend of CWlInput because it works on its private fields directly.
struct CInputThunks {
  static CWlInput* Self(void* data) { return static_cast<CWlInput*>(data); }

  // The modifiers in force, while a surface of ours has the keyboard.
  static void Modifiers(CWlInput& input, CPointerEvent& e) {
    input.CompilePendingKeymap();
    xkb_state* state = input.m_pState;
    // The flags then keep their default of false.
    if (state == nullptr || input.m_pKeyboardSurface == nullptr) return;
    // The result is compared with 0, not taken as a truth value, because xkbcommon returns -1 for
    // a modifier the keymap does not have.
    e.alt = xkb_state_mod_name_is_active(state, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0;
    e.control = xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
    e.shift = xkb_state_mod_name_is_active(state, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0;
  }

  static void PointerEnter(void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface,
                           wl_fixed_t x, wl_fixed_t y) {
    CWlInput* self = Self(data);
    self->m_enterSerial = serial;
    self->m_pPointerSurface = surface;
    self->m_x = wl_fixed_to_double(x);
    self->m_y = wl_fixed_to_double(y);
    self->m_connection.NoteSerial(serial);
    CPointerEvent e;
    e.kind = CPointerEvent::Kind::Enter;
    e.surface = surface;
    e.x = self->m_x;
    e.y = self->m_y;
    e.buttons = self->m_buttons;
    e.serial = serial;
    self->m_sink.OnPointer(e);
  }
  // The surface is taken from the event, as the stored one is already cleared when the sink is
  // called; a sink that asks PointerSurface() then gets null.
  static void PointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface* surface) {
    CWlInput* self = Self(data);
    CPointerEvent e;
    e.kind = CPointerEvent::Kind::Leave;
    e.surface = surface;
    self->m_pPointerSurface = nullptr;
    // Buttons held when the pointer left are released as far as we can know.
    self->m_buttons = 0;
    self->m_sink.OnPointer(e);
  }
  static void PointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
    CWlInput* self = Self(data);
    self->m_x = wl_fixed_to_double(x);
    self->m_y = wl_fixed_to_double(y);
    CPointerEvent e;
    e.kind = CPointerEvent::Kind::Motion;
    // The protocol names the surface only in enter and leave, so a motion belongs to the surface
    // entered last.
    e.surface = self->m_pPointerSurface;
    e.x = self->m_x;
    e.y = self->m_y;
    e.buttons = self->m_buttons;
    Modifiers(*self, e);
    self->m_sink.OnPointer(e);
  }
  static void PointerButton(void* data, wl_pointer*, std::uint32_t serial, std::uint32_t,
                            std::uint32_t button, std::uint32_t state) {
    CWlInput* self = Self(data);
    self->m_connection.NoteSerial(serial);
    const bool pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
    // The mask changes before the event is filled, so buttons is what is held afterwards: with the
    // right button down (2), a left press gives 3 and its release gives 2 again.
    if (pressed) {
      self->m_buttons |= ButtonBit(button);
    } else {
      self->m_buttons &= ~ButtonBit(button);
    }
    CPointerEvent e;
    e.kind = CPointerEvent::Kind::Button;
    e.surface = self->m_pPointerSurface;
    e.x = self->m_x;
    e.y = self->m_y;
    e.button = button;
    e.pressed = pressed;
    e.buttons = self->m_buttons;
    e.serial = serial;
    Modifiers(*self, e);
    self->m_sink.OnPointer(e);
  }
  // The wheel is not used, but these must exist: libwayland aborts the program when an event
  // arrives whose listener entry is null.
  static void PointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
  static void PointerFrame(void*, wl_pointer*) {}
  static void PointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
  static void PointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
  static void PointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

  // A second keymap that comes before the first was needed simply replaces its text. The
  // descriptor belongs to the receiver, so each path closes it.
  static void KeyboardKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd,
                             std::uint32_t size) {
    CWlInput* self = Self(data);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
      close(fd);
      return;
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (text == MAP_FAILED) return;
    // The text ends with its terminating zero, which the string does not keep.
    const char* chars = static_cast<const char*>(text);
    self->m_strPendingKeymap.assign(chars, strnlen(chars, size));
    munmap(text, size);
  }
  static void KeyboardEnter(void* data, wl_keyboard*, std::uint32_t serial, wl_surface* surface,
                            wl_array*) {
    CWlInput* self = Self(data);
    self->m_connection.NoteSerial(serial);
    self->m_connection.NoteKeyboardFocus(true);
    self->m_pKeyboardSurface = surface;
    self->m_sink.OnKeyboardFocus(surface, true);
  }
  static void KeyboardLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface) {
    CWlInput* self = Self(data);
    // The releases of keys still held go elsewhere once the focus is lost. Without this the last
    // key would go on repeating, and its next press would be taken for a repeat.
    self->DisarmRepeat();
    self->m_keysDown.clear();
    self->m_pKeyboardSurface = nullptr;
    self->m_connection.NoteKeyboardFocus(false);
    self->m_sink.OnKeyboardFocus(surface, false);
  }
  static void KeyboardKey(void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t,
                          std::uint32_t key, std::uint32_t state) {
    CWlInput* self = Self(data);
    self->m_connection.NoteSerial(serial);
    self->CompilePendingKeymap();
    if (self->m_pState == nullptr) return;
    // The protocol sends evdev codes and xkb counts from 8 higher: KEY_A, 30, becomes 38.
    const std::uint32_t keycode = key + 8;
    const bool pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    CKeyEvent e = DescribeKey(self->m_pKeymap, self->m_pState, keycode, pressed);
    e.surface = self->m_pKeyboardSurface;
    // Looked up before the insert below, which would otherwise make each press look like a repeat.
    e.repeat = pressed && self->m_keysDown.count(keycode) != 0;
    if (pressed) {
      self->m_keysDown.insert(keycode);
      // The keymap decides which keys repeat; modifiers normally do not, and pressing one leaves a
      // running repeat alone. Another repeating key takes the timer over.
      if (xkb_keymap_key_repeats(self->m_pKeymap, keycode)) self->ArmRepeat(keycode);
    } else {
      self->m_keysDown.erase(keycode);
      // Only the key that is repeating stops the timer: hold A, press B, release A, and B goes on.
      if (self->m_repeatKey == keycode) self->DisarmRepeat();
    }
    self->m_sink.OnKey(e);
  }
  static void KeyboardModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                                std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    CWlInput* self = Self(data);
    self->CompilePendingKeymap();
    if (self->m_pState != nullptr) {
      // The state is driven by these masks alone, never by single keys, so it follows the
      // compositor. The group goes in as the locked layout, the other two layout arguments staying
      // 0.
      xkb_state_update_mask(self->m_pState, depressed, latched, locked, 0, 0, group);
    }
  }
  // Read when a key is next armed; a repeat already running keeps its old pace.
  static void KeyboardRepeatInfo(void* data, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
    CWlInput* self = Self(data);
    self->m_repeatRate = rate;
    self->m_repeatDelay = delay;
  }
};

CWlInput::CWlInput(CWlConnection& connection, IInputSink& sink)
    : m_connection(connection), m_sink(sink) {
  m_pContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // Non-blocking, so that a read with nothing expired returns at once. If creation fails the
  // descriptor is negative, and arming and disarming skip the timer.
  m_repeatFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  m_connection.OnSeatCapabilities([this](std::uint32_t caps) { Capabilities(caps); });
}

CWlInput::~CWlInput() {
  if (m_pPointer != nullptr) wl_pointer_destroy(m_pPointer);
  if (m_pKeyboard != nullptr) wl_keyboard_destroy(m_pKeyboard);
  if (m_pState != nullptr) xkb_state_unref(m_pState);
  if (m_pKeymap != nullptr) xkb_keymap_unref(m_pKeymap);
  if (m_pContext != nullptr) xkb_context_unref(m_pContext);
  if (m_repeatFd >= 0) close(m_repeatFd);
}

// Runs on each announcement of the seat's capabilities. It compares them with the devices already
// held, so hearing the same set twice changes nothing.
void CWlInput::Capabilities(std::uint32_t caps) {
  wl_seat* seat = m_connection.Seat();
  if (seat == nullptr) return;
  const bool pointer = (caps & WL_SEAT_CAPABILITY_POINTER) != 0;
  const bool keyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (pointer && m_pPointer == nullptr) {
    // Member by member from an empty listener: each libwayland adds the events of its newest
    // seat version, which the version bound here never sends.
    static const wl_pointer_listener kPointerListener = [] {
      wl_pointer_listener listener{};
      listener.enter = &CInputThunks::PointerEnter;
      listener.leave = &CInputThunks::PointerLeave;
      listener.motion = &CInputThunks::PointerMotion;
      listener.button = &CInputThunks::PointerButton;
      listener.axis = &CInputThunks::PointerAxis;
      listener.frame = &CInputThunks::PointerFrame;
      listener.axis_source = &CInputThunks::PointerAxisSource;
      listener.axis_stop = &CInputThunks::PointerAxisStop;
      listener.axis_discrete = &CInputThunks::PointerAxisDiscrete;
      return listener;
    }();
    m_pPointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(m_pPointer, &kPointerListener, this);
  } else if (!pointer && m_pPointer != nullptr) {
    wl_pointer_release(m_pPointer);
    m_pPointer = nullptr;
    m_pPointerSurface = nullptr;
    m_buttons = 0;
  }
  if (keyboard && m_pKeyboard == nullptr) {
    // Filled by position, so the order must be that of the protocol's events.
    static const wl_keyboard_listener kKeyboardListener = {
        &CInputThunks::KeyboardKeymap, &CInputThunks::KeyboardEnter,
        &CInputThunks::KeyboardLeave,  &CInputThunks::KeyboardKey,
        &CInputThunks::KeyboardModifiers, &CInputThunks::KeyboardRepeatInfo};
    m_pKeyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(m_pKeyboard, &kKeyboardListener, this);
  } else if (!keyboard && m_pKeyboard != nullptr) {
    wl_keyboard_release(m_pKeyboard);
    m_pKeyboard = nullptr;
    DisarmRepeat();
    m_keysDown.clear();
    // A keyboard unplugged does not move the focus: a new one announces it with its enter.
    m_pKeyboardSurface = nullptr;
  }
}

void CWlInput::CompilePendingKeymap() {
  if (m_strPendingKeymap.empty()) return;
  std::string text;
  // Emptied before compiling, so text that fails to compile is not tried again at each event; the
  // keymap in use then stays.
  text.swap(m_strPendingKeymap);
  xkb_keymap* keymap = xkb_keymap_new_from_string(m_pContext, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap != nullptr) SetKeymap(keymap);
}

// Takes over the caller's reference to the keymap, also when it fails. The new state is made
// before the old pair is let go, so a failure leaves the old one working. A fresh state has no
// modifiers until the compositor next sends them.
bool CWlInput::SetKeymap(xkb_keymap* keymap) {
  xkb_state* state = xkb_state_new(keymap);
  if (state == nullptr) {
    xkb_keymap_unref(keymap);
    return false;
  }
  if (m_pState != nullptr) xkb_state_unref(m_pState);
  if (m_pKeymap != nullptr) xkb_keymap_unref(m_pKeymap);
  m_pKeymap = keymap;
  m_pState = state;
  return true;
}

CKeyEvent DescribeKey(xkb_keymap* keymap, xkb_state* state, std::uint32_t keycode, bool pressed) {
  CKeyEvent e;
  e.keycode = keycode;
  e.pressed = pressed;
  // Without a keymap only the code and the press are known.
  if (keymap == nullptr || state == nullptr) return e;
  const xkb_layout_index_t layout = xkb_state_key_get_layout(state, keycode);
  const xkb_layout_index_t first = layout == XKB_LAYOUT_INVALID ? 0 : layout;
  const xkb_keysym_t* syms = nullptr;
  // Level 0 ignores Shift: with Shift held, the A key of a US layout has base a and resolved A.
  // The symbols belong to the keymap and are not freed here.
  if (xkb_keymap_key_get_syms_by_level(keymap, keycode, first, 0, &syms) > 0) e.base = syms[0];
  e.resolved = xkb_state_key_get_one_sym(state, keycode);
  if (pressed) e.text = xkb_state_key_get_utf32(state, keycode);
  // The callback gives the first-level symbol of another layout, or 0 when it has none there. Only
  // the two symbols are replaced; text stays what the active layout types.
  const keys::KeySymbols symbols = keys::WithLatinFallback(
      keys::KeySymbols{e.base, e.resolved}, static_cast<int>(first),
      static_cast<int>(xkb_keymap_num_layouts_for_key(keymap, keycode)), [&](int group) {
        const xkb_keysym_t* level = nullptr;
        return xkb_keymap_key_get_syms_by_level(keymap, keycode,
                                                static_cast<xkb_layout_index_t>(group), 0, &level) > 0
                   ? static_cast<keys::Keysym>(level[0])
                   : keys::Keysym{0};
      });
  e.base = symbols.base;
  e.resolved = symbols.resolved;
  e.alt = xkb_state_mod_name_is_active(state, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0;
  e.control = xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
  e.shift = xkb_state_mod_name_is_active(state, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0;
  return e;
}

void CWlInput::ArmRepeat(std::uint32_t keycode) {
  if (m_repeatFd < 0 || m_repeatRate <= 0) return;
  m_repeatKey = keycode;
  itimerspec timer{};
  // The delay is in milliseconds: 600 gives 0 s and 600000000 ns.
  timer.it_value.tv_sec = m_repeatDelay / 1000;
  timer.it_value.tv_nsec = static_cast<long>(m_repeatDelay % 1000) * 1000000L;
  // A rate of 25 gives 40000000 ns between repeats. A rate of 1 gives a whole second, which must
  // go to tv_sec because tv_nsec has to stay below 1000000000.
  const long interval = 1000000000L / m_repeatRate;
  timer.it_interval.tv_sec = interval / 1000000000L;
  timer.it_interval.tv_nsec = interval % 1000000000L;
  timerfd_settime(m_repeatFd, 0, &timer, nullptr);
}

void CWlInput::DisarmRepeat() {
  // 0 can mean no key, since xkb codes made from evdev ones start at 8. Clearing it also ends a
  // burst that OnRepeatTimer is handing out.
  m_repeatKey = 0;
  if (m_repeatFd < 0) return;
  // An all-zero expiry time is how a timerfd is stopped.
  itimerspec timer{};
  timerfd_settime(m_repeatFd, 0, &timer, nullptr);
}

void CWlInput::OnRepeatTimer() {
  std::uint64_t expirations = 0;
  // The read yields how often the timer fired since the last read and resets that count. It fails
  // when the timer was set anew after the loop woke, and then there is nothing to repeat.
  if (read(m_repeatFd, &expirations, sizeof expirations) != sizeof expirations) return;
  if (m_repeatKey == 0 || m_pKeyboardSurface == nullptr) return;
  // Repeats that came while the program was busy are given all the same, as queued key-downs.
  for (std::uint64_t i = 0; i < expirations && m_repeatKey != 0; ++i) {
    // Described afresh each time, so a Shift pressed during the repeat shows in the events that
    // follow.
    CKeyEvent e = DescribeKey(m_pKeymap, m_pState, m_repeatKey, true);
    e.surface = m_pKeyboardSurface;
    e.repeat = true;
    m_sink.OnKey(e);
  }
}

}  // namespace qv::wl
