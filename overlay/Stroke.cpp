#include "overlay/Stroke.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace qv {

const CRuntimeClass CStroke::classCStroke = {"CStroke", sizeof(CStroke), 2, &CStroke::CreateObject,
                                             &CObject::classCObject};

CObject* CStroke::CreateObject() { return new CStroke; }

CStroke::CStroke() : m_nWidth(1), m_nStyle(PS_SOLID), m_crColor(0) {}

CStroke::CStroke(int nWidth, int nStyle, COLORREF crColor)
    : m_nWidth(nWidth), m_nStyle(nStyle), m_crColor(crColor) {}

Rect CStroke::Bounds() const {
  if (m_points.empty()) return Rect{};
  std::int64_t left = m_points.front().x, right = left, top = m_points.front().y, bottom = top;
  for (const Point& p : m_points) {
    left = std::min<std::int64_t>(left, p.x);
    right = std::max<std::int64_t>(right, p.x);
    top = std::min<std::int64_t>(top, p.y);
    bottom = std::max<std::int64_t>(bottom, p.y);
  }
  // Half the width each side, and a little more for round ends and the rasteriser's rounding.
  const std::int64_t margin = std::min<std::int64_t>(std::llabs(std::int64_t{m_nWidth}), 1 << 20) / 2 + 2;
  auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
  };
  return Rect{clamp(left - margin), clamp(top - margin), clamp(right + margin + 1),
              clamp(bottom + margin + 1)};
}

BOOL CStroke::DrawAt(IGdi& gdi, DcHandle dc, Point offset) const {
  if (m_points.empty()) return TRUE;  // no pen, and the context is not touched
  CPen pen(gdi);
  if (!pen.CreatePen(m_nStyle, m_nWidth, m_crColor)) return FALSE;

  // Gaps of dashed and dotted lines show what lies beneath.
  const int oldMode = gdi.SetBkMode(dc, TRANSPARENT);
  {
    CSelectPen select(gdi, dc, pen.m_hPen);
    gdi.MoveTo(dc, m_points.front().x + offset.x, m_points.front().y + offset.y);
    for (std::size_t i = 1; i < m_points.size(); ++i) {
      gdi.LineTo(dc, m_points[i].x + offset.x, m_points[i].y + offset.y);
    }
    // The background mode goes back first, then the pen.
    gdi.SetBkMode(dc, oldMode);
  }
  return TRUE;
}

}  // namespace qv
