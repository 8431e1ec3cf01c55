/*
 * Turns key symbols into virtual-key codes, the extended-key flag and typed characters, using only
 * its arguments and a constant table. FromSymbol maps one symbol, and VirtualKeyFromKeysyms
 * decides which of a key's two symbols it is asked about first. WithLatinFallback calls that in
 * turn to test whether a key has a code, and looks through other groups only while it has none.
 * Zero means "no code" or "no character" throughout.
 */
#include "platform/keys/KeysymTable.h"

// The symbols' names; their numbers are the same in xkbcommon.
#include <X11/keysym.h>

namespace qv::keys {

namespace {

// Several symbols may share one code, so a row can be read only from symbol to code, not back.
struct KeyRow {
  Keysym keysym;
  UINT vk;
};

// Keys whose code does not follow from a range.
constexpr KeyRow kKeys[] = {
    {XK_BackSpace, 0x08},   {XK_Tab, 0x09},          {XK_ISO_Left_Tab, 0x09},
    {XK_Clear, 0x0C},       {XK_Return, 0x0D},       {XK_KP_Enter, 0x0D},
    {XK_Shift_L, 0x10},     {XK_Shift_R, 0x10},      {XK_Control_L, 0x11},
    {XK_Control_R, 0x11},   {XK_Alt_L, 0x12},        {XK_Alt_R, 0x12},
    {XK_Meta_L, 0x12},      {XK_Meta_R, 0x12},       {XK_ISO_Level3_Shift, 0x12},
    {XK_Pause, 0x13},       {XK_Caps_Lock, 0x14},    {XK_Escape, 0x1B},
    {XK_space, 0x20},       {XK_Prior, 0x21},        {XK_Next, 0x22},
    {XK_End, 0x23},         {XK_Home, 0x24},         {XK_Left, 0x25},
    {XK_Up, 0x26},          {XK_Right, 0x27},        {XK_Down, 0x28},
    {XK_Select, 0x29},      {XK_Print, 0x2C},        {XK_Execute, 0x2B},
    {XK_Insert, 0x2D},      {XK_Delete, 0x2E},       {XK_Help, 0x2F},
    {XK_Super_L, 0x5B},     {XK_Super_R, 0x5C},      {XK_Menu, 0x5D},
    {XK_KP_Insert, 0x2D},   {XK_KP_End, 0x23},       {XK_KP_Down, 0x28},
    {XK_KP_Next, 0x22},     {XK_KP_Left, 0x25},      {XK_KP_Begin, 0x0C},
    {XK_KP_Right, 0x27},    {XK_KP_Home, 0x24},      {XK_KP_Up, 0x26},
    {XK_KP_Prior, 0x21},    {XK_KP_Delete, 0x2E},    {XK_KP_Multiply, 0x6A},
    {XK_KP_Add, 0x6B},      {XK_KP_Separator, 0x6C}, {XK_KP_Subtract, 0x6D},
    {XK_KP_Decimal, 0x6E},  {XK_KP_Divide, 0x6F},    {XK_KP_Space, 0x20},
    {XK_KP_Tab, 0x09},      {XK_KP_Equal, 0xBB},     {XK_Num_Lock, 0x90},
    {XK_Scroll_Lock, 0x91},
    // The OEM keys, by the symbols of their unshifted positions on a US keyboard.
    {XK_semicolon, 0xBA},   {XK_equal, 0xBB},        {XK_plus, 0xBB},
    {XK_comma, 0xBC},       {XK_minus, 0xBD},        {XK_period, 0xBE},
    {XK_slash, 0xBF},       {XK_grave, 0xC0},        {XK_dead_grave, 0xC0},
    {XK_bracketleft, 0xDB}, {XK_backslash, 0xDC},    {XK_bracketright, 0xDD},
    {XK_apostrophe, 0xDE},  {XK_dead_acute, 0xDE},   {XK_less, 0xE2},
    {XK_numbersign, 0xDE},
};

UINT FromSymbol(Keysym k) {
  // Contiguous runs are computed by offset before the table is scanned: XK_F3 is two past XK_F1,
  // giving 0x70 + 2 = 0x72. Both letter cases give the capital's code.
  if (k >= XK_a && k <= XK_z) return static_cast<UINT>('A' + (k - XK_a));
  if (k >= XK_A && k <= XK_Z) return static_cast<UINT>('A' + (k - XK_A));
  if (k >= XK_0 && k <= XK_9) return static_cast<UINT>('0' + (k - XK_0));
  if (k >= XK_KP_0 && k <= XK_KP_9) return static_cast<UINT>(0x60 + (k - XK_KP_0));
  if (k >= XK_F1 && k <= XK_F24) return static_cast<UINT>(0x70 + (k - XK_F1));
  for (const KeyRow& row : kKeys) {
    if (row.keysym == k) return row.vk;
  }
  return 0;
}

}  // namespace

bool IsKeypadKeysym(Keysym keysym) { return keysym >= XK_KP_Space && keysym <= XK_KP_Equal; }

UINT VirtualKeyFromKeysyms(Keysym base, Keysym resolved) {
  // With Num Lock, base KP_End and resolved KP_3 give 0x63; without it, KP_End gives 0x23. A
  // resolved symbol without a code falls through to the base.
  if (IsKeypadKeysym(base) || IsKeypadKeysym(resolved)) {
    if (const UINT vk = FromSymbol(resolved)) return vk;
  }
  // The base must come first: Shift+3 on a US layout resolves to numbersign, whose row would give
  // 0xDE instead of '3'.
  if (const UINT vk = FromSymbol(base)) return vk;
  return FromSymbol(resolved);
}

bool IsExtendedKey(Keysym base, Keysym resolved) {
  // These are matched before the keypad test below, which would otherwise turn away KP_Enter and
  // KP_Divide.
  switch (base) {
    case XK_KP_Enter:
    case XK_KP_Divide:
    case XK_Control_R:
    case XK_Alt_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Menu:
    case XK_Num_Lock:
    case XK_Print:
      return true;
    default:
      break;
  }
  // The navigation block, not the keypad keys that share its codes.
  if (IsKeypadKeysym(base) || IsKeypadKeysym(resolved)) return false;
  // XK_Home to XK_End is one run that also holds the arrows, Prior and Next.
  return (base >= XK_Home && base <= XK_End) || base == XK_Insert || base == XK_Delete;
}

char32_t CharacterOfKeysym(Keysym keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return keysym;
  // Subtracting the offset leaves the code point: 0x01000416 becomes 0x0416.
  if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) return keysym - 0x01000000;
  if (keysym == 0x20AC) return 0x20AC;  // EuroSign, the one currency outside Latin-1's table
  // The keypad with Num Lock: KP_Multiply 0xFFAA to KP_9 0xFFB9 follow '*' to '9'.
  if (keysym >= 0xFFAA && keysym <= 0xFFB9) return static_cast<char32_t>('*' + (keysym - 0xFFAA));
  if (keysym == 0xFF80) return U' ';  // KP_Space
  if (keysym == 0xFFBD) return U'=';  // KP_Equal
  return 0;
}

KeySymbols WithLatinFallback(KeySymbols key, int current, int groups,
                             const std::function<Keysym(int group)>& symbolInGroup) {
  // The condition tests the key again after each pass, so the first group that gives a code ends
  // the search. If none does, the key comes back unchanged.
  for (int group = 0; VirtualKeyFromKeysyms(key.base, key.resolved) == 0 && group < groups; ++group) {
    if (group == current) continue;
    const Keysym other = symbolInGroup(group);
    // The resolved symbol is dropped along with the base, since it belongs to the group in force.
    if (other != 0 && VirtualKeyFromKeysyms(other, 0) != 0) key = KeySymbols{other, 0};
  }
  return key;
}

}  // namespace qv::keys
