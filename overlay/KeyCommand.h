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

// A pen colour of the palette: keys beyond the four colour commands.
struct PaletteEntry {
  signed char key;
  COLORREF color;
};

// Every binding is compared, in the fixed order clear, narrower, wider, red, green, blue, yellow,
// exit; a key bound to several commands runs them all in that order.
KeyCommandResult DecideKeyCommand(const KeyBindings& keys, int width, COLORREF color, WPARAM code);

// The editing commands, each a key held with Control (redo: with Control and Shift).
struct EditKeys {
  signed char undo = 'Z';
  signed char redo = 'Z';
  signed char save = 'S';
  // Not C: C wipes the strokes whatever modifiers are held, so Control+C would wipe too.
  signed char copy = 'K';
};

enum class EditCommand { None, Undo, Redo, Save, Copy };

// A key that one of the eight bindings names keeps only its own meaning, so that binding a
// command to it changes nothing about what it does.
EditCommand DecideEditCommand(const EditKeys& edit, const KeyBindings& keys, WPARAM code,
                              bool control, bool shift);

}  // namespace qv
