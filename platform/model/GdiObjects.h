// GDI's objects as the system keeps them, for the backends that draw for themselves: pens (the
// stock black one; made with the style and width they draw with), device contexts (a new one
// holds the stock pen and, a memory one, the stock one-pixel monochrome bitmap), bitmaps selected
// into one memory context at a time, and when each object goes (GdiLifetime). A backend derives
// its records from these and adds only where the pixels live.
#pragma once

#include <cstddef>
#include <map>
#include <memory>

#include "platform/model/GdiLifetime.h"
#include "platform/types.h"

namespace qv::model {

struct CPenRecord {
  int style = PS_SOLID;  // as it draws (DrawnPenStyle)
  int width = 0;         // 0 and 1: one pixel
  COLORREF color = 0;
  CGdiLifetime life;
};

struct CBitmapRecord {
  virtual ~CBitmapRecord() = default;
  int width = 0;
  int height = 0;
  bool selected = false;  // into a memory device context (one at a time)
  CGdiLifetime life;
};

struct CDcRecord {
  virtual ~CDcRecord() = default;
  bool memory = false;
  WindowHandle hwnd = nullptr;
  CBitmapRecord* bitmap = nullptr;  // memory contexts: the selected bitmap
  CPenRecord* pen = nullptr;
  int bkMode = OPAQUE;
  COLORREF bkColor = 0x00FFFFFF;
  COLORREF textColor = 0;
  Point pos{};
};

// The largest side of a bitmap that every backend can make (X11's pixmaps stop there).
constexpr int kMaxBitmapSide = 32767;

// What CreateCompatibleBitmap makes of a size: an empty side gives the stock one-pixel bitmap.
enum class BitmapSize { Refused, Stock, Make };
constexpr BitmapSize DecideBitmapSize(int cx, int cy) {
  if (cx < 0 || cy < 0 || cx > kMaxBitmapSide || cy > kMaxBitmapSide) return BitmapSize::Refused;
  if (cx == 0 || cy == 0) return BitmapSize::Stock;
  return BitmapSize::Make;
}

class CGdiObjects {
 public:
  // `stockBitmap` is the backend's record of the one-pixel bitmap, made with a stock lifetime.
  explicit CGdiObjects(CBitmapRecord& stockBitmap);
  CGdiObjects(const CGdiObjects&) = delete;
  CGdiObjects& operator=(const CGdiObjects&) = delete;

  CPenRecord& StockPen() { return m_stockPen; }
  CPenRecord& NullPen() { return m_nullPen; }
  CPenRecord* FindPen(PenHandle pen);  // a live pen or a stock one
  CBitmapRecord& StockBitmap() { return m_stockBitmap; }

  // A new context: the stock pen selected, and in a memory context the stock bitmap.
  DcHandle AddDc(std::unique_ptr<CDcRecord> dc);
  CDcRecord* FindDc(DcHandle dc) const;
  // The context ends: what it held is let go (and freed, if it was deleted meanwhile).
  void DestroyDc(CDcRecord* dc);
  int SetBkMode(DcHandle dc, int mode);  // the previous mode, 0 when refused
  BOOL MoveTo(DcHandle dc, int x, int y);
  // The previous colour; CLR_INVALID when refused.
  COLORREF SetTextColor(DcHandle dc, COLORREF color);
  COLORREF SetBkColor(DcHandle dc, COLORREF color);

  // CreatePen: every null pen is the stock one; a style GDI does not know makes a solid pen; the
  // width saturates at maxWidth.
  PenHandle CreatePen(int style, int width, COLORREF color, int maxWidth);
  BOOL DeletePen(PenHandle pen);
  PenHandle SelectPen(DcHandle dc, PenHandle pen);  // the previous pen, null when refused

  std::size_t DcCount() const { return m_dcs.size(); }
  std::size_t PenCount() const { return m_pens.size(); }  // stock pens not counted
  // The bitmaps made and not yet freed, the stock one not counted.
  template <class F>
  void ForEachBitmap(F&& f) const {
    for (const auto& entry : m_bitmaps) f(*entry.second);
  }

  BitmapHandle AddBitmap(std::unique_ptr<CBitmapRecord> bitmap);
  CBitmapRecord* FindBitmap(BitmapHandle bitmap) const;  // a live bitmap or the stock one
  BOOL DeleteBitmap(BitmapHandle bitmap);
  // Deleted by its owner (the clipboard): one still selected goes when it is deselected.
  void FreeBitmap(CBitmapRecord* bitmap);
  // Into a memory context: the previous bitmap, null when refused.
  BitmapHandle SelectBitmap(DcHandle dc, BitmapHandle bitmap);
  // SetDIBits: the bitmap whose pixels may be written with `count` of them, or null. The stock
  // bitmap and one that a context holds are not written.
  CBitmapRecord* BitmapToWrite(BitmapHandle bitmap, std::size_t count) const;
  static BitmapHandle HandleOf(const CBitmapRecord* bitmap) {
    return reinterpret_cast<BitmapHandle>(const_cast<CBitmapRecord*>(bitmap));
  }

 private:
  void Deselect(CBitmapRecord* bitmap);
  void DeselectPen(CPenRecord* pen);

  CPenRecord m_stockPen;
  CPenRecord m_nullPen;
  CBitmapRecord& m_stockBitmap;
  std::map<const CDcRecord*, std::unique_ptr<CDcRecord>> m_dcs;
  std::map<const CBitmapRecord*, std::unique_ptr<CBitmapRecord>> m_bitmaps;
  std::map<const CPenRecord*, std::unique_ptr<CPenRecord>> m_pens;
};

}  // namespace qv::model
