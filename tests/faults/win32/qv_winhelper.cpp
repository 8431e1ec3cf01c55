// A small Windows program of the fault tests, run under Wine next to quorvane.exe in the same
// Wine prefix. One console program with these jobs:
//
//   qv_winhelper clip <content> <release> <exit-file> <timeout-s>
//       Opens the clipboard and keeps it open, as a busy program would. <content>: "keep" (leave
//       what is there), "empty", "text", or "bitmap:<w>x<h>:<rrggbb>" (one solid picture).
//       Prints HELD once the clipboard is open with that content. <release>: a file whose
//       appearance closes the clipboard, "now" (close at once), "dialog" (close as soon as a
//       window of quorvane.exe exists), or "window+<ms>" (close <ms> milliseconds after a window
//       of quorvane.exe first exists, saying PROGRAM WINDOW then: the program's start meets the
//       clipboard held). Prints RELEASED, then stays (so that its clipboard data has an owner
//       process) until <exit-file> appears. Gives up after <timeout-s> seconds.
//   qv_winhelper keys <timeout-s>
//       Shows a window titled "qv_keysink" and prints KEY <vk> for each WM_KEYDOWN it receives.
//   qv_winhelper ping <exe-name> <timeout-s>
//       Waits until each process of that name has a window, then for each prints PROCESS <pid>,
//       WINDOW <hwnd> <class> <visible> <w>x<h>+<x>+<y> for its top-level windows (class #32770
//       is tagged "dialog"), and ALIVE when its thread answers a sent WM_NULL, HUNG when not.
//   qv_winhelper tap <hwnd> <key>
//       Makes the window the foreground window and types the key through SendInput, the path of a
//       real keystroke in the system (when no window of the program is on the X screen, X cannot
//       give it the focus).
//   qv_winhelper mouselog
//       A control for the load case: a black window over the whole screen that holds the mouse
//       capture and draws each move as a red segment from the last point, as the overlay does.
//       Prints JUMP <from> <to> for each move of more than one pixel along an axis, and MOVES <n>
//       JUMPS <m> when X is typed.
//   qv_winhelper box <exe-name> <timeout-s>
//       Waits for a visible dialog (#32770) of the process of that name, then prints SCREEN <w>x<h>,
//       BOX <w>x<h>+<x>+<y> (its window rectangle) and CHILD <class> visible=<0|1>
//       <w>x<h>+<x>+<y> "<text>" for each of its child windows (screen coordinates; the first 60
//       characters of the text, line breaks as |).
//   qv_winhelper settle <timeout-s>
//       Shows a 1x1 window titled "qv_settle" at the screen's corner, prints HOLDING <vk>... (the
//       keys the system holds for pressed), READY, and SETTLED once no key is held, then ends;
//       HELD <vk>... at the timeout. When X gives a window of Wine the focus, Wine sets the keys
//       it holds to what X holds.
//   qv_winhelper gdi <exe-name>
//       Prints the GDI and USER object counts that the system reports for the process of that
//       name, and for itself before and after it makes 16 pens (to tell a system that always
//       reports 0).
#include <windows.h>
#include <tlhelp32.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

DWORD FindProcess(const char* exeName) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32First(snap, &entry); more; more = Process32Next(snap, &entry)) {
    if (_stricmp(entry.szExeFile, exeName) == 0) {
      found = entry.th32ProcessID;
      break;
    }
  }
  CloseHandle(snap);
  return found;
}

BOOL CALLBACK FindWindowOf(HWND hwnd, LPARAM param) {
  auto* state = reinterpret_cast<std::pair<DWORD, bool>*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == state->first) {
    state->second = true;
    return FALSE;
  }
  return TRUE;
}

// A window of quorvane.exe exists: its dialog is made just before the overlay starts.
bool ProgramHasWindow() {
  std::pair<DWORD, bool> state{FindProcess("quorvane.exe"), false};
  if (state.first == 0) return false;
  EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&state));
  return state.second;
}

HWND MakeWindow(const char* title, DWORD style, WNDPROC proc) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = title;
  RegisterClassA(&wc);
  return CreateWindowExA(0, title, title, style, 100, 100, 300, 200, nullptr, nullptr,
                         wc.hInstance, nullptr);
}

bool PutContent(const std::string& content) {
  if (content == "keep") return true;
  if (!EmptyClipboard()) return false;
  if (content == "empty") return true;
  if (content == "text") {
    const char text[] = "only text here";
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
    std::memcpy(GlobalLock(mem), text, sizeof text);
    GlobalUnlock(mem);
    return SetClipboardData(CF_TEXT, mem) != nullptr;
  }
  int w = 0, h = 0;
  unsigned rgb = 0;
  if (std::sscanf(content.c_str(), "bitmap:%dx%d:%x", &w, &h, &rgb) != 3) return false;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bitmap);
  HBRUSH brush = CreateSolidBrush(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
  RECT all{0, 0, w, h};
  FillRect(mem, &all, brush);
  DeleteObject(brush);
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return SetClipboardData(CF_BITMAP, bitmap) != nullptr;  // the clipboard owns it now
}

int Clip(const std::string& content, const std::string& release, const std::string& exitFile,
         int timeoutSeconds) {
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeoutSeconds) * 1000;
  auto timedOut = [&] { return static_cast<int>(GetTickCount() - deadline) >= 0; };
  // SetClipboardData needs an owner window: with none, Windows refuses the data.
  HWND owner = MakeWindow("qv_clipowner", WS_OVERLAPPED, DefWindowProcA);
  while (!OpenClipboard(owner)) {
    if (timedOut()) {
      Say("NOTOPENED\n");
      return 2;
    }
    Sleep(10);
  }
  if (!PutContent(content)) {
    CloseClipboard();
    Say("NOCONTENT %lu\n", GetLastError());
    return 2;
  }
  Say("HELD\n");
  const bool afterWindow = release.rfind("window+", 0) == 0;
  const DWORD holdAfterWindowMs = afterWindow ? std::strtoul(release.c_str() + 7, nullptr, 10) : 0;
  bool windowSeen = false;
  DWORD windowSeenAt = 0;
  while (release != "now" && !timedOut()) {
    if (afterWindow) {
      if (!windowSeen && ProgramHasWindow()) {
        windowSeen = true;
        windowSeenAt = GetTickCount();
        Say("PROGRAM WINDOW\n");
      }
      if (windowSeen && GetTickCount() - windowSeenAt >= holdAfterWindowMs) break;
    } else if (release == "dialog" ? ProgramHasWindow() : FileExists(release)) {
      break;
    }
    Pump();
    Sleep(release == "dialog" ? 0 : afterWindow ? 5 : 10);
  }
  CloseClipboard();
  Say("RELEASED\n");
  while (!FileExists(exitFile) && !timedOut()) {
    Pump();
    Sleep(20);
  }
  return 0;
}

LRESULT CALLBACK KeySinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_KEYDOWN) Say("KEY %u\n", static_cast<unsigned>(wParam));
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int Keys(int timeoutSeconds) {
  HWND hwnd = MakeWindow("qv_keysink", WS_OVERLAPPEDWINDOW | WS_VISIBLE, KeySinkProc);
  if (hwnd == nullptr) return 2;
  Say("READY\n");
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeoutSeconds) * 1000;
  while (static_cast<int>(GetTickCount() - deadline) < 0) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return 0;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  return 0;
}

// The keys the system holds for pressed (mouse buttons left out), as " <vk>" each.
std::string HeldKeys() {
  std::string held;
  for (int vk = 0x08; vk < 0xFF; ++vk) {
    if (GetAsyncKeyState(vk) & 0x8000) {
      held += ' ';
      held += std::to_string(vk);
    }
  }
  return held;
}

int Settle(int timeoutSeconds) {
  HWND hwnd = MakeWindow("qv_settle", WS_POPUP | WS_VISIBLE, DefWindowProcA);
  if (hwnd == nullptr) return 2;
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 1, 1, SWP_SHOWWINDOW);
  UpdateWindow(hwnd);
  Pump();
  Say("HOLDING%s\nREADY\n", HeldKeys().c_str());
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeoutSeconds) * 1000;
  while (static_cast<int>(GetTickCount() - deadline) < 0) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    Pump();
    if (HeldKeys().empty()) {
      Say("SETTLED\n");
      return 0;
    }
  }
  Say("HELD%s\n", HeldKeys().c_str());
  return 1;
}

struct Listing {
  DWORD pid = 0;
  HWND dialog = nullptr;
  HWND any = nullptr;
};

BOOL CALLBACK ListWindow(HWND hwnd, LPARAM param) {
  auto* listing = reinterpret_cast<Listing*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != listing->pid) return TRUE;
  char cls[64] = "";
  GetClassNameA(hwnd, cls, sizeof cls);
  RECT r{};
  GetWindowRect(hwnd, &r);
  const bool dialog = std::strcmp(cls, "#32770") == 0;
  Say("WINDOW %p %s%s visible=%d %ldx%ld+%ld+%ld\n", static_cast<void*>(hwnd), cls,
      dialog ? " dialog" : "", IsWindowVisible(hwnd) ? 1 : 0, r.right - r.left, r.bottom - r.top,
      r.left, r.top);
  if (dialog && listing->dialog == nullptr) listing->dialog = hwnd;
  if (listing->any == nullptr) listing->any = hwnd;
  return TRUE;
}

std::vector<DWORD> FindProcesses(const char* exeName) {
  std::vector<DWORD> found;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snap, &entry); more; more = Process32Next(snap, &entry)) {
    if (_stricmp(entry.szExeFile, exeName) == 0) found.push_back(entry.th32ProcessID);
  }
  CloseHandle(snap);
  return found;
}

// Every process of that name: its windows, and whether its thread answers.
int Ping(const char* exeName, int timeoutSeconds) {
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeoutSeconds) * 1000;
  std::vector<DWORD> pids;
  for (;;) {
    // The dialog is the window the modal loop runs for; wait until each process has one.
    pids = FindProcesses(exeName);
    bool all = !pids.empty();
    for (DWORD pid : pids) {
      std::pair<DWORD, bool> state{pid, false};
      EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&state));
      all = all && state.second;
    }
    if (all) break;
    if (static_cast<int>(GetTickCount() - deadline) >= 0) {
      Say(pids.empty() ? "NOPROCESS\n" : "NOWINDOW\n");
      return 1;
    }
    Sleep(50);
  }
  bool allAnswer = true;
  for (DWORD pid : pids) {
    Say("PROCESS %lu\n", pid);
    Listing listing;
    listing.pid = pid;
    EnumWindows(ListWindow, reinterpret_cast<LPARAM>(&listing));
    HWND target = listing.dialog != nullptr ? listing.dialog : listing.any;
    DWORD_PTR answer = 0;
    const LRESULT ok = SendMessageTimeoutA(target, WM_NULL, 0, 0, SMTO_NORMAL,
                                           static_cast<UINT>(timeoutSeconds) * 1000, &answer);
    Say(ok != 0 ? "ALIVE\n" : "HUNG\n");
    allAnswer = allAnswer && ok != 0;
  }
  return allAnswer ? 0 : 1;
}

int Tap(const char* window, const char* key) {
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(window, nullptr, 16)));
  if (!IsWindow(hwnd)) {
    Say("NOWINDOW\n");
    return 1;
  }
  const BOOL foreground = SetForegroundWindow(hwnd);
  Sleep(200);
  INPUT inputs[2]{};
  for (INPUT& input : inputs) {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(static_cast<unsigned char>(key[0]));
  }
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  const UINT sent = SendInput(2, inputs, sizeof(INPUT));
  Say("TAPPED foreground=%d sent=%u now=%p\n", foreground, sent,
      static_cast<void*>(GetForegroundWindow()));
  return sent == 2 ? 0 : 1;
}

struct MouseLog {
  POINT last{};
  bool started = false;
  long moves = 0;
  long jumps = 0;
} g_log;

LRESULT CALLBACK MouseLogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_MOUSEMOVE && (wParam & MK_LBUTTON)) {
    const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (g_log.started) {
      ++g_log.moves;
      if (std::abs(p.x - g_log.last.x) > 1 || std::abs(p.y - g_log.last.y) > 1) {
        ++g_log.jumps;
        Say("JUMP %ld,%ld %ld,%ld\n", g_log.last.x, g_log.last.y, p.x, p.y);
      }
      HDC dc = GetDC(hwnd);
      HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
      HGDIOBJ old = SelectObject(dc, pen);
      MoveToEx(dc, g_log.last.x, g_log.last.y, nullptr);
      LineTo(dc, p.x, p.y);
      SelectObject(dc, old);
      DeleteObject(pen);
      ReleaseDC(hwnd, dc);
    }
    g_log.last = p;
    g_log.started = true;
  }
  if (msg == WM_LBUTTONDOWN) {
    g_log.last = POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    g_log.started = true;
  }
  if (msg == WM_KEYDOWN && wParam == 'X') {
    Say("MOVES %ld JUMPS %ld\n", g_log.moves, g_log.jumps);
    DestroyWindow(hwnd);
  }
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int MouseLogJob() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = MouseLogProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "qv_mouselog";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "qv_mouselog", WS_POPUP | WS_VISIBLE, 0, 0,
                              GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                              nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return 2;
  SetCapture(hwnd);
  Say("READY\n");
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

int Gdi(const char* exeName) {
  const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  HPEN pens[16];
  for (HPEN& pen : pens) pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  const DWORD after = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  for (HPEN pen : pens) DeleteObject(pen);
  Say("SELF GDI %lu %lu\n", before, after);
  const DWORD pid = FindProcess(exeName);
  if (pid == 0) {
    Say("NOPROCESS\n");
    return 1;
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (process == nullptr) {
    Say("NOACCESS %lu\n", GetLastError());
    return 1;
  }
  Say("PROCESS GDI %lu USER %lu\n", GetGuiResources(process, GR_GDIOBJECTS),
      GetGuiResources(process, GR_USEROBJECTS));
  CloseHandle(process);
  return 0;
}

}  // namespace

struct BoxSearch {
  DWORD pid = 0;
  HWND box = nullptr;
};

BOOL CALLBACK FindBox(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char cls[64] = "";
  GetClassNameA(hwnd, cls, sizeof cls);
  if (pid == search->pid && IsWindowVisible(hwnd) && std::strcmp(cls, "#32770") == 0) {
    search->box = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK ListChild(HWND hwnd, LPARAM) {
  char cls[64] = "";
  GetClassNameA(hwnd, cls, sizeof cls);
  char text[61] = "";
  SendMessageA(hwnd, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  for (char* c = text; *c != '\0'; ++c) {
    if (*c == '\r' || *c == '\n') *c = '|';
  }
  RECT r{};
  GetWindowRect(hwnd, &r);
  Say("CHILD %s visible=%d %ldx%ld+%ld+%ld \"%s\"\n", cls, IsWindowVisible(hwnd) ? 1 : 0,
      r.right - r.left, r.bottom - r.top, r.left, r.top, text);
  return TRUE;
}

// The dialog of that process, where it is and what it holds.
int Box(const char* exeName, int timeoutSeconds) {
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeoutSeconds) * 1000;
  BoxSearch search;
  for (;;) {
    search.pid = FindProcess(exeName);
    if (search.pid != 0) EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    if (search.box != nullptr) break;
    if (static_cast<int>(GetTickCount() - deadline) >= 0) {
      Say(search.pid == 0 ? "NOPROCESS\n" : "NOBOX\n");
      return 1;
    }
    Sleep(100);
  }
  // The box lays itself out while it is made; give it a moment to be shown as it will stay.
  Sleep(300);
  Say("SCREEN %dx%d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  RECT r{};
  GetWindowRect(search.box, &r);
  Say("BOX %ldx%ld+%ld+%ld\n", r.right - r.left, r.bottom - r.top, r.left, r.top);
  EnumChildWindows(search.box, ListChild, 0);
  return 0;
}

int main(int argc, char** argv) {
  const std::string job = argc > 1 ? argv[1] : "";
  if (job == "clip" && argc == 6) return Clip(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  if (job == "keys" && argc == 3) return Keys(std::atoi(argv[2]));
  if (job == "settle" && argc == 3) return Settle(std::atoi(argv[2]));
  if (job == "ping" && argc == 4) return Ping(argv[2], std::atoi(argv[3]));
  if (job == "tap" && argc == 4) return Tap(argv[2], argv[3]);
  if (job == "mouselog" && argc == 2) return MouseLogJob();
  if (job == "gdi" && argc == 3) return Gdi(argv[2]);
  if (job == "box" && argc == 4) return Box(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: qv_winhelper clip|keys|settle|ping|tap|mouselog|gdi|box ... (see the source)\n");
  return 2;
}
