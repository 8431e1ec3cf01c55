// Windows virtual-key codes for key symbols, so that the core sees the same codes as on Windows:
// R is 'R', F3 is VK_F3 (0x72), keypad 3 with Num Lock is VK_NUMPAD3 (0x63). One table for every
// backend whose keys come as symbols: X11 and xkbcommon (Wayland) share the symbols' numbers.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/types.h"

namespace qv::keys {

using Keysym = std::uint32_t;

// `base` is the key's symbol without modifiers (its first level), `resolved` the symbol with the
// modifiers in force. Letters, digits and the OEM punctuation keys follow the base symbol, so
// Shift does not change the code, as on Windows; keypad keys follow the resolved one, so Num Lock
// decides between digits and the navigation keys. 0 for keys without a code.
UINT VirtualKeyFromKeysyms(Keysym base, Keysym resolved);

// The symbols a key's code comes from. A layout without Latin letters gives its letter keys no
// code: then the key's first-level symbol in the first other group (layout) that gives one, as
// Windows gives such keys their Latin letter's code. `symbolInGroup(g)` is the key's first-level
// symbol in group g, 0 when it has none there; `current` is the group in force.
struct KeySymbols {
  Keysym base = 0;
  Keysym resolved = 0;
};
KeySymbols WithLatinFallback(KeySymbols key, int current, int groups,
                             const std::function<Keysym(int group)>& symbolInGroup);

// Keys that carry the extended flag (bit 24 of a keystroke's lParam) on Windows.
bool IsExtendedKey(Keysym base, Keysym resolved);

// The character a symbol types, as TranslateMessage gives it: Latin-1 symbols are their own
// code points, Unicode symbols (0x01000000 + the code point) theirs, the keypad's digits and
// operators their characters; 0 for a symbol that types nothing (or one of the older
// non-Latin tables, which this does not hold).
char32_t CharacterOfKeysym(Keysym keysym);

// Whether the symbol is one of the keypad's, whose code depends on Num Lock.
bool IsKeypadKeysym(Keysym keysym);

}  // namespace qv::keys
