#include "overlay/Stroke.h"

namespace qv {

const CRuntimeClass CStroke::classCStroke = {"CStroke", sizeof(CStroke), 2, &CStroke::CreateObject,
                                             &CObject::classCObject};

CObject* CStroke::CreateObject() { return new CStroke; }

CStroke::CStroke() : m_nWidth(1), m_nStyle(PS_SOLID), m_crColor(0) {}

CStroke::CStroke(int nWidth, int nStyle, COLORREF crColor)
    : m_nWidth(nWidth), m_nStyle(nStyle), m_crColor(crColor) {}

BOOL CStroke::Draw(IGdi& gdi, DcHandle dc) const {
  if (m_points.empty()) return TRUE;  // no pen, and the context is not touched
  CPen pen(gdi);
  if (!pen.CreatePen(m_nStyle, m_nWidth, m_crColor)) return FALSE;

  // Gaps of dashed and dotted lines show what lies beneath.
  const int oldMode = gdi.SetBkMode(dc, TRANSPARENT);
  {
    CSelectPen select(gdi, dc, pen.m_hPen);
    gdi.MoveTo(dc, m_points.front().x, m_points.front().y);
    for (std::size_t i = 1; i < m_points.size(); ++i) gdi.LineTo(dc, m_points[i].x, m_points[i].y);
    // The background mode goes back first, then the pen.
    gdi.SetBkMode(dc, oldMode);
  }
  return TRUE;
}

}  // namespace qv
