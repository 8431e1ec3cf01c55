// Freezing the desktop: the picture goes through the clipboard and into the overlay.
#include "overlay/OverlayDlg.h"

namespace qv {

CursorHandle COverlayDlg::ChooseCursor() {
  if (m_strCursorFile.empty()) return m_ports.cursors.LoadArrowCursor();
  if (m_strCursorFile != m_strLoadedCursorFile) {
    // Loaded once per name: WM_SETCURSOR comes with every mouse move.
    if (m_hFileCursor != nullptr) m_ports.cursors.DestroyCursor(m_hFileCursor);
    m_hFileCursor = m_ports.cursors.LoadCursorFromFile(m_strCursorFile.c_str());
    m_strLoadedCursorFile = m_strCursorFile;
  }
  // A file that cannot be loaded gives the standard arrow rather than no pointer at all.
  return m_hFileCursor != nullptr ? m_hFileCursor : m_ports.cursors.LoadArrowCursor();
}

void COverlayDlg::CaptureWindowToClipboard(WindowHandle hWnd) {
  IGdi& gdi = m_ports.gdi;
  IClipboard& clipboard = m_ports.clipboard;

  CWindowDC windowDC(gdi, hWnd);
  CMemoryDC memDC(gdi, windowDC.m_hDC);
  Rect rect;
  m_ports.windows.GetWindowRect(hWnd, &rect);
  const int cx = rect.right - rect.left;
  const int cy = rect.bottom - rect.top;
  // Compatible with the window's context, not the memory one, to get the screen's colour format.
  const BitmapHandle bitmap = gdi.CreateCompatibleBitmap(windowDC.m_hDC, cx, cy);
  CSelectBitmap select(gdi, memDC.m_hDC, bitmap);
  gdi.BitBlt(memDC.m_hDC, 0, 0, cx, cy, windowDC.m_hDC, 0, 0, SRCCOPY);

  // The captured window becomes the clipboard's owner. Once taken, the bitmap is the clipboard's.
  clipboard.OpenClipboard(hWnd);
  clipboard.EmptyClipboard();
  const BOOL taken = clipboard.SetClipboardBitmap(bitmap);
  clipboard.CloseClipboard();

  select.Restore();
  // A bitmap that the clipboard did not take would otherwise leak.
  if (!taken && bitmap != nullptr) gdi.DeleteBitmap(bitmap);
}

void COverlayDlg::CaptureAllScreensToClipboard(const Rect& screens) {
  IGdi& gdi = m_ports.gdi;
  IClipboard& clipboard = m_ports.clipboard;
  // The screen's own context reaches every monitor; its 0,0 is the primary monitor's corner.
  const DcHandle screenDC = gdi.GetDC(nullptr);
  if (screenDC == nullptr) return;
  const int cx = screens.right - screens.left;
  const int cy = screens.bottom - screens.top;
  {
    CMemoryDC memDC(gdi, screenDC);
    const BitmapHandle bitmap = gdi.CreateCompatibleBitmap(screenDC, cx, cy);
    CSelectBitmap select(gdi, memDC.m_hDC, bitmap);
    gdi.BitBlt(memDC.m_hDC, 0, 0, cx, cy, screenDC, screens.left, screens.top, SRCCOPY);
    const WindowHandle desktop = m_ports.windows.GetDesktopWindow();
    clipboard.OpenClipboard(desktop);
    clipboard.EmptyClipboard();
    const BOOL taken = clipboard.SetClipboardBitmap(bitmap);
    clipboard.CloseClipboard();
    select.Restore();
    if (!taken && bitmap != nullptr) gdi.DeleteBitmap(bitmap);
  }
  gdi.ReleaseDC(nullptr, screenDC);
  m_ptOrigin = Point{screens.left, screens.top};
}

void COverlayDlg::KeepPicture(DcHandle dc, DcHandle source, int cx, int cy) {
  IGdi& gdi = m_ports.gdi;
  DropPicture();
  const BitmapHandle copy = gdi.CreateCompatibleBitmap(dc, cx, cy);
  if (copy == nullptr) return;
  CMemoryDC copyDC(gdi, dc);
  if (copyDC.m_hDC == nullptr) {
    gdi.DeleteBitmap(copy);
    return;
  }
  {
    CSelectBitmap select(gdi, copyDC.m_hDC, copy);
    gdi.BitBlt(copyDC.m_hDC, 0, 0, cx, cy, source, 0, 0, SRCCOPY);
  }
  m_marks.SetPicture(copy, cx, cy);
}

void COverlayDlg::DropPicture() { m_marks.DropPicture(); }

BOOL COverlayDlg::StartOverlay() {
  IGdi& gdi = m_ports.gdi;
  IClipboard& clipboard = m_ports.clipboard;

  m_ports.cursors.SetCursor(ChooseCursor());
  if (m_pOpened != nullptr) return StartOpened();
  // An overlay that showed its picture covered the whole screen: once it shrinks, the windows
  // beneath must repaint (each by its own program, frames by the window manager) before the
  // desktop is captured as the user sees it. Bounded: a screen that never stops changing is
  // captured as it is at the deadline.
  const bool covered = m_bOverlayActive != FALSE;
  MoveWindow(0, 0, 0, 0, /*repaint=*/TRUE);
  if (covered) m_ports.windows.WaitForScreenQuiet(kRepaintQuietMs, kRepaintDeadlineMs);
  Rect screens;
  if (m_bAllScreens && m_ports.windows.GetVirtualScreenRect(&screens) &&
      screens.right > screens.left && screens.bottom > screens.top) {
    CaptureAllScreensToClipboard(screens);
  } else {
    m_ptOrigin = Point{0, 0};
    CaptureWindowToClipboard(m_ports.windows.GetDesktopWindow());
  }

  if (!clipboard.IsBitmapAvailable()) return FALSE;
  if (!clipboard.OpenClipboard(m_hWnd)) return FALSE;
  const BitmapHandle bitmap = clipboard.GetClipboardBitmap();  // borrowed from the clipboard
  clipboard.CloseClipboard();  // closed before any message box can come up

  if (bitmap == nullptr) {
    AfxMessageBox("Failed: Read data from clipboard.", MB_OK, 0);
    return FALSE;
  }
  if (!gdi.AttachBitmap(bitmap)) {
    AfxMessageBox("Failed: Attach Clipboard image.", MB_OK, 0);
    return FALSE;
  }
  BitmapInfo bm;
  if (!gdi.GetBitmapInfo(bitmap, &bm)) {
    AfxMessageBox("Failed: GetBitmap", MB_OK, 0);
    return FALSE;
  }

  ModifyStyle(WS_BORDER, 0, 0);
  SetWindowPosNoTopMost(m_ptOrigin.x, m_ptOrigin.y, bm.bmWidth, bm.bmHeight, SWP_SHOWWINDOW);

  {
    CClientDC dc(this);
    CMemoryDC memDC(gdi, dc.m_hDC);
    CSelectBitmap select(gdi, memDC.m_hDC, bitmap);
    gdi.BitBlt(dc.m_hDC, 0, 0, bm.bmWidth, bm.bmHeight, memDC.m_hDC, 0, 0, SRCCOPY);
    // The clipboard's bitmap is only borrowed and may change: the repaint needs a copy of its own.
    KeepPicture(dc.m_hDC, memDC.m_hDC, bm.bmWidth, bm.bmHeight);
    select.Restore();

    m_bOverlayActive = TRUE;
    // Never released explicitly; it ends at the latest with the window.
    m_ports.windows.SetCapture(m_hWnd);
  }
  return TRUE;
}

}  // namespace qv
