// The key commands: which of the eight bound commands a forwarded key code runs.
#pragma once

#include "platform/types.h"

namespace qv {

// The program's copy of the key message number, filled once at start-up.
extern UINT UWM_KEYDOWN_MSG;
void RegisterKeyDownMessage();

struct KeyBindings {
  signed char clear;
  signed char narrower;
  signed char wider;
  signed char red;
  signed char green;
  signed char blue;
  signed char yellow;
  signed char exit;
};

struct KeyCommandResult {
  int width;
  COLORREF color;
  bool clear;
  bool end;
};

inline constexpr COLORREF kRed = 0x000000FF;
inline constexpr COLORREF kGreen = 0x0000FF00;
inline constexpr COLORREF kBlue = 0x00FF0000;
inline constexpr COLORREF kYellow = 0x0000FFFF;

// Every binding is compared, in the fixed order clear, narrower, wider, red, green, blue, yellow,
// exit; a key bound to several commands runs them all in that order.
KeyCommandResult DecideKeyCommand(const KeyBindings& keys, int width, COLORREF color, WPARAM code);

}  // namespace qv
