/*
 * Keeps freehand strokes and straight lines in one class, told apart by m_bStraight: a freehand
 * drag appends a point, a straight one leaves the move to CMark. Bounds() extends a cached
 * rectangle from the points it has not yet counted, so whatever moves an existing point must reset
 * m_nBoundedPoints.
 */
#include "marks/Stroke.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace qv {

const CRuntimeClass CStroke::classCStroke = {"CStroke", sizeof(CStroke), 2, &CStroke::CreateObject,
                                             &CObject::classCObject};

CObject* CStroke::CreateObject() { return new CStroke; }

CStroke::CStroke() : CMark(1, PS_SOLID, 0) {}

CStroke::CStroke(int nWidth, int nStyle, COLORREF crColor, bool bStraight)
    : CMark(nWidth, nStyle, crColor), m_bStraight(bStraight) {}

void CStroke::DragTo(Point point) {
  if (m_bStraight) {
    CMark::DragTo(point);
    // The end point may have moved, and a union with the old bounds could never shrink; counting
    // restarts at zero.
    m_nBoundedPoints = 0;
    return;
  }
  m_points.push_back(point);
}

Rect CStroke::Bounds() const {
  if (m_points.empty()) return Rect{};
  const std::int64_t margin = Reach(2);
  auto clamp = [](std::int64_t v) {
    // Half the 32-bit range on each side keeps right - left within an int32.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
  };
  // Drawing a long stroke asks for its bounds at every move: only the new points are added.
  std::size_t from = m_nBoundedPoints;
  // With fewer points than were counted, the cache describes points that are gone.
  if (from > m_points.size()) from = 0;
  for (std::size_t i = from; i < m_points.size(); ++i) {
    const Point& p = m_points[i];
    const Rect r{clamp(std::int64_t{p.x} - margin), clamp(std::int64_t{p.y} - margin),
                 clamp(std::int64_t{p.x} + margin + 1), clamp(std::int64_t{p.y} + margin + 1)};
    if (i == 0) {
      // The first point replaces the cached rectangle; joining it to the empty one would pull in
      // 0, 0.
      m_rcBounds = r;
    } else {
      m_rcBounds = Rect{std::min(m_rcBounds.left, r.left), std::min(m_rcBounds.top, r.top),
                        std::max(m_rcBounds.right, r.right), std::max(m_rcBounds.bottom, r.bottom)};
    }
  }
  m_nBoundedPoints = static_cast<std::uint32_t>(std::min<std::size_t>(m_points.size(), UINT32_MAX));
  return m_rcBounds;
}

void CStroke::AppendSvg(std::string& svg) const {
  // A stroke of one point, or with the null pen, leaves no mark.
  if (m_points.size() < 2 || m_nStyle == PS_NULL) return;
  svg += "<path " + SvgPen() + " d=\"";
  for (std::size_t i = 0; i < m_points.size(); ++i) {
    svg += i == 0 ? "M" : " L";
    // Pixel 10 is written as 10.5, its centre.
    svg += SvgNumber(m_points[i].x + 0.5) + " " + SvgNumber(m_points[i].y + 0.5);
  }
  svg += "\"/>\n";
}

}  // namespace qv

#include "marks/MarkKinds.h"

namespace qv {

std::unique_ptr<CMark> MakeFreehand(const CMarkPen& pen) {
  return std::make_unique<CStroke>(pen.width, pen.style, pen.color);
}

std::unique_ptr<CMark> MakeLine(const CMarkPen& pen) {
  return std::make_unique<CStroke>(pen.width, pen.style, pen.color, /*bStraight=*/true);
}

}  // namespace qv
