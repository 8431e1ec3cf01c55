#include "marks/MarkDocument.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "marks/SvgWriter.h"

namespace qv {

namespace {

// Gives the pixels' memory back: `pixels = {}` would only empty them.
void Free(std::vector<COLORREF>& pixels) { std::vector<COLORREF>().swap(pixels); }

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

CMarkDocument::CMarkDocument(CWnd& view, IGdi& gdi) : m_view(view), m_gdi(gdi) {}

CMarkDocument::~CMarkDocument() {
  m_pCurrent = nullptr;
  m_marks.clear();
  DropPicture();
}

void CMarkDocument::SetPicture(BitmapHandle picture, int cx, int cy) {
  DropPicture();
  m_hPicture = picture;
  m_cxPicture = cx;
  m_cyPicture = cy;
}

void CMarkDocument::DropPicture() {
  // The annotated screen was made from this picture.
  DropInk(/*failed=*/false);
  if (m_hPicture != nullptr) m_gdi.DeleteBitmap(m_hPicture);
  m_hPicture = nullptr;
  m_cxPicture = m_cyPicture = 0;
}

CMark& CMarkDocument::Begin(std::unique_ptr<CMark> mark) {
  m_marks.push_back(std::move(mark));
  m_pCurrent = m_marks.back().get();
  m_bOpen = true;
  m_undo.push_back(CEditStep{});
  m_redo.clear();
  return *m_pCurrent;
}

void CMarkDocument::Discard() {
  if (!m_bOpen || m_pCurrent == nullptr) return;
  const Rect bounds = m_pCurrent->Bounds();
  m_pCurrent = nullptr;
  m_bOpen = false;
  m_marks.pop_back();
  m_undo.pop_back();
  RepairRect(bounds);
}

CMarkDocument::Finished CMarkDocument::Finish() {
  const bool had = m_bOpen && m_pCurrent != nullptr;
  m_bOpen = false;
  if (!had) return Finished::Mark;
  if (m_pCurrent->Kind() != MarkKind::Redaction) {
    CommitMarks();
    Trim();
    return Finished::Mark;
  }
  // The frame goes, with its step; the rectangle it framed, its outline included, is redacted.
  const std::vector<Point> corners = m_pCurrent->m_points;
  const Rect frame = m_pCurrent->Bounds();
  m_pCurrent = nullptr;
  m_marks.pop_back();
  m_undo.pop_back();
  CEditStep step;
  step.kind = CEditStep::Kind::Redact;
  if (corners.size() >= 2) {
    const Point& a = corners.front();
    const Point& b = corners.back();
    step.rect = Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
  }
  step.rect = Intersect(step.rect, Rect{0, 0, m_cxPicture, m_cyPicture});
  const bool redacted = !IsEmpty(step.rect) && Redact(step);
  RepairRect(frame);
  if (!redacted) return IsEmpty(step.rect) ? Finished::Mark : Finished::RedactionFailed;
  m_undo.push_back(std::move(step));
  Trim();
  return Finished::Redacted;
}

bool CMarkDocument::ChangePicture(const Rect& rect, const std::function<void(std::vector<COLORREF>&)>& change) {
  std::vector<COLORREF> picture;
  if (m_hPicture == nullptr || !ReadPicture(&picture)) return false;
  change(picture);
  {
    CClientDC dc(&m_view);
    if (!m_gdi.SetBitmapPixels(dc.m_hDC, m_hPicture, picture)) return false;
  }
  if (!CommitMarks()) {
    DropInk(/*failed=*/false);  // made afresh from the new picture when next needed
    return true;
  }
  const std::vector<std::size_t> above = Above(0, rect);
  std::vector<const CInkChange*> newestFirst;
  for (auto it = above.rbegin(); it != above.rend(); ++it) newestFirst.push_back(m_marks[*it]->m_pInk.get());
  // The records were made over the picture as it was.
  CInkChange::UndoAll(newestFirst, m_ink, m_cxPicture, BandRows(), m_base.data());
  for (std::size_t i : above) m_marks[i]->m_pInk.reset();
  // No mark outside those lies in the rectangle: there the annotated screen is the picture.
  for (int y = rect.top; y < rect.bottom; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(m_cxPicture);
    std::copy(picture.begin() + static_cast<std::ptrdiff_t>(row + rect.left),
              picture.begin() + static_cast<std::ptrdiff_t>(row + rect.right),
              m_ink.begin() + static_cast<std::ptrdiff_t>(row + rect.left));
  }
  m_base = std::move(picture);
  for (std::size_t i : above) {
    if (!PutOnInk(*m_marks[i])) {
      DropInk(/*failed=*/true);
      break;
    }
  }
  return true;
}

bool CMarkDocument::Redact(CEditStep& step) {
  const Rect r = step.rect;
  return ChangePicture(r, [&](std::vector<COLORREF>& picture) {
    step.original.clear();
    step.original.reserve(static_cast<std::size_t>(r.right - r.left) * static_cast<std::size_t>(r.bottom - r.top));
    for (int y = r.top; y < r.bottom; ++y) {
      const auto row = picture.begin() + static_cast<std::ptrdiff_t>(y) * m_cxPicture;
      step.original.insert(step.original.end(), row + r.left, row + r.right);
    }
    m_historyEstimate += step.original.capacity() * sizeof(COLORREF);
    RedactPixels(picture, m_cxPicture, r, m_redactionStyle);
  });
}

bool CMarkDocument::Unredact(CEditStep& step) {
  const Rect r = step.rect;
  const std::size_t w = static_cast<std::size_t>(r.right - r.left);
  if (step.original.size() != w * static_cast<std::size_t>(r.bottom - r.top)) return false;
  const bool done = ChangePicture(r, [&](std::vector<COLORREF>& picture) {
    for (int y = r.top; y < r.bottom; ++y) {
      std::copy_n(step.original.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y - r.top) * w), w,
                  picture.begin() + static_cast<std::ptrdiff_t>(y) * m_cxPicture + r.left);
    }
  });
  if (done) Free(step.original);
  return done;
}

void CMarkDocument::Add(std::unique_ptr<CMark> mark) {
  m_marks.push_back(std::move(mark));
  m_undo.push_back(CEditStep{});
  m_redo.clear();
  Trim();
}

void CMarkDocument::DeleteAll() {
  // Forget the mark in progress first: a drag under way must not reach a deleted mark.
  m_pCurrent = nullptr;
  m_bOpen = false;
  while (!m_marks.empty()) m_marks.pop_front();
  m_undo.clear();
  m_redo.clear();
  DropInk(/*failed=*/false);
}

void CMarkDocument::Wipe(bool clearRedo) {
  // Forget the mark in progress first: a drag under way must record nothing more; it goes onto
  // the annotated screen as finished.
  m_pCurrent = nullptr;
  m_bOpen = false;
  // A wipe of nothing (the clear key's later messages) is no step of its own.
  if (m_marks.empty()) return;
  CEditStep step;
  step.kind = CEditStep::Kind::Wipe;
  if (CommitMarks()) {
    std::vector<const CInkChange*> newestFirst;
    newestFirst.reserve(m_marks.size());
    std::size_t pixels = 0;
    for (auto it = m_marks.rbegin(); it != m_marks.rend(); ++it) {
      newestFirst.push_back((*it)->m_pInk.get());
      pixels += newestFirst.back()->Pixels();
    }
    // Each mark gives back the pixels it changed, newest first, which leaves the picture. When
    // they are many, the picture read whole in one go is quicker, and the annotated screen as it
    // was becomes the wipe's undo at no cost; only one such screen is kept at a time.
    if (pixels > m_ink.size() / kWholeScreenShare) {
      for (CEditStep& other : m_undo) FreeScreen(other);
      for (CEditStep& other : m_redo) FreeScreen(other);
      step.screen = std::move(m_ink);
      m_ink = m_base;
      step.touched = m_touched;
      m_historyEstimate += ScreenBytes(step);
    } else {
      CInkChange::UndoAll(newestFirst, m_ink, m_cxPicture, BandRows(), m_base.data());
    }
  }
  // No mark is on the annotated screen now: it is the picture. A screen the wipe's undo brings
  // back sets the bits of its marks again.
  std::fill(m_touched.begin(), m_touched.end(), 0);
  step.marks = std::make_unique<CMarkList>();
  for (auto& mark : m_marks) step.marks->push_back(std::move(mark));
  m_marks.clear();
  m_undo.push_back(std::move(step));
  if (clearRedo) m_redo.clear();
  Trim();
}

void CMarkDocument::Undo() {
  if (m_undo.empty()) return;
  CEditStep step = std::move(m_undo.back());
  m_undo.pop_back();
  Rect changed;
  const CMark* undone = nullptr;
  bool unwiped = false;
  if (step.kind == CEditStep::Kind::Redact) {
    // Brought back on the screen only: the step keeps the old pixels while the overlay is open.
    if (!Unredact(step)) {
      m_undo.push_back(std::move(step));
      return;
    }
    const Rect r = step.rect;
    m_redo.push_back(std::move(step));
    RepairRect(r);
    return;
  }
  if (step.kind == CEditStep::Kind::Erase) {
    if (!step.marks || step.marks->empty() || step.index > m_marks.size()) return;
    const Rect bounds = step.marks->front()->Bounds();
    PutBack(std::move(step.marks->front()), step.index);
    step.marks.reset();
    m_redo.push_back(std::move(step));
    RepairRect(bounds);
    return;
  }
  if (step.kind == CEditStep::Kind::Draw) {
    if (m_marks.empty()) return;
    std::unique_ptr<CMark> mark = std::move(m_marks.back());
    undone = mark.get();
    m_marks.pop_back();
    // Undone in the middle of its drag: the rest of the drag records nothing.
    if (m_pCurrent == mark.get()) {
      m_pCurrent = nullptr;
      m_bOpen = false;
    }
    changed = mark->Bounds();
    if (mark->m_pInk != nullptr && !m_ink.empty()) mark->m_pInk->Undo(m_ink, m_cxPicture, m_base.data());
    step.marks = std::make_unique<CMarkList>();
    step.marks->push_back(std::move(mark));
  } else {
    // Marks drawn after the wipe were undone first, so the list is empty here, and the
    // annotated screen is the picture: the screen kept from before the wipe comes back, or else
    // each mark's pixels go back onto it, oldest first. Marks without a record (the annotated
    // screen was made again since) are put on anew.
    std::size_t recorded = 0;
    if (step.marks) {
      for (auto& mark : *step.marks) {
        changed = Union(changed, mark->Bounds());
        recorded += mark->m_pInk != nullptr;
        m_marks.push_back(std::move(mark));
      }
    }
    step.marks.reset();
    if (!m_ink.empty() && step.screen.size() == m_ink.size()) {
      // The annotated screen from before the wipe; its redo copies the picture's pixels again.
      m_ink = std::move(step.screen);
      if (step.touched.size() == m_touched.size()) {
        m_touched.swap(step.touched);
      } else {
        for (const auto& mark : m_marks) {
          if (mark->m_pInk != nullptr) mark->m_pInk->Touch(m_touched, m_cxPicture);
        }
      }
      FreeScreen(step);
    } else if (!m_ink.empty() && recorded == m_marks.size()) {
      std::vector<const CInkChange*> oldestFirst;
      oldestFirst.reserve(m_marks.size());
      for (const auto& mark : m_marks) oldestFirst.push_back(mark->m_pInk.get());
      CInkChange::RedoAll(oldestFirst, m_ink, m_cxPicture, BandRows());
      for (const CInkChange* change : oldestFirst) change->Touch(m_touched, m_cxPicture);
      unwiped = true;
    } else if (recorded != 0) {
      // Records of only some marks cannot rebuild the screen.
      DropInk(/*failed=*/true);
    }
  }
  m_redo.push_back(std::move(step));
  // The mark is kept by the redo step.
  if (undone != nullptr) {
    RepairMark(*undone);
  } else if (unwiped && ShowInk(InkBands())) {
    // The screen showed the picture: only the pixels the marks changed come back.
  } else {
    RepairRect(changed);
  }
}

bool CMarkDocument::RedoWipes() const {
  return !m_redo.empty() && m_redo.back().kind == CEditStep::Kind::Wipe;
}

void CMarkDocument::Redo() {
  if (m_redo.empty()) return;
  CEditStep step = std::move(m_redo.back());
  m_redo.pop_back();
  if (step.kind == CEditStep::Kind::Wipe) {
    Wipe(/*clearRedo=*/false);
    return;
  }
  if (step.kind == CEditStep::Kind::Redact) {
    if (!Redact(step)) {
      m_redo.push_back(std::move(step));
      return;
    }
    const Rect r = step.rect;
    m_undo.push_back(std::move(step));
    RepairRect(r);
    Trim();
    return;
  }
  if (step.kind == CEditStep::Kind::Erase) {
    if (step.index >= m_marks.size()) return;
    const Rect bounds = m_marks[step.index]->Bounds();
    step.marks = std::make_unique<CMarkList>();
    step.marks->push_back(TakeOut(step.index));
    m_undo.push_back(std::move(step));
    RepairRect(bounds);
    Trim();
    return;
  }
  if (!step.marks || step.marks->empty()) return;
  CMark& mark = *step.marks->front();
  if (mark.m_pInk != nullptr && !m_ink.empty()) {
    mark.m_pInk->Redo(m_ink, m_cxPicture);
    mark.m_pInk->Touch(m_touched, m_cxPicture);
  }
  m_marks.push_back(std::move(step.marks->front()));
  m_undo.push_back(CEditStep{});
  RepairMark(mark);
  Trim();
}

bool CMarkDocument::EraseAt(Point point, int reach) {
  // Topmost first: the newest mark lies over the others.
  for (std::size_t i = m_marks.size(); i-- > 0;) {
    const CMark& mark = *m_marks[i];
    const Rect b = mark.Bounds();
    if (point.x < b.left - reach || point.x >= b.right + reach || point.y < b.top - reach ||
        point.y >= b.bottom + reach || !mark.Touches(point, reach)) {
      continue;
    }
    CEditStep step;
    step.kind = CEditStep::Kind::Erase;
    step.index = i;
    step.marks = std::make_unique<CMarkList>();
    step.marks->push_back(TakeOut(i));
    m_undo.push_back(std::move(step));
    m_redo.clear();
    RepairRect(b);
    Trim();
    return true;
  }
  return false;
}

std::vector<std::size_t> CMarkDocument::Above(std::size_t index, Rect rect) const {
  std::vector<std::size_t> above;
  for (std::size_t i = index; i < m_marks.size(); ++i) {
    const Rect b = m_marks[i]->Bounds();
    if (!Overlaps(b, rect)) continue;
    // What this mark changed may meet the marks above it that miss the rectangle so far.
    rect = Union(rect, b);
    above.push_back(i);
  }
  return above;
}

std::unique_ptr<CMark> CMarkDocument::TakeOut(std::size_t index) {
  const Rect bounds = m_marks[index]->Bounds();
  if (m_pCurrent == m_marks[index].get()) {
    m_pCurrent = nullptr;
    m_bOpen = false;
  }
  // Every mark still lacking its record goes on first, so that the records below are whole.
  const bool ink = CommitMarks();
  const std::vector<std::size_t> above = Above(index + 1, bounds);
  if (ink) {
    std::vector<const CInkChange*> newestFirst;
    for (auto it = above.rbegin(); it != above.rend(); ++it) newestFirst.push_back(m_marks[*it]->m_pInk.get());
    newestFirst.push_back(m_marks[index]->m_pInk.get());
    CInkChange::UndoAll(newestFirst, m_ink, m_cxPicture, BandRows(), m_base.data());
    for (std::size_t i : above) m_marks[i]->m_pInk.reset();
  }
  std::unique_ptr<CMark> mark = std::move(m_marks[index]);
  m_marks.erase(m_marks.begin() + static_cast<std::ptrdiff_t>(index));
  mark->m_pInk.reset();
  // The marks above go on again, oldest first, over the screen without it.
  if (ink) {
    for (std::size_t i : above) {
      if (!PutOnInk(*m_marks[i - 1])) {
        DropInk(/*failed=*/true);
        break;
      }
    }
  }
  return mark;
}

void CMarkDocument::PutBack(std::unique_ptr<CMark> mark, std::size_t index) {
  const bool ink = CommitMarks();
  const std::vector<std::size_t> above = Above(index, mark->Bounds());
  if (ink) {
    std::vector<const CInkChange*> newestFirst;
    for (auto it = above.rbegin(); it != above.rend(); ++it) newestFirst.push_back(m_marks[*it]->m_pInk.get());
    CInkChange::UndoAll(newestFirst, m_ink, m_cxPicture, BandRows(), m_base.data());
    for (std::size_t i : above) m_marks[i]->m_pInk.reset();
  }
  m_marks.insert(m_marks.begin() + static_cast<std::ptrdiff_t>(index), std::move(mark));
  if (ink) {
    bool put = PutOnInk(*m_marks[index]);
    for (std::size_t i : above) put = put && PutOnInk(*m_marks[i + 1]);
    if (!put) DropInk(/*failed=*/true);
  }
}

void CMarkDocument::RepairRect(Rect rect) {
  if (CommitMarks() && ShowInk(PlainBands(rect))) return;
  DropInk(/*failed=*/!m_ink.empty() || m_bInkFailed);
  RepairFromMarks(rect);
}

void CMarkDocument::RepairMark(const CMark& mark) {
  if (CommitMarks() && ShowInk(MarkBands(mark))) return;
  DropInk(/*failed=*/!m_ink.empty() || m_bInkFailed);
  RepairFromMarks(mark.Bounds());
}

bool CMarkDocument::EnsureInk() {
  if (!m_ink.empty()) return true;
  if (m_bInkFailed || m_hPicture == nullptr || m_cxPicture <= 0 || m_cyPicture <= 0 ||
      m_cxPicture > CInkChange::kMaxSide || m_cyPicture > CInkChange::kMaxSide) {
    return false;
  }
  std::vector<COLORREF> pixels;
  if (!ReadPicture(&pixels)) {
    m_bInkFailed = true;
    return false;
  }
  m_base = std::move(pixels);
  m_ink = m_base;
  m_touched.assign((m_base.size() + 63) / 64, 0);
  return true;
}

bool CMarkDocument::PicturePixels(std::vector<COLORREF>* pixels) {
  if (m_hPicture == nullptr) return false;
  if (!m_ink.empty() && m_base.size() == static_cast<std::size_t>(m_cxPicture) * static_cast<std::size_t>(m_cyPicture)) {
    *pixels = m_base;
    return true;
  }
  return ReadPicture(pixels);
}

bool CMarkDocument::ReadPicture(std::vector<COLORREF>* pixels) {
  {
    CClientDC dc(&m_view);
    if (!m_gdi.GetBitmapPixels(dc.m_hDC, m_hPicture, pixels)) pixels->clear();
  }
  if (pixels->size() != static_cast<std::size_t>(m_cxPicture) * static_cast<std::size_t>(m_cyPicture)) {
    pixels->clear();
    return false;
  }
  for (COLORREF& c : *pixels) c &= 0x00FFFFFFu;
  return true;
}

bool CMarkDocument::CommitMarks() {
  if (!EnsureInk()) return false;
  // Only the newest marks can be missing: each goes on as it is finished.
  auto open = [&](const std::unique_ptr<CMark>& mark) { return m_bOpen && mark.get() == m_pCurrent; };
  auto first = m_marks.end();
  while (first != m_marks.begin()) {
    const auto& mark = *std::prev(first);
    if (mark->m_pInk != nullptr && !open(mark)) break;
    --first;
  }
  for (auto it = first; it != m_marks.end(); ++it) {
    if ((*it)->m_pInk != nullptr || open(*it)) continue;
    if (!PutOnInk(**it)) {
      DropInk(/*failed=*/true);
      return false;
    }
  }
  return true;
}

int CMarkDocument::BandRows() const {
  // About 256 KB of pixels a band, which the processor's cache holds while the band is worked on.
  return std::clamp(65536 / std::max(1, m_cxPicture), 8, 256);
}

std::vector<Rect> CMarkDocument::PlainBands(Rect rect) const {
  rect = Intersect(rect, Rect{0, 0, m_cxPicture, m_cyPicture});
  std::vector<Rect> bands;
  if (IsEmpty(rect)) return bands;
  for (int top = rect.top; top < rect.bottom; top += BandRows()) {
    bands.push_back(Rect{rect.left, top, rect.right, std::min(rect.bottom, top + BandRows())});
  }
  return bands;
}

std::vector<Rect> CMarkDocument::MarkBands(const CMark& mark) const {
  return mark.Bands(Intersect(mark.Bounds(), Rect{0, 0, m_cxPicture, m_cyPicture}), BandRows());
}

std::vector<Rect> CMarkDocument::InkBands() const {
  std::vector<const CInkChange*> changes;
  changes.reserve(m_marks.size());
  for (const auto& mark : m_marks) {
    if (mark->m_pInk != nullptr) changes.push_back(mark->m_pInk.get());
  }
  return CInkChange::Bands(changes, BandRows());
}

bool CMarkDocument::PutOnInk(CMark& mark) {
  const std::vector<Rect> bands = MarkBands(mark);
  auto change = std::make_unique<CInkChange>();
  if (!bands.empty()) {
    CClientDC dc(&m_view);
    CMemoryDC bufferDC(m_gdi, dc.m_hDC);
    if (bufferDC.m_hDC == nullptr) return false;
    CBandBuffer buffer(m_gdi, dc.m_hDC, bands);
    if (buffer.bitmap == nullptr) return false;
    std::vector<COLORREF> after;
    for (const Rect& r : bands) {
      // The mark drawn as a repaint draws it, over what lies beneath it, then read back.
      buffer.Load(m_ink, m_cxPicture, r);
      if (mark.Blends()) {
        after = buffer.pixels;
        if (!mark.BlendInto(m_gdi, dc.m_hDC, after, buffer.cx, buffer.cy, Point{-r.left, -r.top})) return false;
      } else {
        if (!m_gdi.SetBitmapPixels(dc.m_hDC, buffer.bitmap, buffer.pixels)) return false;
        {
          CSelectBitmap select(m_gdi, bufferDC.m_hDC, buffer.bitmap);
          mark.DrawAt(m_gdi, bufferDC.m_hDC, Point{-r.left, -r.top}, &r);
        }
        if (!m_gdi.GetBitmapPixels(dc.m_hDC, buffer.bitmap, &after) || after.size() != buffer.pixels.size()) {
          return false;
        }
      }
      const CInkChange band = CInkChange::Between(
          buffer.pixels.data(), after.data(), r.right - r.left, r.bottom - r.top, buffer.cx, Point{r.left, r.top},
          /*keepAfter=*/true, &m_touched, m_cxPicture);
      band.Redo(m_ink, m_cxPicture);
      change->Append(band);
    }
  }
  change->Compact();
  m_historyEstimate += change->Bytes();
  mark.m_pInk = std::move(change);
  return true;
}

bool CMarkDocument::ShowInk(const std::vector<Rect>& bands) {
  if (bands.empty() || m_hPicture == nullptr) return true;
  CClientDC dc(&m_view);
  CMemoryDC bufferDC(m_gdi, dc.m_hDC);
  if (bufferDC.m_hDC == nullptr) return false;
  CBandBuffer buffer(m_gdi, dc.m_hDC, bands);
  if (buffer.bitmap == nullptr) return false;
  for (const Rect& r : bands) {
    buffer.Load(m_ink, m_cxPicture, r);
    const Point offset{-r.left, -r.top};
    for (auto it = m_marks.rbegin(); it != m_marks.rend() && (*it)->m_pInk == nullptr; ++it) {
      if ((*it)->Blends() && Overlaps((*it)->Bounds(), r)) {
        (*it)->BlendInto(m_gdi, dc.m_hDC, buffer.pixels, buffer.cx, buffer.cy, offset);
      }
    }
    if (!m_gdi.SetBitmapPixels(dc.m_hDC, buffer.bitmap, buffer.pixels)) return false;
    CSelectBitmap select(m_gdi, bufferDC.m_hDC, buffer.bitmap);
    // The mark being drawn is not on the annotated screen yet: it lies over it.
    for (auto it = m_marks.rbegin(); it != m_marks.rend() && (*it)->m_pInk == nullptr; ++it) {
      if (Overlaps((*it)->Bounds(), r)) (*it)->DrawAt(m_gdi, bufferDC.m_hDC, offset, &r);
    }
    DrawOverMarks(bufferDC.m_hDC, offset, r);
    m_gdi.BitBlt(dc.m_hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, bufferDC.m_hDC, 0, 0, SRCCOPY);
  }
  return true;
}

void CMarkDocument::DropInk(bool failed) {
  m_ink.clear();
  m_ink.shrink_to_fit();
  m_base.clear();
  m_base.shrink_to_fit();
  m_touched.clear();
  m_touched.shrink_to_fit();
  m_bInkFailed = failed;
  auto forget = [](CEditStep& step) {
    FreeScreen(step);
    if (step.marks) {
      for (auto& mark : *step.marks) mark->m_pInk.reset();
    }
  };
  for (auto& mark : m_marks) mark->m_pInk.reset();
  for (CEditStep& step : m_undo) forget(step);
  for (CEditStep& step : m_redo) forget(step);
}

std::size_t CMarkDocument::InkBytes() const {
  return (m_ink.capacity() + m_base.capacity()) * sizeof(COLORREF) + m_touched.capacity() * sizeof(std::uint64_t) +
         HistoryBytes();
}

std::size_t CMarkDocument::ScreenBytes(const CEditStep& step) {
  return step.screen.capacity() * sizeof(COLORREF) + step.touched.capacity() * sizeof(std::uint64_t);
}

void CMarkDocument::FreeScreen(CEditStep& step) {
  Free(step.screen);
  std::vector<std::uint64_t>().swap(step.touched);
}

std::size_t CMarkDocument::StepBytes(const CEditStep& step) {
  std::size_t bytes = ScreenBytes(step) + step.original.capacity() * sizeof(COLORREF);
  if (step.marks) {
    for (const auto& mark : *step.marks) bytes += mark->m_pInk ? mark->m_pInk->Bytes() : 0;
  }
  return bytes;
}

std::size_t CMarkDocument::HistoryBytes() const {
  std::size_t bytes = 0;
  for (const auto& mark : m_marks) bytes += mark->m_pInk ? mark->m_pInk->Bytes() : 0;
  for (const CEditStep& step : m_undo) bytes += StepBytes(step);
  for (const CEditStep& step : m_redo) bytes += StepBytes(step);
  return bytes;
}

void CMarkDocument::SetHistoryLimit(std::size_t bytes) {
  m_historyLimit = bytes;
  m_historyEstimate = HistoryBytes();
  Trim();
}

void CMarkDocument::Trim() {
  // Counting every record at every step would make a long session's steps slower and slower:
  // the estimate only grows between counts, and a count trims a little below the limit.
  if (m_historyEstimate <= m_historyLimit) return;
  std::size_t bytes = HistoryBytes();
  m_historyEstimate = bytes;
  if (bytes <= m_historyLimit) return;
  const std::size_t target = m_historyLimit - m_historyLimit / 64;
  // A kept screen only makes an undo of its wipe quicker.
  for (CEditStep& step : m_undo) {
    bytes -= ScreenBytes(step);
    FreeScreen(step);
  }
  // The oldest steps go; the marks they drew stay on the screen, beyond the reach of undo. A
  // wipe, an erase or a redaction that goes takes what it took away with it, for good.
  std::size_t drop = 0;
  while (bytes > target && drop + 1 < m_undo.size()) bytes -= StepBytes(m_undo[drop++]);
  m_undo.erase(m_undo.begin(), m_undo.begin() + static_cast<std::ptrdiff_t>(drop));
  // The records of the marks on the screen and of the newest steps alone are more: the screen
  // is drawn from the marks from here on, as without the annotated screen.
  if (bytes > m_historyLimit && !m_ink.empty()) {
    DropInk(/*failed=*/true);
    bytes = HistoryBytes();
  }
  m_historyEstimate = bytes;
}

void CMarkDocument::RepairFromMarks(Rect rect) {
  rect = Intersect(rect, Rect{0, 0, m_cxPicture, m_cyPicture});
  if (IsEmpty(rect) || m_hPicture == nullptr) return;
  const int cx = rect.right - rect.left;
  const int cy = rect.bottom - rect.top;
  CClientDC dc(&m_view);
  CMemoryDC bufferDC(m_gdi, dc.m_hDC);
  CMemoryDC pictureDC(m_gdi, dc.m_hDC);
  if (bufferDC.m_hDC == nullptr || pictureDC.m_hDC == nullptr) return;
  const BitmapHandle buffer = m_gdi.CreateCompatibleBitmap(dc.m_hDC, cx, cy);
  if (buffer == nullptr) return;
  {
    std::optional<CSelectBitmap> selectBuffer;
    selectBuffer.emplace(m_gdi, bufferDC.m_hDC, buffer);
    {
      CSelectBitmap selectPicture(m_gdi, pictureDC.m_hDC, m_hPicture);
      m_gdi.BitBlt(bufferDC.m_hDC, 0, 0, cx, cy, pictureDC.m_hDC, rect.left, rect.top, SRCCOPY);
    }
    // Marks as a repaint draws them, oldest first; those away from the rectangle are skipped.
    const Point offset{-rect.left, -rect.top};
    for (const auto& mark : m_marks) {
      if (!Overlaps(mark->Bounds(), rect)) continue;
      if (mark->Blends()) {
        selectBuffer.reset();
        BlendOnto(*mark, dc.m_hDC, buffer, cx, cy, offset);
        selectBuffer.emplace(m_gdi, bufferDC.m_hDC, buffer);
      } else {
        mark->DrawAt(m_gdi, bufferDC.m_hDC, offset, &rect);
      }
    }
    DrawOverMarks(bufferDC.m_hDC, offset, rect);
    m_gdi.BitBlt(dc.m_hDC, rect.left, rect.top, cx, cy, bufferDC.m_hDC, 0, 0, SRCCOPY);
  }
  m_gdi.DeleteBitmap(buffer);
}

void CMarkDocument::Paint(DcHandle dc) {
  // A mark that blends needs the pixels beneath it: the whole picture is made in a bitmap.
  if (std::any_of(m_marks.begin(), m_marks.end(), [](const auto& mark) { return mark->Blends(); })) {
    if (const BitmapHandle annotated = RenderAnnotated()) {
      {
        CMemoryDC memDC(m_gdi, dc);
        CSelectBitmap select(m_gdi, memDC.m_hDC, annotated);
        m_gdi.BitBlt(dc, 0, 0, m_cxPicture, m_cyPicture, memDC.m_hDC, 0, 0, SRCCOPY);
      }
      m_gdi.DeleteBitmap(annotated);
      return;
    }
  }
  // The frozen picture first: the window system does not keep what lies beneath the overlay.
  if (m_hPicture != nullptr) {
    CMemoryDC memDC(m_gdi, dc);
    CSelectBitmap select(m_gdi, memDC.m_hDC, m_hPicture);
    m_gdi.BitBlt(dc, 0, 0, m_cxPicture, m_cyPicture, memDC.m_hDC, 0, 0, SRCCOPY);
  }
  // Every mark whole, oldest first.
  for (const auto& mark : m_marks) mark->Draw(m_gdi, dc);
}

BitmapHandle CMarkDocument::RenderAnnotated() {
  if (m_hPicture == nullptr) return nullptr;
  // Marks that blend are put on pixel by pixel: the annotated screen already holds them all, and
  // is the picture asked for when no drag is under way.
  const bool blends = std::any_of(m_marks.begin(), m_marks.end(), [](const auto& mark) { return mark->Blends(); });
  if (blends && !m_bOpen && CommitMarks()) {
    CClientDC dc(&m_view);
    const BitmapHandle bitmap = m_gdi.CreateCompatibleBitmap(dc.m_hDC, m_cxPicture, m_cyPicture);
    if (bitmap != nullptr && m_gdi.SetBitmapPixels(dc.m_hDC, bitmap, m_ink)) return bitmap;
    if (bitmap != nullptr) m_gdi.DeleteBitmap(bitmap);
  }
  CClientDC dc(&m_view);
  CMemoryDC bufferDC(m_gdi, dc.m_hDC);
  CMemoryDC pictureDC(m_gdi, dc.m_hDC);
  if (bufferDC.m_hDC == nullptr || pictureDC.m_hDC == nullptr) return nullptr;
  const BitmapHandle bitmap = m_gdi.CreateCompatibleBitmap(dc.m_hDC, m_cxPicture, m_cyPicture);
  if (bitmap == nullptr) return nullptr;
  std::optional<CSelectBitmap> selectBuffer;
  selectBuffer.emplace(m_gdi, bufferDC.m_hDC, bitmap);
  {
    CSelectBitmap selectPicture(m_gdi, pictureDC.m_hDC, m_hPicture);
    m_gdi.BitBlt(bufferDC.m_hDC, 0, 0, m_cxPicture, m_cyPicture, pictureDC.m_hDC, 0, 0, SRCCOPY);
  }
  for (const auto& mark : m_marks) {
    if (mark->Blends()) {
      selectBuffer.reset();
      BlendOnto(*mark, dc.m_hDC, bitmap, m_cxPicture, m_cyPicture, Point{0, 0});
      selectBuffer.emplace(m_gdi, bufferDC.m_hDC, bitmap);
    } else {
      mark->Draw(m_gdi, bufferDC.m_hDC);
    }
  }
  return bitmap;  // deselected as the scope ends
}

BitmapHandle CMarkDocument::CopyPicture() {
  if (m_hPicture == nullptr) return nullptr;
  CClientDC dc(&m_view);
  CMemoryDC copyDC(m_gdi, dc.m_hDC);
  CMemoryDC pictureDC(m_gdi, dc.m_hDC);
  if (copyDC.m_hDC == nullptr || pictureDC.m_hDC == nullptr) return nullptr;
  const BitmapHandle bitmap = m_gdi.CreateCompatibleBitmap(dc.m_hDC, m_cxPicture, m_cyPicture);
  if (bitmap == nullptr) return nullptr;
  CSelectBitmap selectCopy(m_gdi, copyDC.m_hDC, bitmap);
  CSelectBitmap selectPicture(m_gdi, pictureDC.m_hDC, m_hPicture);
  m_gdi.BitBlt(copyDC.m_hDC, 0, 0, m_cxPicture, m_cyPicture, pictureDC.m_hDC, 0, 0, SRCCOPY);
  return bitmap;  // deselected as the scope ends
}

bool CMarkDocument::BlendOnto(const CMark& mark, DcHandle dc, BitmapHandle bitmap, int cx, int cy, Point offset) {
  std::vector<COLORREF> pixels;
  if (!m_gdi.GetBitmapPixels(dc, bitmap, &pixels) || pixels.size() != static_cast<std::size_t>(cx) * cy) return false;
  return mark.BlendInto(m_gdi, dc, pixels, cx, cy, offset) && m_gdi.SetBitmapPixels(dc, bitmap, pixels);
}

std::string CMarkDocument::Svg(const std::vector<unsigned char>& picturePng) const {
  std::vector<const CMark*> marks;
  marks.reserve(m_marks.size());
  for (const auto& mark : m_marks) marks.push_back(mark.get());
  return WriteSvg(m_cxPicture, m_cyPicture, picturePng, marks);
}

}  // namespace qv
