// The program's entry. By now the static initialisers have run: the hook library was attached
// when the program was loaded, and the ports, the application object and the key message exist.
#include "app/CommandLineTail.h"
#include "app/OverlayApp.h"
#include "app/Settings.h"
#include "app/Usage.h"
#include "platform/framework/Afx.h"
#include "platform/win32/UsageBox.h"
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Ports.h"

namespace {

// To the standard output when it leads somewhere (quorvane.exe --print-config > quorvane.ini),
// else in a message box.
void PrintConfig(const std::string& text) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN) {
    ::DWORD written = 0;
    if (::WriteFile(out, text.data(), static_cast<::DWORD>(text.size()), &written, nullptr) &&
        written == text.size()) {
      return;
    }
  }
  ::MessageBoxA(nullptr, text.c_str(), qv::kProgramName, MB_OK | MB_ICONINFORMATION);
}

}  // namespace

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
    case qv::EarlyRequest::kPrintConfig:
      PrintConfig(qv::PrintProgramSettings(tail, qv::win32::UsualSettingsPath(), qv::win32::ReadSettingsFile));
      return 0;
    case qv::EarlyRequest::kNone:
      break;
  }
  // The application gets the settings file under the command line.
  return qv::AfxWinMain(qv::ReadProgramSettings(tail, qv::win32::UsualSettingsPath(),
                                                qv::win32::ReadSettingsFile, &qv::theApp.m_settings));
}
