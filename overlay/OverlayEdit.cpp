// Editing the annotation: undo and redo of whole strokes, the annotated screen they work on (the
// picture with the strokes, and the pixels each step changed), and the editing keys.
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

void COverlayDlg::WipeStrokes(bool clearRedo, std::vector<COLORREF> picture) {
  // Forget the stroke in progress first: a drag under way must record nothing more.
  m_pCurStroke = nullptr;
  // A wipe of nothing (the clear key's later messages) is no step of its own.
  if (m_strokes.empty()) return;
  CEditStep step;
  step.kind = CEditStep::Kind::Wipe;
  // The stroke that was being drawn goes onto the annotated screen first, as finished.
  if (CommitStrokes()) {
    std::vector<const CInkChange*> newestFirst;
    newestFirst.reserve(m_strokes.size());
    std::size_t pixels = 0;
    for (auto it = m_strokes.rbegin(); it != m_strokes.rend(); ++it) {
      newestFirst.push_back((*it)->m_pInk.get());
      pixels += newestFirst.back()->Pixels();
    }
    // Each stroke gives back the pixels it changed, newest first, which leaves the picture. When
    // they are many, the picture read whole in one go is quicker, and the annotated screen as it
    // was becomes the wipe's undo at no cost; only one such screen is kept at a time.
    const bool whole = picture.size() == m_ink.size() ||
                       (pixels > m_ink.size() / kWholeScreenShare && ReadPicture(&picture));
    if (whole) {
      for (CEditStep& other : m_undo) other.screen = {};
      for (CEditStep& other : m_redo) other.screen = {};
      step.screen = std::move(m_ink);
      m_ink = std::move(picture);
    } else {
      CInkChange::UndoAll(newestFirst, m_ink, m_cxPicture, BandRows());
    }
  }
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
  const CStroke* undone = nullptr;
  bool unwiped = false;
  if (step.kind == CEditStep::Kind::Draw) {
    if (m_strokes.empty()) return;
    std::unique_ptr<CStroke> stroke = std::move(m_strokes.back());
    undone = stroke.get();
    m_strokes.pop_back();
    // Undone in the middle of its drag: the rest of the drag records nothing.
    if (m_pCurStroke == stroke.get()) m_pCurStroke = nullptr;
    changed = stroke->Bounds();
    if (stroke->m_pInk != nullptr && !m_ink.empty()) stroke->m_pInk->Undo(m_ink, m_cxPicture);
    step.strokes = std::make_unique<CStrokeList>();
    step.strokes->push_back(std::move(stroke));
  } else {
    // Strokes drawn after the wipe were undone first, so the list is empty here, and the
    // annotated screen is the picture: the screen kept from before the wipe comes back, or else
    // each stroke's pixels go back onto it, oldest first. Strokes without a record (the
    // annotated screen was made again since) are put on anew.
    std::size_t recorded = 0;
    if (step.strokes) {
      for (auto& stroke : *step.strokes) {
        changed = Union(changed, stroke->Bounds());
        recorded += stroke->m_pInk != nullptr;
        m_strokes.push_back(std::move(stroke));
      }
    }
    step.strokes.reset();
    if (!m_ink.empty() && step.screen.size() == m_ink.size()) {
      // The annotated screen from before the wipe; the picture's goes with the step, for its redo.
      m_ink.swap(step.screen);
    } else if (!m_ink.empty() && recorded == m_strokes.size()) {
      std::vector<const CInkChange*> oldestFirst;
      oldestFirst.reserve(m_strokes.size());
      for (const auto& stroke : m_strokes) oldestFirst.push_back(stroke->m_pInk.get());
      CInkChange::RedoAll(oldestFirst, m_ink, m_cxPicture, BandRows());
      unwiped = true;
    } else if (recorded != 0) {
      // Records of only some strokes cannot rebuild the screen.
      DropInk(/*failed=*/true);
    }
  }
  m_redo.push_back(std::move(step));
  // The stroke is kept by the redo step.
  if (undone != nullptr) {
    RepairStroke(*undone);
  } else if (unwiped && ShowInk(InkBands())) {
    // The screen showed the picture: only the pixels the strokes changed come back.
  } else {
    RepairRect(changed);
  }
}

void COverlayDlg::Redo() {
  if (m_redo.empty()) return;
  CEditStep step = std::move(m_redo.back());
  m_redo.pop_back();
  if (step.kind == CEditStep::Kind::Wipe) {
    m_ports.windows.RedrawWindow(nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    WipeStrokes(/*clearRedo=*/false, std::move(step.screen));
    return;
  }
  if (!step.strokes || step.strokes->empty()) return;
  CStroke& stroke = *step.strokes->front();
  if (stroke.m_pInk != nullptr && !m_ink.empty()) stroke.m_pInk->Redo(m_ink, m_cxPicture);
  m_strokes.push_back(std::move(step.strokes->front()));
  m_undo.push_back(CEditStep{});
  RepairStroke(stroke);
}

void COverlayDlg::RepairRect(Rect rect) {
  if (CommitStrokes() && ShowInk(PlainBands(rect))) return;
  DropInk(/*failed=*/!m_ink.empty() || m_bInkFailed);
  RepairFromStrokes(rect);
}

void COverlayDlg::RepairStroke(const CStroke& stroke) {
  if (CommitStrokes() && ShowInk(StrokeBands(stroke))) return;
  DropInk(/*failed=*/!m_ink.empty() || m_bInkFailed);
  RepairFromStrokes(stroke.Bounds());
}

bool COverlayDlg::EnsureInk() {
  if (!m_ink.empty()) return true;
  if (m_bInkFailed || m_hPicture == nullptr || m_cxPicture <= 0 || m_cyPicture <= 0 ||
      m_cxPicture > CInkChange::kMaxSide || m_cyPicture > CInkChange::kMaxSide) {
    return false;
  }
  std::vector<COLORREF> pixels;
  if (!ReadPicture(&pixels)) {
    m_bInkFailed = TRUE;
    return false;
  }
  m_ink = std::move(pixels);
  return true;
}

bool COverlayDlg::ReadPicture(std::vector<COLORREF>* pixels) {
  {
    CClientDC dc(this);
    if (!m_ports.gdi.GetBitmapPixels(dc.m_hDC, m_hPicture, pixels)) pixels->clear();
  }
  if (pixels->size() != static_cast<std::size_t>(m_cxPicture) * static_cast<std::size_t>(m_cyPicture)) {
    pixels->clear();
    return false;
  }
  for (COLORREF& c : *pixels) c &= 0x00FFFFFFu;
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

int COverlayDlg::BandRows() const {
  // About 256 KB of pixels a band, which the processor's cache holds while the band is worked on.
  return std::clamp(65536 / std::max(1, m_cxPicture), 8, 256);
}

std::vector<Rect> COverlayDlg::PlainBands(Rect rect) const {
  rect = Intersect(rect, Rect{0, 0, m_cxPicture, m_cyPicture});
  std::vector<Rect> bands;
  if (IsEmpty(rect)) return bands;
  for (int top = rect.top; top < rect.bottom; top += BandRows()) {
    bands.push_back(Rect{rect.left, top, rect.right, std::min(rect.bottom, top + BandRows())});
  }
  return bands;
}

std::vector<Rect> COverlayDlg::StrokeBands(const CStroke& stroke) const {
  return stroke.Bands(Intersect(stroke.Bounds(), Rect{0, 0, m_cxPicture, m_cyPicture}), BandRows());
}

std::vector<Rect> COverlayDlg::InkBands() const {
  std::vector<const CInkChange*> changes;
  changes.reserve(m_strokes.size());
  for (const auto& stroke : m_strokes) {
    if (stroke->m_pInk != nullptr) changes.push_back(stroke->m_pInk.get());
  }
  return CInkChange::Bands(changes, BandRows());
}

namespace {

// A buffer bitmap for bands of the annotated screen, and the pixels that go into it: each band
// is worked on in the buffer's top left corner.
struct CBandBuffer {
  CBandBuffer(IGdi& gdi, DcHandle dc, const std::vector<Rect>& bands) : m_gdi(gdi) {
    for (const Rect& r : bands) {
      cx = std::max(cx, r.right - r.left);
      cy = std::max(cy, r.bottom - r.top);
    }
    if (cx > 0 && cy > 0) bitmap = gdi.CreateCompatibleBitmap(dc, cx, cy);
    pixels.resize(static_cast<std::size_t>(cx) * static_cast<std::size_t>(cy));
  }
  ~CBandBuffer() {
    if (bitmap != nullptr) m_gdi.DeleteBitmap(bitmap);
  }
  CBandBuffer(const CBandBuffer&) = delete;
  CBandBuffer& operator=(const CBandBuffer&) = delete;
  void Load(const std::vector<COLORREF>& screen, int screenCx, const Rect& r) {
    const int w = r.right - r.left;
    for (int y = r.top; y < r.bottom; ++y) {
      const auto from = screen.begin() + static_cast<std::ptrdiff_t>(y) * screenCx + r.left;
      std::copy(from, from + w, pixels.begin() + static_cast<std::ptrdiff_t>(y - r.top) * cx);
    }
  }
  IGdi& m_gdi;
  int cx = 0;
  int cy = 0;
  BitmapHandle bitmap = nullptr;
  std::vector<COLORREF> pixels;
};

}  // namespace

bool COverlayDlg::PutOnInk(CStroke& stroke) {
  const std::vector<Rect> bands = StrokeBands(stroke);
  auto change = std::make_unique<CInkChange>();
  if (!bands.empty()) {
    IGdi& gdi = m_ports.gdi;
    CClientDC dc(this);
    CMemoryDC bufferDC(gdi, dc.m_hDC);
    if (bufferDC.m_hDC == nullptr) return false;
    CBandBuffer buffer(gdi, dc.m_hDC, bands);
    if (buffer.bitmap == nullptr) return false;
    std::vector<COLORREF> after;
    for (const Rect& r : bands) {
      // The stroke drawn as a repaint draws it, over what lies beneath it, then read back.
      buffer.Load(m_ink, m_cxPicture, r);
      if (!gdi.SetBitmapPixels(dc.m_hDC, buffer.bitmap, buffer.pixels)) return false;
      {
        CSelectBitmap select(gdi, bufferDC.m_hDC, buffer.bitmap);
        stroke.DrawAt(gdi, bufferDC.m_hDC, Point{-r.left, -r.top}, &r);
      }
      if (!gdi.GetBitmapPixels(dc.m_hDC, buffer.bitmap, &after) || after.size() != buffer.pixels.size()) {
        return false;
      }
      const CInkChange band = CInkChange::Between(buffer.pixels.data(), after.data(), r.right - r.left,
                                                  r.bottom - r.top, buffer.cx, Point{r.left, r.top});
      band.Redo(m_ink, m_cxPicture);
      change->Append(band);
    }
  }
  change->Compact();
  stroke.m_pInk = std::move(change);
  return true;
}

bool COverlayDlg::ShowInk(const std::vector<Rect>& bands) {
  if (bands.empty() || m_hPicture == nullptr) return true;
  IGdi& gdi = m_ports.gdi;
  CClientDC dc(this);
  CMemoryDC bufferDC(gdi, dc.m_hDC);
  if (bufferDC.m_hDC == nullptr) return false;
  CBandBuffer buffer(gdi, dc.m_hDC, bands);
  if (buffer.bitmap == nullptr) return false;
  for (const Rect& r : bands) {
    buffer.Load(m_ink, m_cxPicture, r);
    if (!gdi.SetBitmapPixels(dc.m_hDC, buffer.bitmap, buffer.pixels)) return false;
    CSelectBitmap select(gdi, bufferDC.m_hDC, buffer.bitmap);
    const Point offset{-r.left, -r.top};
    // The stroke being drawn is not on the annotated screen yet: it lies over it.
    for (auto it = m_strokes.rbegin(); it != m_strokes.rend() && (*it)->m_pInk == nullptr; ++it) {
      if (Overlaps((*it)->Bounds(), r)) (*it)->DrawAt(gdi, bufferDC.m_hDC, offset, &r);
    }
    if (!m_strNote.empty() && Overlaps(m_rcNote, r)) DrawNote(bufferDC.m_hDC, offset);
    gdi.BitBlt(dc.m_hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, bufferDC.m_hDC, 0, 0, SRCCOPY);
  }
  return true;
}

void COverlayDlg::DropInk(bool failed) {
  m_ink.clear();
  m_ink.shrink_to_fit();
  m_bInkFailed = failed ? TRUE : FALSE;
  auto forget = [](CEditStep& step) {
    step.screen = {};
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
    bytes += step.screen.capacity() * sizeof(COLORREF);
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
  if (nIDEvent == kSaveTimer) OnSaveTimer();
}

}  // namespace qv
