#include "overlay/KeyCommand.h"

#include <climits>

#include "hooklib/KeyboardHookCore.h"
#include "overlay/OverlayDlg.h"

namespace qv {

UINT UWM_KEYDOWN_MSG = 0;

void RegisterKeyDownMessage() {
  UWM_KEYDOWN_MSG = AfxGetPorts().windows.RegisterWindowMessage(kKeyDownMessageName);
}

namespace {
// The binding widened as a signed character: bytes of 0x80 and above never equal a key code.
bool Matches(signed char binding, WPARAM code) {
  return static_cast<WPARAM>(static_cast<std::intptr_t>(static_cast<int>(binding))) == code;
}
}  // namespace

KeyCommandResult DecideKeyCommand(const KeyBindings& keys, int width, COLORREF color, WPARAM code) {
  KeyCommandResult r{width, color, false, false};
  if (Matches(keys.clear, code)) r.clear = true;
  if (Matches(keys.narrower, code) && r.width > 0) --r.width;
  // The widest pen stays at the largest width instead of overflowing.
  if (Matches(keys.wider, code) && r.width < INT_MAX) ++r.width;
  if (Matches(keys.red, code)) r.color = kRed;
  if (Matches(keys.green, code)) r.color = kGreen;
  if (Matches(keys.blue, code)) r.color = kBlue;
  if (Matches(keys.yellow, code)) r.color = kYellow;
  if (Matches(keys.exit, code)) r.end = true;
  return r;
}

EditCommand DecideEditCommand(const EditKeys& edit, const KeyBindings& keys, WPARAM code,
                              bool control, bool shift) {
  for (signed char bound : {keys.clear, keys.narrower, keys.wider, keys.red, keys.green, keys.blue,
                            keys.yellow, keys.exit}) {
    if (Matches(bound, code)) return EditCommand::None;
  }
  if (!control) return EditCommand::None;
  if (shift) return Matches(edit.redo, code) ? EditCommand::Redo : EditCommand::None;
  if (Matches(edit.undo, code)) return EditCommand::Undo;
  if (Matches(edit.save, code)) return EditCommand::Save;
  if (Matches(edit.copy, code)) return EditCommand::Copy;
  return EditCommand::None;
}

namespace {
// A key held that picks a kind or the highlighter; one of the eight bindings never does.
bool Held(signed char key, const KeyBindings& keys, const std::function<bool(int vk)>& down) {
  if (key <= 0) return false;  // bytes of 0x80 and above, and 0, name no key
  for (signed char bound : {keys.clear, keys.narrower, keys.wider, keys.red, keys.green, keys.blue,
                            keys.yellow, keys.exit}) {
    if (bound == key) return false;
  }
  return down(key);
}
}  // namespace

MarkKind DecideMarkKind(const MarkKeys& marks, const KeyBindings& keys, const std::function<bool(int vk)>& down,
                        MarkKind plain) {
  if (Held(marks.redaction, keys, down)) return MarkKind::Redaction;
  const bool shift = down(static_cast<int>(VK_SHIFT));
  if (shift && Held(marks.arrow, keys, down)) return MarkKind::Arrow;
  if (Held(marks.rectangle, keys, down)) return MarkKind::Rectangle;
  if (Held(marks.ellipse, keys, down)) return MarkKind::Ellipse;
  return shift ? MarkKind::Line : plain;
}

namespace {
// A message of a colour key while it is down; its key-ups are not.
bool ColourPress(const KeyBindings& keys, WPARAM code, const std::function<bool(int vk)>& down) {
  const bool colour = Matches(keys.red, code) || Matches(keys.green, code) || Matches(keys.blue, code) ||
                      Matches(keys.yellow, code);
  return colour && code != 0 && code <= 0xFF && down(static_cast<int>(code));
}
}  // namespace

bool DecideHighlighter(const MarkKeys& marks, const KeyBindings& keys, WPARAM code, bool highlighter,
                       const std::function<bool(int vk)>& down) {
  if (!ColourPress(keys, code, down)) return highlighter;
  return Held(marks.highlight, keys, down);
}

bool DecideEraser(const MarkKeys& marks, const KeyBindings& keys, WPARAM code, bool eraser, bool firstOfPress,
                  const std::function<bool(int vk)>& down) {
  if (ColourPress(keys, code, down)) return false;
  const bool eraserKey = marks.eraser > 0 && Matches(marks.eraser, code) && Held(marks.eraser, keys, down);
  if (firstOfPress && eraserKey && !down(static_cast<int>(VK_CONTROL))) return !eraser;
  return eraser;
}

bool DecideTextMode(const MarkKeys& marks, const KeyBindings& keys, WPARAM code, bool textMode, bool firstOfPress,
                    const std::function<bool(int vk)>& down) {
  if (code == VK_ESCAPE) return false;
  const bool textKey = marks.text > 0 && Matches(marks.text, code) && Held(marks.text, keys, down);
  if (firstOfPress && textKey && !down(static_cast<int>(VK_CONTROL))) return !textMode;
  return textMode;
}

LRESULT COverlayDlg::OnKeyCommand(WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  const KeyBindings keys = Bindings();
  // While a text is typed, keys type: only the keys held with Control are commands.
  if (Typing()) {
    OnKeyWhileTyping(wParam, keys);
    return 0;
  }
  const KeyCommandResult r = DecideKeyCommand(keys, m_nPenWidth, m_crPenColor, wParam);
  // Clearing comes first in the order of the commands; it does not touch the pen.
  if (r.clear) ClearStrokes();
  m_nPenWidth = r.width;
  m_crPenColor = r.color;
  bool palette = false;
  for (const PaletteEntry& entry : m_palette) {
    if (Matches(entry.key, wParam)) {
      m_crPenColor = entry.color;
      palette = true;
    }
  }
  IWindows& windows = m_ports.windows;
  const auto down = [&](int vk) { return (windows.GetKeyState(vk) & 0x8000) != 0; };
  if (palette) {
    // A palette colour is the opaque pen, as R, G, B and Y alone are.
    if (wParam <= 0xFF && down(static_cast<int>(wParam))) m_bHighlighter = m_bEraser = FALSE;
  } else {
    m_bHighlighter = DecideHighlighter(m_markKeys, keys, wParam, m_bHighlighter != FALSE, down) ? TRUE : FALSE;
    // The key's first message since it went down: the hook posts some keys twice, and repeats.
    const bool firstOfPress =
        wParam != 0 && wParam <= 0xFF && down(static_cast<int>(wParam)) && !m_keysHeld.test(wParam);
    const BOOL wasEraser = m_bEraser;
    m_bEraser = DecideEraser(m_markKeys, keys, wParam, m_bEraser != FALSE, firstOfPress, down) ? TRUE : FALSE;
    const BOOL wasText = m_bTextMode;
    m_bTextMode = DecideTextMode(m_markKeys, keys, wParam, m_bTextMode != FALSE, firstOfPress, down) ? TRUE : FALSE;
    // The eraser and text mode exclude each other: the one turned on last holds.
    if (m_bTextMode && !wasText) m_bEraser = FALSE;
    if (m_bEraser && !wasEraser) m_bTextMode = FALSE;
  }
  if (r.end) {
    CopyOnExit();
    KeepLastDrawing();
    EndDialog(IDOK);
  }
  // A palette key, like a bound one, keeps only its own meaning.
  if (!palette) OnEditKey(wParam, keys);
  return 0;
}

}  // namespace qv
