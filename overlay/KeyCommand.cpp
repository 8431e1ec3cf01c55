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

LRESULT COverlayDlg::OnKeyCommand(WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  const KeyBindings keys{m_chClearKey, m_chNarrowerKey, m_chWiderKey, m_chRedKey,
                         m_chGreenKey, m_chBlueKey,     m_chYellowKey, m_chExitKey};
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
  if (r.end) {
    CopyOnExit();
    EndDialog(IDOK);
  }
  // A palette key, like a bound one, keeps only its own meaning.
  if (!palette) OnEditKey(wParam, keys);
  return 0;
}

}  // namespace qv
