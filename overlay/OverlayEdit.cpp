// Editing the annotation: undo and redo of whole strokes, repairing part of the screen from the
// picture and the strokes, and the editing keys.
#include <algorithm>

#include "overlay/OverlayDlg.h"

namespace qv {

namespace {

bool IsEmpty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

bool Overlaps(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

Rect Intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

Rect Union(const Rect& a, const Rect& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

}  // namespace

void COverlayDlg::WipeStrokes(bool clearRedo) {
  // Forget the stroke in progress first: a drag under way must record nothing more.
  m_pCurStroke = nullptr;
  // A wipe of nothing (the clear key's later messages) is no step of its own.
  if (m_strokes.empty()) return;
  CEditStep step;
  step.kind = CEditStep::Kind::Wipe;
  step.strokes = std::make_unique<CStrokeList>();
  for (auto& stroke : m_strokes) step.strokes->push_back(std::move(stroke));
  m_strokes.clear();
  m_undo.push_back(std::move(step));
  if (clearRedo) m_redo.clear();
}

void COverlayDlg::Undo() {
  if (m_undo.empty()) return;
  CEditStep step = std::move(m_undo.back());
  m_undo.pop_back();
  Rect changed;
  if (step.kind == CEditStep::Kind::Draw) {
    if (m_strokes.empty()) return;
    std::unique_ptr<CStroke> stroke = std::move(m_strokes.back());
    m_strokes.pop_back();
    // Undone in the middle of its drag: the rest of the drag records nothing.
    if (m_pCurStroke == stroke.get()) m_pCurStroke = nullptr;
    changed = stroke->Bounds();
    step.strokes = std::make_unique<CStrokeList>();
    step.strokes->push_back(std::move(stroke));
  } else {
    // Strokes drawn after the wipe were undone first, so the list is empty here.
    if (step.strokes) {
      for (auto& stroke : *step.strokes) {
        changed = Union(changed, stroke->Bounds());
        m_strokes.push_back(std::move(stroke));
      }
    }
    step.strokes.reset();
  }
  m_redo.push_back(std::move(step));
  RepairRect(changed);
}

void COverlayDlg::Redo() {
  if (m_redo.empty()) return;
  CEditStep step = std::move(m_redo.back());
  m_redo.pop_back();
  if (step.kind == CEditStep::Kind::Wipe) {
    m_ports.windows.RedrawWindow(nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    WipeStrokes(/*clearRedo=*/false);
    return;
  }
  if (!step.strokes || step.strokes->empty()) return;
  const Rect changed = step.strokes->front()->Bounds();
  m_strokes.push_back(std::move(step.strokes->front()));
  m_undo.push_back(CEditStep{});
  RepairRect(changed);
}

void COverlayDlg::RepairRect(Rect rect) {
  rect = Intersect(rect, Rect{0, 0, m_cxPicture, m_cyPicture});
  if (IsEmpty(rect) || m_hPicture == nullptr) return;
  IGdi& gdi = m_ports.gdi;
  const int cx = rect.right - rect.left;
  const int cy = rect.bottom - rect.top;
  CClientDC dc(this);
  CMemoryDC bufferDC(gdi, dc.m_hDC);
  CMemoryDC pictureDC(gdi, dc.m_hDC);
  if (bufferDC.m_hDC == nullptr || pictureDC.m_hDC == nullptr) return;
  const BitmapHandle buffer = gdi.CreateCompatibleBitmap(dc.m_hDC, cx, cy);
  if (buffer == nullptr) return;
  {
    CSelectBitmap selectBuffer(gdi, bufferDC.m_hDC, buffer);
    CSelectBitmap selectPicture(gdi, pictureDC.m_hDC, m_hPicture);
    gdi.BitBlt(bufferDC.m_hDC, 0, 0, cx, cy, pictureDC.m_hDC, rect.left, rect.top, SRCCOPY);
    // Strokes as a repaint draws them, oldest first; those away from the rectangle are skipped.
    const Point offset{-rect.left, -rect.top};
    for (const auto& stroke : m_strokes) {
      if (Overlaps(stroke->Bounds(), rect)) stroke->DrawAt(gdi, bufferDC.m_hDC, offset, &rect);
    }
    if (!m_strNote.empty() && Overlaps(m_rcNote, rect)) DrawNote(bufferDC.m_hDC, offset);
    gdi.BitBlt(dc.m_hDC, rect.left, rect.top, cx, cy, bufferDC.m_hDC, 0, 0, SRCCOPY);
  }
  gdi.DeleteBitmap(buffer);
}

BitmapHandle COverlayDlg::RenderAnnotated() {
  if (m_hPicture == nullptr) return nullptr;
  IGdi& gdi = m_ports.gdi;
  CClientDC dc(this);
  CMemoryDC bufferDC(gdi, dc.m_hDC);
  CMemoryDC pictureDC(gdi, dc.m_hDC);
  if (bufferDC.m_hDC == nullptr || pictureDC.m_hDC == nullptr) return nullptr;
  const BitmapHandle bitmap = gdi.CreateCompatibleBitmap(dc.m_hDC, m_cxPicture, m_cyPicture);
  if (bitmap == nullptr) return nullptr;
  CSelectBitmap selectBuffer(gdi, bufferDC.m_hDC, bitmap);
  CSelectBitmap selectPicture(gdi, pictureDC.m_hDC, m_hPicture);
  gdi.BitBlt(bufferDC.m_hDC, 0, 0, m_cxPicture, m_cyPicture, pictureDC.m_hDC, 0, 0, SRCCOPY);
  for (const auto& stroke : m_strokes) stroke->Draw(gdi, bufferDC.m_hDC);
  return bitmap;  // deselected as the scope ends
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
  const BitmapHandle bitmap = RenderAnnotated();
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

void COverlayDlg::CopyOnExit() {
  if (!m_bCopyOnExit || m_bCopiedOnExit || m_hPicture == nullptr) return;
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
  RepairRect(m_rcNote);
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
}

}  // namespace qv
