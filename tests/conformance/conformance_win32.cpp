// The conformance table on the real Win32 backend: the reference run, under Wine on Linux.
#include <cstdio>
#include <string>

#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Ports.h"
#include "tests/conformance/Conformance.h"

namespace qv::conformance {
namespace {

// Runs the shared conformance table against the real Win32 ports and turns its result into the
// exit status. The backend bundles the ports the rows work on and adds the operations a row needs
// beside them: raw hook calls, synthetic keys, pixel reads, a second process that takes the
// clipboard, and a deadline. main builds one backend and hands it to RunTable, so the rows share
// the same ports. The deadline is a pair: ArmDeadline sets a timer on the dialog, and
// PassedDeadline recognises that timer's message by the id below.
constexpr UINT_PTR kDeadlineTimer = 0x51;
constexpr UINT kDeadlineMs = 5000;

class CWin32Backend final : public IBackend {
 public:
  CWin32Backend()
      : m_ports{win32::Win32Windows(), win32::Win32Gdi(), win32::Win32Clipboard(),
                win32::Win32Cursors(), win32::Win32KeyboardHook()} {}
  const char* Name() const override { return "win32"; }
  Ports& ports() override { return m_ports; }

  // The two flags choose the module and the thread independently. With thisThread false the thread
  // id is 0, which asks for a hook on every thread of the desktop. A refused hook comes back as a
  // null handle.
  HookHandle SetKeyboardHook(HookProcFn proc, bool withModule, bool thisThread) override {
    // The calling conventions agree on x86-64: the table's procedures are hook procedures.
    const HHOOK hook = ::SetWindowsHookExA(WH_KEYBOARD, reinterpret_cast<HOOKPROC>(proc),
                                           withModule ? ::GetModuleHandleA(nullptr) : nullptr,
                                           thisThread ? ::GetCurrentThreadId() : 0);
    return reinterpret_cast<HookHandle>(hook);
  }
  LRESULT CallNextHook(HookHandle hook, int nCode, WPARAM wParam, LPARAM lParam) override {
    return ::CallNextHookEx(reinterpret_cast<HHOOK>(hook), nCode, wParam, lParam);
  }
  BOOL Unhook(HookHandle hook) override {
    return ::UnhookWindowsHookEx(reinterpret_cast<HHOOK>(hook));
  }

  // SendInput names no target window: the keys go to whichever window has the keyboard focus, so
  // the window is brought forward and focused first.
  void TypeKey(WindowHandle hwnd, UINT vk) override {
    ::SetForegroundWindow(win32::ToHwnd(hwnd));
    ::SetFocus(win32::ToHwnd(hwnd));
    INPUT keys[2] = {};
    for (INPUT& key : keys) {
      key.type = INPUT_KEYBOARD;
      key.ki.wVk = static_cast<WORD>(vk);
      key.ki.wScan = static_cast<WORD>(::MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
    }
    // The first entry stays a press and the second becomes the release. Both go in one SendInput
    // call, so no other input can fall between them.
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, keys, sizeof(INPUT));
  }
  COLORREF ReadPixel(WindowHandle hwnd, int x, int y) override {
    const HDC dc = ::GetDC(win32::ToHwnd(hwnd));
    const COLORREF c = ::GetPixel(dc, x, y);
    ::ReleaseDC(win32::ToHwnd(hwnd), dc);
    return c;
  }
  bool IsVisible(WindowHandle hwnd) override {
    return ::IsWindowVisible(win32::ToHwnd(hwnd)) != 0;
  }
  // A process of its own (the fault tests' helper, beside this program) opens the clipboard,
  // empties it and puts text on it.
  void OtherProgramTakesClipboard() override {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path);
    // Keeps the path up to its last separator. With no separator, npos + 1 wraps to 0 and the
    // whole string is erased, which leaves names relative to the current directory.
    dir.erase(dir.find_last_of("\\/") + 1);
    const std::string exitFile = dir + "qv_conformance_clip.done";
    ::DeleteFileA(exitFile.c_str());
    std::string command = "\"" + dir + "qv_winhelper.exe\" clip text now \"" + exitFile + "\" 20";
    // Its lines are not the table's.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE nul = ::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                     0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Needed for the two output handles to count. They reach the helper only because NUL was
    // opened as inheritable and CreateProcessA is told to pass handles on.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process);
    if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
    if (!started) {
      std::printf("             could not start qv_winhelper.exe: error %lu\n", ::GetLastError());
      return;
    }
    // Taken once its text is there and it has closed the clipboard again.
    const ULONGLONG deadline = ::GetTickCount64() + 10000;
    while (::GetTickCount64() < deadline) {
      ::DWORD owner = 0;
      if (const HWND hwnd = ::GetClipboardOwner()) ::GetWindowThreadProcessId(hwnd, &owner);
      // The owner is known only by its process id. It stays 0 while the clipboard has no owner,
      // and that matches no started process.
      if (owner == process.dwProcessId && ::GetOpenClipboardWindow() == nullptr &&
          ::IsClipboardFormatAvailable(CF_TEXT)) {
        break;
      }
      ::Sleep(10);
    }
    const HANDLE done = ::CreateFileA(exitFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (done != INVALID_HANDLE_VALUE) ::CloseHandle(done);
    ::WaitForSingleObject(process.hProcess, 5000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::DeleteFileA(exitFile.c_str());
  }
  // Converts dialog units to pixels in a copy, so the caller's rectangle is untouched on failure.
  bool MapDialogUnits(WindowHandle dialog, Rect* rect) override {
    RECT r{rect->left, rect->top, rect->right, rect->bottom};
    if (!::MapDialogRect(win32::ToHwnd(dialog), &r)) return false;
    *rect = Rect{r.left, r.top, r.right, r.bottom};
    return true;
  }
  void ArmDeadline(WindowHandle dialog) override {
    ::SetTimer(win32::ToHwnd(dialog), kDeadlineTimer, kDeadlineMs, nullptr);
  }
  bool PassedDeadline(const Message& msg) override {
    // The id is checked too, since other timers also arrive as WM_TIMER.
    return msg.message == WM_TIMER && msg.wParam == kDeadlineTimer;
  }

 private:
  Ports m_ports;
};

}  // namespace
}  // namespace qv::conformance

int main() {
  qv::conformance::CWin32Backend backend;
  // Folded to 0 or 1: a result such as 256 would read as success where only the low byte of the
  // status is kept.
  return qv::conformance::RunTable(backend) == 0 ? 0 : 1;
}
