// The freehand stroke (every point the mouse passed through) and the straight line (Shift held
// at the press: the press and the pointer), both drawn as one chain of lines.
#pragma once

#include <cstdint>

#include "marks/Mark.h"

namespace qv {

class CStroke : public CMark {
 public:
  static const CRuntimeClass classCStroke;
  static CObject* CreateObject();

  CStroke();  // for creation by class name only
  CStroke(int nWidth, int nStyle, COLORREF crColor, bool bStraight = false);
  ~CStroke() override = default;

  const CRuntimeClass* GetRuntimeClass() const override { return &classCStroke; }

  MarkKind Kind() const override { return m_bStraight ? MarkKind::Line : MarkKind::Freehand; }
  void DragTo(Point point) override;
  bool FollowsThePointer() const override { return m_bStraight; }
  Rect Bounds() const override;
  void AppendSvg(std::string& svg) const override;

 protected:
  void ForEachChain(const std::function<void(std::span<const Point>)>& chain) const override {
    chain(m_points);
  }

 private:
  bool m_bStraight = false;
  // Bounds() of the first m_nBoundedPoints points: a freehand stroke's points are only ever
  // appended; a line's second point moves, and its bounds are made afresh.
  mutable Rect m_rcBounds{};
  mutable std::uint32_t m_nBoundedPoints = 0;
};

}  // namespace qv
