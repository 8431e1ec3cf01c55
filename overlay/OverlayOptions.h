// What the overlay dialog asks of the application at the end of its initialisation: that the
// command line be applied to it. The application object implements it; the dialog finds the one
// instance the way the framework finds the application (AfxGetApp), so that overlay/ needs
// nothing of app/.
#pragma once

namespace qv {

class COverlayDlg;

class COverlayOptions {
 public:
  COverlayOptions();
  virtual ~COverlayOptions();
  COverlayOptions(const COverlayOptions&) = delete;
  COverlayOptions& operator=(const COverlayOptions&) = delete;

  // Applies the switches to the dialog in their fixed order, then always starts the overlay.
  virtual void ApplyCommandLine(COverlayDlg* pDlg) = 0;

  // The instance made last and still alive, or null.
  static COverlayOptions* Current();

 private:
  COverlayOptions* m_pOuter;
};

}  // namespace qv
