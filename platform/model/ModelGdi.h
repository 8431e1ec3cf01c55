// The GDI port of a backend that keeps its objects in the window model's tables: the calls
// that only the tables decide are answered here, once; the backend adds the ones that reach its
// pixels (contexts of its windows, bitmaps' storage, lines, copies, text).
#pragma once

#include "platform/model/GdiObjects.h"
#include "platform/ports.h"

namespace qv::model {

class CModelGdi : public IGdi {
 public:
  // `maxLineWidth`: the widest line the backend draws.
  CModelGdi(CBitmapRecord& stockBitmap, int maxLineWidth)
      : m_objects(stockBitmap), m_maxLineWidth(maxLineWidth) {}

  BOOL DeleteDC(DcHandle dc) override {
    CDcRecord* d = m_objects.FindDc(dc);
    if (d == nullptr || !d->memory) return FALSE;
    m_objects.DestroyDc(d);
    return TRUE;
  }
  BOOL DeleteBitmap(BitmapHandle bitmap) override { return m_objects.DeleteBitmap(bitmap); }
  BitmapHandle SelectBitmap(DcHandle dc, BitmapHandle bitmap) override {
    return m_objects.SelectBitmap(dc, bitmap);
  }
  BOOL GetBitmapInfo(BitmapHandle handle, BitmapInfo* info) override {
    const CBitmapRecord* bitmap = m_objects.FindBitmap(handle);
    if (bitmap == nullptr || info == nullptr) return FALSE;
    *info = BitmapInfo{bitmap->width, bitmap->height};
    return TRUE;
  }
  BOOL AttachBitmap(BitmapHandle bitmap) override { return m_objects.FindBitmap(bitmap) != nullptr; }
  PenHandle CreatePen(int style, int width, COLORREF color) override {
    return m_objects.CreatePen(style, width, color, m_maxLineWidth);
  }
  BOOL DeletePen(PenHandle pen) override { return m_objects.DeletePen(pen); }
  PenHandle SelectPen(DcHandle dc, PenHandle pen) override { return m_objects.SelectPen(dc, pen); }
  int SetBkMode(DcHandle dc, int mode) override { return m_objects.SetBkMode(dc, mode); }
  BOOL MoveTo(DcHandle dc, int x, int y) override { return m_objects.MoveTo(dc, x, y); }
  COLORREF SetTextColor(DcHandle dc, COLORREF color) override {
    return m_objects.SetTextColor(dc, color);
  }
  COLORREF SetBkColor(DcHandle dc, COLORREF color) override {
    return m_objects.SetBkColor(dc, color);
  }

 protected:
  CGdiObjects m_objects;

 private:
  int m_maxLineWidth;
};

}  // namespace qv::model
