// The application object: runs the overlay dialog under a hidden owner frame and applies the
// command line to it.
#pragma once

#include <memory>
#include <string>

#include "app/Settings.h"
#include "marks/SvgReader.h"
#include "overlay/OverlayOptions.h"
#include "platform/framework/Afx.h"

namespace qv {

// atoi as the C library reads numbers (leading white space, an optional sign, digits), except that
// a number beyond the 32-bit range saturates to the nearest 32-bit value instead of being undefined.
int AtoiSaturating(const char* text);

class COverlayApp : public CWinApp, public COverlayOptions {
 public:
  COverlayApp() : CWinApp(nullptr) {}
  ~COverlayApp() override = default;

  BOOL InitInstance() override;

  // Parses m_lpCmdLine and applies the switches to the dialog in their fixed order, then always
  // starts the overlay.
  void ApplyCommandLine(COverlayDlg* pDlg) override;
  // "r,g,b" to a COLORREF; each component is read like atoi and reduced to its low 8 bits.
  static COLORREF ParseColor(std::string text);

  // The settings file's, read before the framework starts; a switch of m_lpCmdLine wins.
  CSettings m_settings;
  // The drawing of --open or --last, read before the framework starts, and its file.
  std::unique_ptr<CDrawing> m_pOpened;
  std::string m_strOpenedName;
};

// The programs' one application object (app/ProgramGlobals.cpp).
extern COverlayApp theApp;

}  // namespace qv
