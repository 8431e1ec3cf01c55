// qv_launch: starts a Windows program with a command line taken from the environment exactly as
// it is, so that nothing between the user's shell and CreateProcess reads it again: no cmd, no
// batch file, no loader that quotes each argument anew. A carriage return, &, |, %VAR% or a quote
// in it is just a character of the program's command line.
//
//   QV_LAUNCH_LINE     the whole command line, the program's own name first, as the program
//                      shall see it in GetCommandLine
//   QV_LAUNCH_PROGRAM  optional: the program's file; without it CreateProcess takes the line's
//                      first word (in quotes when it holds blanks), as a command prompt would
//
// Both are taken out of the environment that the program inherits. The program runs in a job
// that ends with this process, so that ending the launcher (a signal to the Wine process) ends
// the program too. Returns the program's exit status, or 127 with a line on standard error when
// it cannot be started.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kCannotStart = 127;

// The variable's value, or an empty vector when it is not set. The result ends with a NUL.
std::vector<wchar_t> Variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::vector<wchar_t> value(size);
  const DWORD got = GetEnvironmentVariableW(name, value.data(), size);
  if (got == 0 || got >= size) return {};
  value.resize(got + 1);
  return value;
}

int Fail(const char* what) {
  std::fprintf(stderr, "qv_launch: %s (error %lu)\n", what, GetLastError());
  return kCannotStart;
}

}  // namespace

int main() {
  std::vector<wchar_t> line = Variable(L"QV_LAUNCH_LINE");
  const std::vector<wchar_t> program = Variable(L"QV_LAUNCH_PROGRAM");
  if (line.empty()) {
    std::fprintf(stderr, "qv_launch: QV_LAUNCH_LINE is not set\n");
    return kCannotStart;
  }
  SetEnvironmentVariableW(L"QV_LAUNCH_LINE", nullptr);
  SetEnvironmentVariableW(L"QV_LAUNCH_PROGRAM", nullptr);

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  if (!CreateProcessW(program.empty() ? nullptr : program.data(), line.data(), nullptr, nullptr,
                      FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup, &started)) {
    return Fail("cannot start the program");
  }
  if (job != nullptr) AssignProcessToJobObject(job, started.hProcess);
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);

  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = kCannotStart;
  if (!GetExitCodeProcess(started.hProcess, &status)) status = kCannotStart;
  CloseHandle(started.hProcess);
  return static_cast<int>(status);
}
