// Taking a drawing up again: the picture of a saved SVG is the frozen screen, and its marks are
// the document's. The desktop is not captured and the clipboard is left as it is.
#include <cmath>
#include <cstdio>

#include "overlay/OverlayDlg.h"

namespace qv {

void COverlayDlg::SetOpenedDrawing(std::unique_ptr<CDrawing> drawing, std::string name) {
  m_pOpened = std::move(drawing);
  m_strOpenedName = std::move(name);
  m_bOpenedShown = false;
}

BOOL COverlayDlg::StartOpened() {
  IGdi& gdi = m_ports.gdi;
  std::string note;
  // A second start (-start before the other switches) shows the same document again.
  if (!m_bOpenedShown) {
    m_bOpenedShown = true;
    Rect screen{};
    m_ports.windows.GetWindowRect(m_ports.windows.GetDesktopWindow(), &screen);
    const int fromCx = m_pOpened->width, fromCy = m_pOpened->height;
    const double factor = FitDrawing(m_pOpened.get(), screen.right - screen.left, screen.bottom - screen.top);
    if (factor < 1.0) {
      char text[512];
      std::snprintf(text, sizeof text, "%s is %dx%d, larger than the screen: shown at %d%% (%dx%d)",
                    m_strOpenedName.c_str(), fromCx, fromCy, static_cast<int>(std::floor(factor * 100)),
                    m_pOpened->width, m_pOpened->height);
      note = text;
      std::fprintf(stderr, "quorvane: %s\n", text);
      std::fflush(stderr);
    }
    m_marks.DeleteAll();
    DropPicture();
    const WindowHandle desktop = m_ports.windows.GetDesktopWindow();
    CWindowDC screenDC(gdi, desktop);
    const BitmapHandle picture = gdi.CreateCompatibleBitmap(screenDC.m_hDC, m_pOpened->width, m_pOpened->height);
    if (picture == nullptr || !gdi.SetBitmapPixels(screenDC.m_hDC, picture, m_pOpened->picture)) {
      if (picture != nullptr) gdi.DeleteBitmap(picture);
      AfxMessageBox("Failed: make the picture of the drawing", MB_OK, 0);
      return FALSE;
    }
    m_marks.SetPicture(picture, m_pOpened->width, m_pOpened->height);
    for (auto& mark : m_pOpened->marks) {
      // A text read back is laid out in this system's font before it goes on the screen.
      if (mark->Kind() == MarkKind::Text) static_cast<CTextMark&>(*mark).Measure(gdi, screenDC.m_hDC);
      m_marks.Add(std::move(mark));
    }
    m_pOpened->marks.clear();
    // The pixels are the document's bitmap now.
    std::vector<COLORREF>().swap(m_pOpened->picture);
  }
  if (m_marks.Picture() == nullptr) return FALSE;

  m_ptOrigin = Point{0, 0};
  ModifyStyle(WS_BORDER, 0, 0);
  SetWindowPosNoTopMost(0, 0, m_marks.PictureWidth(), m_marks.PictureHeight(), SWP_SHOWWINDOW);
  {
    CClientDC dc(this);
    m_marks.Paint(dc.m_hDC);
  }
  m_bOverlayActive = TRUE;
  m_ports.windows.SetCapture(m_hWnd);
  if (!note.empty()) ShowNote(note);
  return TRUE;
}

}  // namespace qv
