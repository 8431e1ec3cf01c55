// --help and --version are answered while the program is being loaded: the hook library's
// attach and the static initialisers open the connection to the X server, and these two must
// work without a display and leave the screen alone. The loader runs the executable's
// .preinit_array before any shared library's initialisers, handing it argc and argv. A start
// is told to the display from here too, before the connection opens.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/CommandLineTail.h"
#include "app/Settings.h"
#include "app/Usage.h"
#include "platform/posix/PosixFiles.h"
#include "platform/native/NativeCommandLine.h"
#include "platform/x11/X11Display.h"

namespace {

// The C library's environment may not be set up yet; the loader hands the program its own.
const char* FromEnvironment(char** envp, const char* name) {
  const std::size_t length = std::strlen(name);
  for (char** e = envp; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=') return *e + length + 1;
  }
  return nullptr;
}

void AnswerEarlyRequest(int argc, char** argv, char** envp) {
  const std::string line = qv::native::BuildCommandLine(argc, argv);
  std::string text;
  switch (qv::EarlyRequestOf(qv::CommandLineTail(line.c_str()).c_str())) {
    case qv::EarlyRequest::kHelp: text = qv::UsageText(); break;
    case qv::EarlyRequest::kVersion: text = qv::VersionLine() + '\n'; break;
    case qv::EarlyRequest::kPrintConfig:
      text = qv::PrintProgramSettings(
          qv::CommandLineTail(line.c_str()),
          qv::posix::UsualSettingsPath([envp](const char* name) { return FromEnvironment(envp, name); }),
          qv::posix::ReadSettingsFile);
      break;
    case qv::EarlyRequest::kNone:
      // A start: its capture's pixmap is made with the connection (X11Display.h).
      qv::x11::CX11Display::ReserveScreenPixmap();
      return;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fflush(stdout) == 0;
  // Nothing else has been set up that would need an orderly exit.
  _exit(written ? 0 : 1);
}

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*const s_answerEarlyRequest)(
    int, char**, char**) = &AnswerEarlyRequest;
