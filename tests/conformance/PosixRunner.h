// What the runners of the native backends (X11, Wayland) share: the rows reach the hook
// library's system calls directly, so its two exports are not used; a stand-in for the program's
// module; and a deadline for a row that never ends, since their loops wait on the server.
#pragma once

#include <unistd.h>

#include <csignal>

#include "platform/ports.h"

namespace qv::conformance {

class CNoLibrary final : public IKeyboardHook {
 public:
  int InstallKBHook(WindowHandle) override { return 0; }
  int UnInstallKBHook(WindowHandle) override { return 0; }
};

inline ModuleHandle ProgramModule() {
  static char s_module;
  return reinterpret_cast<ModuleHandle>(&s_module);
}

// A row's dialog that reaches no end within 10 s ends the run with a line that says so.
inline void ArmAlarmDeadline() {
  std::signal(SIGALRM, [](int) {
    static const char text[] = "a row reached no end within its deadline\n";
    (void)!write(1, text, sizeof text - 1);
    _exit(1);
  });
  alarm(10);
}

}  // namespace qv::conformance
