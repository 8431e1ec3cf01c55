// Editing the annotation: undo and redo of whole strokes, repairing part of the screen from the
// picture and the strokes, and the editing keys.
#include <algorithm>
#include <iterator>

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
  // The stroke that was being drawn goes onto the annotated screen first, as finished.
  if (CommitStrokes()) step.ink = WipeInk();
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
    if (stroke->m_pInk != nullptr && !m_ink.empty()) stroke->m_pInk->Undo(m_ink, m_cxPicture);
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
    // Without the wipe's change the strokes go onto the annotated screen again one by one.
    if (step.ink != nullptr && !m_ink.empty()) step.ink->Undo(m_ink, m_cxPicture);
    step.ink.reset();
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
  CStroke& stroke = *step.strokes->front();
  const Rect changed = stroke.Bounds();
  if (stroke.m_pInk != nullptr && !m_ink.empty()) stroke.m_pInk->Redo(m_ink, m_cxPicture);
  m_strokes.push_back(std::move(step.strokes->front()));
  m_undo.push_back(CEditStep{});
  RepairRect(changed);
}

void COverlayDlg::RepairRect(Rect rect) {
  if (CommitStrokes() && ShowInk(rect)) return;
  DropInk(/*failed=*/!m_ink.empty() || m_bInkFailed);
  RepairFromStrokes(rect);
}

bool COverlayDlg::EnsureInk() {
  if (!m_ink.empty()) return true;
  if (m_bInkFailed || m_hPicture == nullptr || m_cxPicture <= 0 || m_cyPicture <= 0 ||
      m_cxPicture > CInkChange::kMaxSide || m_cyPicture > CInkChange::kMaxSide) {
    return false;
  }
  std::vector<COLORREF> pixels;
  {
    CClientDC dc(this);
    if (!m_ports.gdi.GetBitmapPixels(dc.m_hDC, m_hPicture, &pixels)) pixels.clear();
  }
  if (pixels.size() != static_cast<std::size_t>(m_cxPicture) * static_cast<std::size_t>(m_cyPicture)) {
    m_bInkFailed = TRUE;
    return false;
  }
  for (COLORREF& c : pixels) c &= 0x00FFFFFFu;
  m_ink = std::move(pixels);
  return true;
}

bool COverlayDlg::CommitStrokes() {
  if (!EnsureInk()) return false;
  // Only the newest strokes can be missing: each goes on as it is finished.
  auto first = m_strokes.end();
  while (first != m_strokes.begin()) {
    const auto& stroke = *std::prev(first);
    const bool drawing = m_bDrawing && stroke.get() == m_pCurStroke;
    if (stroke->m_pInk != nullptr && !drawing) break;
    --first;
  }
  for (auto it = first; it != m_strokes.end(); ++it) {
    if ((*it)->m_pInk != nullptr || (m_bDrawing && it->get() == m_pCurStroke)) continue;
    if (!PutOnInk(**it)) {
      DropInk(/*failed=*/true);
      return false;
    }
  }
  return true;
}

namespace {

// The pixels of a rectangle of the annotated screen, row after row.
std::vector<COLORREF> CopyOut(const std::vector<COLORREF>& screen, int screenCx, const Rect& r) {
  const int cx = r.right - r.left;
  std::vector<COLORREF> block(static_cast<std::size_t>(cx) * static_cast<std::size_t>(r.bottom - r.top));
  for (int y = r.top; y < r.bottom; ++y) {
    const auto from = screen.begin() + static_cast<std::ptrdiff_t>(y) * screenCx + r.left;
    std::copy(from, from + cx, block.begin() + static_cast<std::ptrdiff_t>(y - r.top) * cx);
  }
  return block;
}

}  // namespace

bool COverlayDlg::PutOnInk(CStroke& stroke) {
  const Rect rect = Intersect(stroke.Bounds(), Rect{0, 0, m_cxPicture, m_cyPicture});
  if (IsEmpty(rect)) {
    stroke.m_pInk = std::make_unique<CInkChange>();
    return true;
  }
  IGdi& gdi = m_ports.gdi;
  const int cx = rect.right - rect.left;
  const int cy = rect.bottom - rect.top;
  const bool whole = rect == Rect{0, 0, m_cxPicture, m_cyPicture};
  std::vector<COLORREF> block;
  if (!whole) block = CopyOut(m_ink, m_cxPicture, rect);
  const std::vector<COLORREF>& before = whole ? m_ink : block;
  std::vector<COLORREF> after;
  {
    // The stroke drawn as a repaint draws it, over what lies beneath it, then read back.
    CClientDC dc(this);
    CMemoryDC bufferDC(gdi, dc.m_hDC);
    if (bufferDC.m_hDC == nullptr) return false;
    const BitmapHandle buffer = gdi.CreateCompatibleBitmap(dc.m_hDC, cx, cy);
    if (buffer == nullptr) return false;
    bool read = gdi.SetBitmapPixels(dc.m_hDC, buffer, before) != FALSE;
    if (read) {
      CSelectBitmap select(gdi, bufferDC.m_hDC, buffer);
      stroke.DrawAt(gdi, bufferDC.m_hDC, Point{-rect.left, -rect.top}, &rect);
    }
    read = read && gdi.GetBitmapPixels(dc.m_hDC, buffer, &after) &&
           after.size() == before.size();
    gdi.DeleteBitmap(buffer);
    if (!read) return false;
  }
  auto change = std::make_unique<CInkChange>(
      CInkChange::Between(before.data(), after.data(), cx, cy, cx, Point{rect.left, rect.top}));
  change->Redo(m_ink, m_cxPicture);
  stroke.m_pInk = std::move(change);
  return true;
}

bool COverlayDlg::ShowInk(Rect rect) {
  rect = Intersect(rect, Rect{0, 0, m_cxPicture, m_cyPicture});
  if (IsEmpty(rect) || m_hPicture == nullptr) return true;
  IGdi& gdi = m_ports.gdi;
  const int cx = rect.right - rect.left;
  const int cy = rect.bottom - rect.top;
  CClientDC dc(this);
  CMemoryDC bufferDC(gdi, dc.m_hDC);
  if (bufferDC.m_hDC == nullptr) return false;
  const BitmapHandle buffer = gdi.CreateCompatibleBitmap(dc.m_hDC, cx, cy);
  if (buffer == nullptr) return false;
  const bool written =
      gdi.SetBitmapPixels(dc.m_hDC, buffer, rect == Rect{0, 0, m_cxPicture, m_cyPicture}
                                                ? m_ink
                                                : CopyOut(m_ink, m_cxPicture, rect)) != FALSE;
  if (written) {
    CSelectBitmap select(gdi, bufferDC.m_hDC, buffer);
    const Point offset{-rect.left, -rect.top};
    // The stroke being drawn is not on the annotated screen yet: it lies over it.
    for (auto it = m_strokes.rbegin(); it != m_strokes.rend() && (*it)->m_pInk == nullptr; ++it) {
      if (Overlaps((*it)->Bounds(), rect)) (*it)->DrawAt(gdi, bufferDC.m_hDC, offset, &rect);
    }
    if (!m_strNote.empty() && Overlaps(m_rcNote, rect)) DrawNote(bufferDC.m_hDC, offset);
    gdi.BitBlt(dc.m_hDC, rect.left, rect.top, cx, cy, bufferDC.m_hDC, 0, 0, SRCCOPY);
  }
  gdi.DeleteBitmap(buffer);
  return written;
}

std::unique_ptr<CInkChange> COverlayDlg::WipeInk() {
  std::vector<COLORREF> picture;
  {
    CClientDC dc(this);
    if (!m_ports.gdi.GetBitmapPixels(dc.m_hDC, m_hPicture, &picture)) picture.clear();
  }
  if (picture.size() != m_ink.size()) {
    DropInk(/*failed=*/true);
    return nullptr;
  }
  for (COLORREF& c : picture) c &= 0x00FFFFFFu;
  auto change = std::make_unique<CInkChange>(CInkChange::Between(
      m_ink.data(), picture.data(), m_cxPicture, m_cyPicture, m_cxPicture, Point{0, 0}));
  m_ink.swap(picture);
  return change;
}

void COverlayDlg::DropInk(bool failed) {
  m_ink.clear();
  m_ink.shrink_to_fit();
  m_bInkFailed = failed ? TRUE : FALSE;
  auto forget = [](CEditStep& step) {
    step.ink.reset();
    if (step.strokes) {
      for (auto& stroke : *step.strokes) stroke->m_pInk.reset();
    }
  };
  for (auto& stroke : m_strokes) stroke->m_pInk.reset();
  for (CEditStep& step : m_undo) forget(step);
  for (CEditStep& step : m_redo) forget(step);
}

std::size_t COverlayDlg::InkBytes() const {
  std::size_t bytes = m_ink.capacity() * sizeof(COLORREF);
  auto count = [&](const CEditStep& step) {
    if (step.ink) bytes += step.ink->Bytes();
    if (step.strokes) {
      for (const auto& stroke : *step.strokes) bytes += stroke->m_pInk ? stroke->m_pInk->Bytes() : 0;
    }
  };
  for (const auto& stroke : m_strokes) bytes += stroke->m_pInk ? stroke->m_pInk->Bytes() : 0;
  for (const CEditStep& step : m_undo) count(step);
  for (const CEditStep& step : m_redo) count(step);
  return bytes;
}

void COverlayDlg::RepairFromStrokes(Rect rect) {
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
