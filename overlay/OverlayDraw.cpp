// Drawing marks with the pointer, repaint, and the small handlers for background, pointer and focus.
#include "overlay/OverlayDlg.h"

#include "marks/MarkKinds.h"

#include <algorithm>

namespace qv {

void COverlayDlg::OnLButtonDown(UINT nFlags, Point point) {
  (void)nFlags;
  m_bErasing = m_bOverlayActive && m_bEraser;
  if (m_bOverlayActive && m_bTextMode) {
    // A click on the text being typed goes on typing; elsewhere it ends it and places another.
    if (Typing()) {
      const Rect box = m_pText->Box();
      const Rect lineBox{box.left, box.top, std::max(box.right, box.left + m_pText->Pixels()), box.bottom};
      if (point.x >= lineBox.left && point.x < lineBox.right && point.y >= lineBox.top && point.y < lineBox.bottom) {
        Default();
        return;
      }
      EndText();
    }
    PlaceText(point);
  } else if (m_bErasing) {
    m_bDrawing = TRUE;
    m_marks.EraseAt(point, kEraserReach);
  } else if (m_bOverlayActive) {
    // The keys held now pick the kind: Shift a straight line, Control a rectangle, and so on.
    IWindows& windows = m_ports.windows;
    const MarkKind kind = DecideMarkKind(m_markKeys, Bindings(),
                                         [&](int vk) { return (windows.GetKeyState(vk) & 0x8000) != 0; },
                                         m_bHighlighter ? MarkKind::Highlight : MarkKind::Freehand);
    CMark& mark = m_marks.Begin(MakeMark(kind, CMarkPen{m_nPenWidth, m_nPenStyle, m_crPenColor, m_nHighlightOpacity}));
    m_ptCurrent = point;
    m_ptLast = point;
    m_bDrawing = TRUE;
    mark.m_points.push_back(point);
    m_rcBand = Rect{};
  }
  Default();
}

void COverlayDlg::OnMouseMove(UINT nFlags, Point point) {
  (void)nFlags;
  CMark* mark = m_marks.Current();
  if (m_bDrawing && m_bErasing) {
    m_marks.EraseAt(point, kEraserReach);
  } else if (m_bDrawing && mark != nullptr && mark->FollowsThePointer()) {
    // Rubber band: the mark moves with the pointer, and what it covered before comes back.
    mark->DragTo(point);
    m_ptCurrent = point;
    m_ptLast = point;
    const Rect band = mark->DragBand();
    Rect both = band;
    if (m_rcBand.right > m_rcBand.left) {
      both = Rect{std::min(band.left, m_rcBand.left), std::min(band.top, m_rcBand.top),
                  std::max(band.right, m_rcBand.right), std::max(band.bottom, m_rcBand.bottom)};
    }
    m_marks.RepairRect(both);
    m_rcBand = band;
  } else if (m_bDrawing && mark != nullptr) {
    IGdi& gdi = m_ports.gdi;
    CClientDC dc(this);
    mark->DragTo(point);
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
  m_bErasing = FALSE;
  // A text placed by this click stays open while it is typed.
  if (Typing()) {
    Default();
    return;
  }
  // The finished mark goes onto the annotated screen now, between two drags.
  switch (m_marks.Finish()) {
    case CMarkDocument::Finished::Redacted: KeepRedactedPicture(); break;
    case CMarkDocument::Finished::RedactionFailed: ShowNote("Failed: hide the rectangle"); break;
    case CMarkDocument::Finished::Mark: break;
  }
  Default();
}

void COverlayDlg::OnPaint() {
  CPaintDC paintDC(this);
  CClientDC dc(this);
  m_marks.Paint(dc.m_hDC);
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
