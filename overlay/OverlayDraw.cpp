// Freehand drawing, repaint, and the small handlers for background, pointer and focus.
#include "overlay/OverlayDlg.h"

#include <algorithm>

namespace qv {

void COverlayDlg::OnLButtonDown(UINT nFlags, Point point) {
  (void)nFlags;
  if (m_bOverlayActive) {
    m_strokes.push_back(std::make_unique<CStroke>(m_nPenWidth, m_nPenStyle, m_crPenColor));
    m_pCurStroke = m_strokes.back().get();
    m_ptCurrent = point;
    m_ptLast = point;
    m_bDrawing = TRUE;
    m_pCurStroke->m_points.push_back(point);
    // A new stroke is a step that undo takes back, and what was undone cannot come back.
    m_undo.push_back(CEditStep{});
    m_redo.clear();
    // With Shift held the stroke is one straight segment from here to the pointer.
    m_bStraight = (m_ports.windows.GetKeyState(static_cast<int>(VK_SHIFT)) & 0x8000) != 0;
    m_rcBand = Rect{};
  }
  Default();
}

void COverlayDlg::OnMouseMove(UINT nFlags, Point point) {
  (void)nFlags;
  if (m_bDrawing && m_pCurStroke != nullptr && m_bStraight) {
    // Rubber band: the segment moves to the pointer, and what it covered before comes back.
    m_pCurStroke->m_points.resize(1);
    m_pCurStroke->m_points.push_back(point);
    m_pCurStroke->ForgetBounds();
    m_ptCurrent = point;
    m_ptLast = point;
    const Rect band = m_pCurStroke->Bounds();
    Rect both = band;
    if (m_rcBand.right > m_rcBand.left) {
      both = Rect{std::min(band.left, m_rcBand.left), std::min(band.top, m_rcBand.top),
                  std::max(band.right, m_rcBand.right), std::max(band.bottom, m_rcBand.bottom)};
    }
    RepairRect(both);
    m_rcBand = band;
  } else if (m_bDrawing && m_pCurStroke != nullptr) {
    IGdi& gdi = m_ports.gdi;
    CClientDC dc(this);
    m_pCurStroke->m_points.push_back(point);
    // One segment per move, with the overlay's current pen (which may differ from the stroke's).
    CPen pen(gdi);
    if (!pen.CreatePen(m_nPenStyle, m_nPenWidth, m_crPenColor)) return;  // no default processing
    {
      CSelectPen select(gdi, dc.m_hDC, pen.m_hPen);
      m_ptCurrent = point;
      gdi.MoveTo(dc.m_hDC, m_ptLast.x, m_ptLast.y);
      gdi.LineTo(dc.m_hDC, m_ptCurrent.x, m_ptCurrent.y);
    }
    m_ptLast = m_ptCurrent;
  }
  Default();
}

void COverlayDlg::OnLButtonUp(UINT nFlags, Point point) {
  (void)nFlags;
  (void)point;
  m_bDrawing = FALSE;  // the capture stays with the overlay
  // The finished stroke goes onto the annotated screen now, between two drags.
  if (m_pCurStroke != nullptr) CommitStrokes();
  Default();
}

void COverlayDlg::OnPaint() {
  IGdi& gdi = m_ports.gdi;
  CPaintDC paintDC(this);
  CClientDC dc(this);
  // The frozen picture first: the window system does not keep what lies beneath the overlay.
  if (m_hPicture != nullptr) {
    CMemoryDC memDC(gdi, dc.m_hDC);
    CSelectBitmap select(gdi, memDC.m_hDC, m_hPicture);
    gdi.BitBlt(dc.m_hDC, 0, 0, m_cxPicture, m_cyPicture, memDC.m_hDC, 0, 0, SRCCOPY);
  }
  // Every stroke whole, through the client-area context, oldest first.
  for (const auto& stroke : m_strokes) stroke->Draw(gdi, dc.m_hDC);
  if (!m_strNote.empty()) DrawNote(dc.m_hDC, Point{0, 0});
}

BOOL COverlayDlg::OnEraseBkgnd(DcHandle dc) {
  (void)dc;
  return TRUE;
}

BOOL COverlayDlg::OnSetCursor(WindowHandle hWnd, UINT nHitTest, UINT message) {
  (void)hWnd;
  (void)nHitTest;
  (void)message;
  m_ports.cursors.SetCursor(ChooseCursor());
  return TRUE;
}

void COverlayDlg::OnKillFocus(WindowHandle hNewWnd) {
  (void)hNewWnd;
  Default();
  m_ports.windows.RedrawWindow(nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

}  // namespace qv
