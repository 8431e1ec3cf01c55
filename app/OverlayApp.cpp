#include "app/OverlayApp.h"

#include <memory>

#include "overlay/OverlayDlg.h"

namespace qv {

BOOL COverlayApp::InitInstance() {
  // The owner frame keeps the overlay off the taskbar; it is never shown.
  auto* pFrame = new CFrameWnd;
  pFrame->Create(WS_OVERLAPPEDWINDOW);  // not tested: the dialog runs in any case
  {
    COverlayDlg dlg(pFrame);
    m_pMainWnd = &dlg;
    dlg.DoModal();  // however the dialog ended, the program ends
    delete pFrame;  // destroys the frame's window with it
    m_pMainWnd = nullptr;
  }
  // FALSE: the framework runs no message loop of its own and the program ends.
  return FALSE;
}

}  // namespace qv
