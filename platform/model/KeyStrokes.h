// What the window system makes of a key going down or up: which message (WM_KEYDOWN or
// WM_SYSKEYDOWN, ...) and the flags in its lParam, from the keys held at the time. Every backend
// turns its own key events into codes and asks this for the message.
#pragma once

#include <set>

#include "platform/types.h"

namespace qv::model {

struct KeyMessage {
  UINT message = 0;
  LPARAM lParam = 0;
};

class CKeyboardState {
 public:
  // A key event: press (a press of a key already down is an auto-repeat) or release. `scan` is
  // the key's scan code (0 when the backend has none), `extended` its extended-key flag.
  KeyMessage Stroke(UINT vk, bool press, unsigned scan = 0, bool extended = false);

  bool IsDown(UINT vk) const { return m_down.count(vk) != 0; }
  // A repeat of a key held down, without the key's release in between.
  KeyMessage Repeat(UINT vk, unsigned scan = 0, bool extended = false) {
    m_down.insert(vk);
    return Stroke(vk, true, scan, extended);
  }

 private:
  std::set<UINT> m_down;
};

}  // namespace qv::model
