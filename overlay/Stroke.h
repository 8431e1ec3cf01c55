// One freehand stroke: the pen it was begun with and the points the mouse passed through.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "overlay/InkChange.h"
#include "platform/framework/Afx.h"

namespace qv {

class CStroke : public CObject {
 public:
  static const CRuntimeClass classCStroke;
  static CObject* CreateObject();

  CStroke();  // for creation by class name only
  CStroke(int nWidth, int nStyle, COLORREF crColor);
  ~CStroke() override = default;

  const CRuntimeClass* GetRuntimeClass() const override { return &classCStroke; }

  // Draws the whole stroke as one chain of lines; FALSE when no pen could be made.
  BOOL Draw(IGdi& gdi, DcHandle dc) const { return DrawAt(gdi, dc, Point{0, 0}); }
  // The same, every point moved by `offset`: for drawing into a buffer of part of the screen.
  // With `clip` (in the stroke's own coordinates), segments that cannot reach it are left out
  // where that changes no pixel inside it: pens without a dash pattern to keep going.
  BOOL DrawAt(IGdi& gdi, DcHandle dc, Point offset, const Rect* clip = nullptr) const;
  // The pixels the stroke can touch, its pen's width included; empty without points.
  Rect Bounds() const;
  // The pixels of `within` the stroke can touch, as bands of `rows` rows from its top, each
  // narrowed to where the stroke's segments cross it; bands it does not reach are left out.
  std::vector<Rect> Bands(const Rect& within, int rows) const;
  void ForgetBounds() { m_nBoundedPoints = 0; }

  int Width() const { return m_nWidth; }
  int Style() const { return m_nStyle; }
  COLORREF Color() const { return m_crColor; }

  std::vector<Point> m_points;
  // The pixels the stroke changed when it went onto the annotated screen; null before that.
  std::unique_ptr<CInkChange> m_pInk;

 private:
  int m_nWidth;
  int m_nStyle;
  COLORREF m_crColor;
  // Bounds() of the first m_nBoundedPoints points: points are only ever appended, but for the
  // straight line's second point, whose moves call ForgetBounds.
  mutable Rect m_rcBounds{};
  mutable std::uint32_t m_nBoundedPoints = 0;
};

}  // namespace qv
