// The editing keys: undo and redo of whole marks, saving and copying, and the note that says
// what a save or a copy did. The document of marks (marks/) does the work.
#include "overlay/OverlayDlg.h"

#include <algorithm>

namespace qv {

void COverlayDlg::Undo() { m_marks.Undo(); }

void COverlayDlg::Redo() {
  // A wipe brought back asks the whole desktop to repaint, as the wipe did.
  if (m_marks.RedoWipes()) m_ports.windows.RedrawWindow(nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
  m_marks.Redo();
}

KeyBindings COverlayDlg::Bindings() const {
  return KeyBindings{m_chClearKey, m_chNarrowerKey, m_chWiderKey, m_chRedKey,
                     m_chGreenKey, m_chBlueKey,     m_chYellowKey, m_chExitKey};
}

void COverlayDlg::OnEditKey(WPARAM code, const KeyBindings& keys) {
  if (code == 0 || code > 0xFF) return;
  IWindows& windows = m_ports.windows;
  auto down = [&](UINT vk) { return (windows.GetKeyState(static_cast<int>(vk)) & 0x8000) != 0; };
  // The hook posts for key-down, key-up and every auto-repeat, some keys twice: a command runs
  // at the first message of a press, and the key's release makes it ready again.
  if (!down(static_cast<UINT>(code))) {
    m_keysHeld.reset(code);
    return;
  }
  if (m_keysHeld.test(code)) return;
  m_keysHeld.set(code);
  switch (DecideEditCommand(m_editKeys, keys, code, down(VK_CONTROL), down(VK_SHIFT))) {
    case EditCommand::Undo: Undo(); break;
    case EditCommand::Redo: Redo(); break;
    case EditCommand::Save: SaveAnnotated(); break;
    case EditCommand::Copy:
      if (CopyAnnotated()) ShowNote("Copied to the clipboard");
      break;
    case EditCommand::None: break;
  }
}

BOOL COverlayDlg::CopyAnnotated() {
  IClipboard& clipboard = m_ports.clipboard;
  const BitmapHandle bitmap = m_marks.RenderAnnotated();
  if (bitmap == nullptr) return FALSE;
  if (!clipboard.OpenClipboard(m_hWnd)) {
    m_ports.gdi.DeleteBitmap(bitmap);
    return FALSE;
  }
  clipboard.EmptyClipboard();
  const BOOL taken = clipboard.SetClipboardBitmap(bitmap);
  clipboard.CloseClipboard();
  if (!taken) m_ports.gdi.DeleteBitmap(bitmap);
  return taken;
}

void COverlayDlg::SetRedaction(const std::string& style) {
  std::string lower;
  for (char c : style) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  m_marks.SetRedactionStyle(lower == "solid" ? RedactionStyle::Solid : RedactionStyle::Pixelate);
}

void COverlayDlg::SetUndoMemory(int megabytes) {
  m_marks.SetHistoryLimit(static_cast<std::size_t>(std::max(megabytes, 1)) << 20);
}

void COverlayDlg::KeepRedactedPicture() {
  IClipboard& clipboard = m_ports.clipboard;
  // Another program's copy since the start is left alone: it holds none of the hidden pixels.
  // A drawing taken up again put nothing on the clipboard: what is there is another's.
  if (Reopened() || !clipboard.IsBitmapAvailable()) return;
  const BitmapHandle bitmap = m_marks.CopyPicture();
  if (bitmap == nullptr) return;
  BOOL taken = FALSE;
  if (clipboard.OpenClipboard(m_hWnd)) {
    clipboard.EmptyClipboard();
    taken = clipboard.SetClipboardBitmap(bitmap);
    clipboard.CloseClipboard();
  }
  if (!taken) m_ports.gdi.DeleteBitmap(bitmap);
}

void COverlayDlg::CopyOnExit() {
  // A text still being typed is part of the picture, without its caret.
  EndText();
  if (!m_bCopyOnExit || m_bCopiedOnExit || m_marks.Picture() == nullptr) return;
  m_bCopiedOnExit = TRUE;
  CopyAnnotated();
}

void COverlayDlg::ShowNote(const std::string& text) {
  if (!m_strNote.empty()) HideNote();
  IGdi& gdi = m_ports.gdi;
  CClientDC dc(this);
  Point size{static_cast<int>(text.size()) * 8, 16};
  gdi.GetTextExtent(dc.m_hDC, text, &size);
  constexpr int kMargin = 12;
  m_strNote = text;
  m_rcNote = Rect{kMargin, kMargin, kMargin + size.x, kMargin + size.y};
  DrawNote(dc.m_hDC, Point{0, 0});
  m_ports.windows.SetTimer(m_hWnd, kNoteTimer, kNoteMs);
}

void COverlayDlg::HideNote() {
  m_ports.windows.KillTimer(m_hWnd, kNoteTimer);
  if (m_strNote.empty()) return;
  m_strNote.clear();
  m_marks.RepairRect(m_rcNote);
  m_rcNote = Rect{};
}

void COverlayDlg::DrawNote(DcHandle dc, Point offset) {
  IGdi& gdi = m_ports.gdi;
  // Black on yellow, legible over any picture.
  const int oldMode = gdi.SetBkMode(dc, OPAQUE);
  const COLORREF oldBk = gdi.SetBkColor(dc, Rgb(255, 255, 160));
  const COLORREF oldText = gdi.SetTextColor(dc, Rgb(0, 0, 0));
  gdi.TextOut(dc, m_rcNote.left + offset.x, m_rcNote.top + offset.y, m_strNote);
  gdi.SetTextColor(dc, oldText);
  gdi.SetBkColor(dc, oldBk);
  gdi.SetBkMode(dc, oldMode);
}

void COverlayDlg::OnTimer(UINT nIDEvent) {
  if (nIDEvent == kNoteTimer) HideNote();
  if (nIDEvent == kSaveTimer) OnSaveTimer();
}

}  // namespace qv
