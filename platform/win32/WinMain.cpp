// The program's entry. By now the static initialisers have run: the hook library was attached
// when the program was loaded, and the ports, the application object and the key message exist.
#include "app/CommandLineTail.h"
#include "app/OpenRequest.h"
#include "app/OverlayApp.h"
#include "app/Settings.h"
#include "app/Usage.h"
#include "overlay/SaveJob.h"
#include "platform/framework/Afx.h"
#include "platform/win32/Win32Drawing.h"
#include "platform/win32/UsageBox.h"
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Ports.h"

#include <cstdio>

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
  const std::string switches = qv::ReadProgramSettings(tail, qv::win32::UsualSettingsPath(),
                                                       qv::win32::ReadSettingsFile, &qv::theApp.m_settings);
  // A drawing to take up again is read before anything shows; one that is none of ours ends the
  // start with its line on the standard error, as the settings file's problems are told.
  const qv::OpenRequest open = qv::OpenRequestOf(switches);
  const std::string problem = qv::OpenProgramDrawing(open, qv::win32::LastDrawingPath(), qv::win32::ReadDrawingFile,
                                                     &qv::theApp.m_pOpened, &qv::theApp.m_strOpenedName);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", qv::kProgramName, problem.c_str());
    std::fflush(stderr);
    return 1;
  }
  const int status = qv::AfxWinMain(open.tail);
  // The drawing kept at the end was written beside the rest of the end.
  qv::WaitForKeptDrawing();
  return status;
}
