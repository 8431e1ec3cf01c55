#include "platform/model/GdiObjects.h"

#include <algorithm>

#include "platform/model/PenDash.h"

namespace qv::model {

namespace {

// The handle serves only as a key and is not dereferenced, so one whose record was erased yields
// null as long as no new record has that address.
template <class T, class H>
T* Lookup(const std::map<const T*, std::unique_ptr<T>>& records, H handle) {
  const auto it = records.find(reinterpret_cast<const T*>(handle));
  return it == records.end() ? nullptr : it->second.get();
}

}  // namespace

CGdiObjects::CGdiObjects(CBitmapRecord& stockBitmap)
    : m_stockPen{PS_SOLID, 0, 0, CGdiLifetime(/*stock=*/true)},
      m_nullPen{PS_NULL, 1, 0, CGdiLifetime(/*stock=*/true)},
      m_stockBitmap(stockBitmap) {}

CPenRecord* CGdiObjects::FindPen(PenHandle handle) {
  CPenRecord* pen = reinterpret_cast<CPenRecord*>(handle);
  if (pen == &m_stockPen || pen == &m_nullPen) return pen;
  return Lookup(m_pens, handle);
}

// The stock pen is put in without OnSelect. The deselect that later has no matching select is
// harmless, because the count stops at zero and a stock object never has a delete pending.
DcHandle CGdiObjects::AddDc(std::unique_ptr<CDcRecord> dc) {
  dc->pen = &m_stockPen;
  if (dc->memory) dc->bitmap = &m_stockBitmap;
  CDcRecord* raw = dc.get();
  m_dcs.emplace(raw, std::move(dc));
  return reinterpret_cast<DcHandle>(raw);
}

CDcRecord* CGdiObjects::FindDc(DcHandle dc) const { return Lookup(m_dcs, dc); }

void CGdiObjects::DestroyDc(CDcRecord* dc) {
  const auto it = m_dcs.find(dc);
  if (it == m_dcs.end()) return;
  // Both pointers are copied out first because erasing the entry frees the context they are read
  // from.
  CBitmapRecord* bitmap = dc->memory ? dc->bitmap : nullptr;
  CPenRecord* pen = dc->pen;
  m_dcs.erase(it);
  if (bitmap != nullptr) Deselect(bitmap);
  DeselectPen(pen);
}

int CGdiObjects::SetBkMode(DcHandle dc, int mode) {
  CDcRecord* d = FindDc(dc);
  if (d == nullptr || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  const int previous = d->bkMode;
  d->bkMode = mode;
  return previous;
}

BOOL CGdiObjects::MoveTo(DcHandle dc, int x, int y) {
  CDcRecord* d = FindDc(dc);
  if (d == nullptr) return FALSE;
  d->pos = Point{x, y};
  return TRUE;
}

COLORREF CGdiObjects::SetTextColor(DcHandle dc, COLORREF color) {
  CDcRecord* d = FindDc(dc);
  if (d == nullptr) return 0xFFFFFFFFu;
  const COLORREF previous = d->textColor;
  // Dropping the top byte keeps a colour stored here from ever equalling the 0xFFFFFFFF returned
  // for refusal.
  d->textColor = color & 0x00FFFFFFu;
  return previous;
}

COLORREF CGdiObjects::SetBkColor(DcHandle dc, COLORREF color) {
  CDcRecord* d = FindDc(dc);
  if (d == nullptr) return 0xFFFFFFFFu;
  const COLORREF previous = d->bkColor;
  d->bkColor = color & 0x00FFFFFFu;
  return previous;
}

PenHandle CGdiObjects::CreatePen(int style, int width, COLORREF color, int maxWidth) {
  if (style == PS_NULL) return reinterpret_cast<PenHandle>(&m_nullPen);
  if (!IsKnownPenStyle(style)) style = PS_SOLID;
  auto pen = std::make_unique<CPenRecord>();
  pen->width = std::min(width == 0 ? 0 : DrawnPenWidth(width), maxWidth);
  pen->style = DrawnPenStyle(style, width);
  pen->color = color & 0x00FFFFFFu;
  CPenRecord* raw = pen.get();
  m_pens.emplace(raw, std::move(pen));
  return reinterpret_cast<PenHandle>(raw);
}

BOOL CGdiObjects::DeletePen(PenHandle handle) {
  CPenRecord* pen = FindPen(handle);
  if (pen == nullptr) return FALSE;
  switch (pen->life.OnDelete()) {
    case CGdiLifetime::Delete::Refused: return FALSE;
    case CGdiLifetime::Delete::Now: break;
    default: return TRUE;  // stock, or still selected: it goes when it is deselected
  }
  m_pens.erase(pen);
  return TRUE;
}

PenHandle CGdiObjects::SelectPen(DcHandle dc, PenHandle handle) {
  CDcRecord* d = FindDc(dc);
  CPenRecord* pen = FindPen(handle);
  if (d == nullptr || pen == nullptr || !pen->life.IsUsable()) return nullptr;
  CPenRecord* previous = d->pen;
  pen->life.OnSelect();
  d->pen = pen;
  DeselectPen(previous);
  return reinterpret_cast<PenHandle>(previous);
}

BitmapHandle CGdiObjects::AddBitmap(std::unique_ptr<CBitmapRecord> bitmap) {
  CBitmapRecord* raw = bitmap.get();
  m_bitmaps.emplace(raw, std::move(bitmap));
  return reinterpret_cast<BitmapHandle>(raw);
}

CBitmapRecord* CGdiObjects::FindBitmap(BitmapHandle handle) const {
  if (reinterpret_cast<CBitmapRecord*>(handle) == &m_stockBitmap) return &m_stockBitmap;
  return Lookup(m_bitmaps, handle);
}

// TRUE also covers the stock bitmap, which stays, and a selected one, which stays until
// deselected. A second delete in that state gives FALSE.
BOOL CGdiObjects::DeleteBitmap(BitmapHandle handle) {
  CBitmapRecord* bitmap = FindBitmap(handle);
  if (bitmap == nullptr || bitmap->life.IsDeletePending()) return FALSE;
  FreeBitmap(bitmap);
  return TRUE;
}

void CGdiObjects::FreeBitmap(CBitmapRecord* bitmap) {
  // Membership is tested by address before the record is touched, so a pointer to an already
  // erased bitmap is ignored.
  if (bitmap == nullptr || bitmap == &m_stockBitmap || m_bitmaps.count(bitmap) == 0) return;
  if (bitmap->life.OnDelete() != CGdiLifetime::Delete::Now) return;
  m_bitmaps.erase(bitmap);
}

BitmapHandle CGdiObjects::SelectBitmap(DcHandle dc, BitmapHandle handle) {
  CDcRecord* d = FindDc(dc);
  CBitmapRecord* bitmap = FindBitmap(handle);
  if (d == nullptr || !d->memory || bitmap == nullptr || !bitmap->life.IsUsable()) return nullptr;
  if (bitmap->selected && bitmap != d->bitmap) return nullptr;  // one context at a time
  CBitmapRecord* previous = d->bitmap;
  // Going on with the same bitmap would let Deselect clear its selected flag while this context
  // still holds it.
  if (previous == bitmap) return reinterpret_cast<BitmapHandle>(previous);
  d->bitmap = bitmap;
  // The stock bitmap is never marked selected, so any number of memory contexts can hold it at
  // once.
  if (bitmap != &m_stockBitmap) {
    bitmap->selected = true;
    bitmap->life.OnSelect();
  }
  Deselect(previous);
  return reinterpret_cast<BitmapHandle>(previous);
}

CBitmapRecord* CGdiObjects::BitmapToWrite(BitmapHandle handle, std::size_t count) const {
  CBitmapRecord* bitmap = FindBitmap(handle);
  if (bitmap == nullptr || bitmap == &m_stockBitmap || bitmap->selected) return nullptr;
  if (count != static_cast<std::size_t>(bitmap->width) * static_cast<std::size_t>(bitmap->height)) {
    return nullptr;
  }
  return bitmap;
}

void CGdiObjects::Deselect(CBitmapRecord* bitmap) {
  if (bitmap == &m_stockBitmap) return;
  // The flag is cleared first because the next line may free the record.
  bitmap->selected = false;
  if (bitmap->life.OnDeselect()) m_bitmaps.erase(bitmap);
}

void CGdiObjects::DeselectPen(CPenRecord* pen) {
  if (pen->life.OnDeselect()) m_pens.erase(pen);
}

}  // namespace qv::model
