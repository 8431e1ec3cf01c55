// The key commands: which of the eight bound commands a forwarded key code runs.
#pragma once

#include <functional>

#include "marks/Mark.h"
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

// The keys that, held as the left button goes down, pick the kind of mark the drag makes.
// Each holds a virtual-key code: a modifier (Control 0x11), Tab (0x09) or a letter key.
struct MarkKeys {
  signed char rectangle = 0x11;  // Control
  signed char ellipse = 0x09;    // Tab
  signed char arrow = 0x11;      // Control, with Shift
  signed char highlight = 0x10;  // Shift, with a colour key
  signed char eraser = 'E';      // the eraser, on and off
  signed char redaction = 'H';   // hides the rectangle
  signed char text = 'T';        // text mode, on and off
};

// Which kind a press makes, from the keys held: the redaction's key, the arrow's key with Shift, then the
// rectangle's, the ellipse's, Shift alone for a straight line, else a freehand stroke. A key
// that one of the eight bindings names keeps only that meaning and picks no kind.
// `plain`: the kind of a drag with none of them held (a stroke, or the highlighter's).
MarkKind DecideMarkKind(const MarkKeys& marks, const KeyBindings& keys, const std::function<bool(int vk)>& down,
                        MarkKind plain = MarkKind::Freehand);

// Whether the pen is the highlighter after the key `code`: the first message of a press of a
// colour key chooses it with the highlight key held (Shift), and the opaque pen without.
bool DecideHighlighter(const MarkKeys& marks, const KeyBindings& keys, WPARAM code, bool highlighter,
                       const std::function<bool(int vk)>& down);

// Whether the eraser is on after the key `code`, given whether this message is the first of
// the key's press: the eraser's key (without Control) turns it on and off, and the first
// message of a colour key's press turns it off.
bool DecideEraser(const MarkKeys& marks, const KeyBindings& keys, WPARAM code, bool eraser, bool firstOfPress,
                  const std::function<bool(int vk)>& down);

// Whether text mode is on after the key `code` (no text being typed), given whether this
// message is the first of the key's press: the text key (without Control) turns it on and
// off, Escape turns it off. A key that one of the eight bindings names keeps only that meaning.
bool DecideTextMode(const MarkKeys& marks, const KeyBindings& keys, WPARAM code, bool textMode, bool firstOfPress,
                    const std::function<bool(int vk)>& down);

}  // namespace qv
