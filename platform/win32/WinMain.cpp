// The program's entry. By now the static initialisers have run: the hook library was attached
// when the program was loaded, and the ports, the application object and the key message exist.
#include "app/CommandLineTail.h"
#include "app/Usage.h"
#include "platform/framework/Afx.h"
#include "platform/win32/UsageBox.h"
#include "platform/win32/Win32Api.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The framework gets the command line after the program's own name.
  const std::string tail = qv::CommandLineTail(::GetCommandLineA());
  // A GUI program has no console to print to: help and version come in a message box, before
  // the desktop is touched.
  switch (qv::EarlyRequestOf(tail.c_str())) {
    case qv::EarlyRequest::kHelp:
      // The usage is some 50 lines: a box that scrolls, which fits a small screen.
      qv::win32::ShowUsageBox(qv::UsageText(qv::UsageForm::kTerminal), qv::kProgramName);
      return 0;
    case qv::EarlyRequest::kVersion:
      ::MessageBoxA(nullptr, qv::VersionLine().c_str(), qv::kProgramName, MB_OK | MB_ICONINFORMATION);
      return 0;
    case qv::EarlyRequest::kNone:
      break;
  }
  return qv::AfxWinMain(tail);
}
