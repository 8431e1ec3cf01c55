// Checks of the Win32 ports against the real USER32 and GDI32 (run under Wine on Linux): the
// framework contracts the core relies on, the modal dialog above all. No test framework is
// available for the cross build, so each check reports its case and line and the exit status
// counts the failures.
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/SettingsFile.h"
#include "marks/MarkKinds.h"
#include "marks/PngWriter.h"
#include "marks/SvgWriter.h"
#include "marks/TextMark.h"
#include "platform/win32/ClipboardRetry.h"
#include "platform/win32/Win32Drawing.h"
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Ports.h"

namespace qv::win32 {
namespace {

int g_failures = 0;
std::string g_case;

void Check(bool ok, const char* what, int line) {
  if (ok) return;
  ++g_failures;
  std::printf("Win32PortsTest.cpp:%d: [%s] failed: %s\n", line, g_case.c_str(), what);
}
#define CHECK(cond) Check(static_cast<bool>(cond), #cond, __LINE__)

constexpr int kOverlayTemplate = 102;
constexpr int kProgramIcon = 128;
// A dialog that a broken loop fails to end gives up with this result instead of hanging.
constexpr UINT_PTR kDeadlineTimer = 1;
constexpr UINT kDeadlineMs = 5000;
constexpr LRESULT kGaveUp = -2;

// A dialog object whose reactions each case scripts. Like the framework's window objects, it
// leaves every message it does not take to the window's default processing.
class CScriptedDialog final : public IMessageTarget {
 public:
  using Handler = std::function<bool(CScriptedDialog&, const Message&)>;
  using Filter = std::function<BOOL(CScriptedDialog&, Message&)>;

  CScriptedDialog(Handler onMessage, Filter preTranslate = nullptr)
      : m_onMessage(std::move(onMessage)), m_preTranslate(std::move(preTranslate)) {}

  void AttachHandle(WindowHandle hwnd) override {
    m_hwnd = hwnd;
    m_attached.push_back(hwnd);
  }
  LRESULT WindowProc(const Message& msg) override {
    m_received.push_back(msg);
    if (msg.message == WM_INITDIALOG) ::SetTimer(ToHwnd(msg.hwnd), kDeadlineTimer, kDeadlineMs, nullptr);
    if (msg.message == WM_TIMER && msg.wParam == kDeadlineTimer) {
      Win32Windows().EndDialog(msg.hwnd, kGaveUp);
      return 0;
    }
    if (m_onMessage && m_onMessage(*this, msg)) return TRUE;
    return Win32Windows().DefaultProc(msg);
  }
  BOOL PreTranslateMessage(Message& msg) override {
    m_offered.push_back(msg);
    return m_preTranslate ? m_preTranslate(*this, msg) : FALSE;
  }

  HWND Hwnd() const { return ToHwnd(m_hwnd); }
  bool Received(UINT message, WPARAM wParam) const {
    for (const Message& m : m_received) {
      if (m.message == message && m.wParam == wParam) return true;
    }
    return false;
  }

  WindowHandle m_hwnd = nullptr;
  std::vector<WindowHandle> m_attached;
  std::vector<Message> m_received;
  std::vector<Message> m_offered;
  HWND m_hwndAtInit = nullptr;

 private:
  Handler m_onMessage;
  Filter m_preTranslate;
};

// Ends the dialog with the command's identifier, as the framework's OK and Cancel handlers do.
bool EndOnCommand(CScriptedDialog& dlg, const Message& msg) {
  if (msg.message != WM_COMMAND) return false;
  Win32Windows().EndDialog(dlg.m_hwnd, LOWORD(msg.wParam));
  return true;
}

// The framework's dialog keyboard interface, for keyboard messages only.
BOOL OfferKeysToTheDialog(CScriptedDialog& dlg, Message& msg) {
  if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return FALSE;
  return Win32Windows().IsDialogMessage(dlg.m_hwnd, msg);
}

class CFrame {
 public:
  CFrame() : m_hwnd(ToHwnd(Win32Windows().CreateFrameWindow(WS_OVERLAPPEDWINDOW))) {}
  ~CFrame() {
    if (m_hwnd != nullptr) Win32Windows().DestroyWindow(FromHwnd(m_hwnd));
  }
  CFrame(const CFrame&) = delete;
  CFrame& operator=(const CFrame&) = delete;
  HWND m_hwnd;
};

void HiddenFrame_IsAnOverlappedWindowThatIsNeverShown() {
  g_case = "hidden frame";
  CFrame frame;
  CHECK(frame.m_hwnd != nullptr);
  CHECK(!::IsWindowVisible(frame.m_hwnd));
  const DWORD style = static_cast<DWORD>(::GetWindowLongA(frame.m_hwnd, GWL_STYLE));
  CHECK((style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW);
  CHECK(::GetWindow(frame.m_hwnd, GW_OWNER) == nullptr);
}

void DoModal_InitDialogReachesTheObject_HiddenAndOwned_AndEndingThereSkipsTheLoop() {
  g_case = "end inside WM_INITDIALOG";
  CFrame frame;
  bool ownerDisabledAtInit = false;
  bool visibleAtInit = true;
  HWND ownerAtInit = nullptr;
  CScriptedDialog dlg([&](CScriptedDialog& d, const Message& msg) {
    if (msg.message != WM_INITDIALOG) return false;
    d.m_hwndAtInit = d.Hwnd();
    ownerDisabledAtInit = !::IsWindowEnabled(frame.m_hwnd);
    visibleAtInit = ::IsWindowVisible(d.Hwnd());
    ownerAtInit = ::GetWindow(d.Hwnd(), GW_OWNER);
    Win32Windows().EndDialog(d.m_hwnd, 42);
    return true;
  });
  const LRESULT result = Win32Windows().DoModal(dlg, kOverlayTemplate, FromHwnd(frame.m_hwnd));
  CHECK(result == 42);
  CHECK(dlg.m_hwndAtInit != nullptr);
  CHECK(!visibleAtInit);
  CHECK(ownerDisabledAtInit);
  CHECK(ownerAtInit == frame.m_hwnd);
  CHECK(!dlg.m_received.empty() && dlg.m_received.front().message == WM_INITDIALOG);
  // The object had its handle before WM_INITDIALOG and loses it with the window.
  CHECK(dlg.m_attached.size() == 2 && dlg.m_attached.back() == nullptr);
  CHECK(!::IsWindow(dlg.m_hwndAtInit));
  CHECK(::IsWindowEnabled(frame.m_hwnd));
  CHECK(dlg.m_offered.empty());
}

void DoModal_WithoutTemplate_ReturnsMinusOne() {
  g_case = "missing template";
  CFrame frame;
  CScriptedDialog dlg(nullptr);
  CHECK(Win32Windows().DoModal(dlg, 4711, FromHwnd(frame.m_hwnd)) == -1);
  CHECK(::IsWindowEnabled(frame.m_hwnd));
}

void CloseLeftToTheDefault_BecomesTheCancelCommand() {
  g_case = "WM_CLOSE sent during WM_INITDIALOG";
  CFrame frame;
  CScriptedDialog dlg([](CScriptedDialog& d, const Message& msg) {
    if (msg.message == WM_INITDIALOG) {
      // The object leaves WM_CLOSE to the default, which must come back as IDCANCEL.
      Win32Windows().SendMessage(d.m_hwnd, WM_CLOSE, 0, 0);
      return true;
    }
    return EndOnCommand(d, msg);
  });
  CHECK(Win32Windows().DoModal(dlg, kOverlayTemplate, FromHwnd(frame.m_hwnd)) == IDCANCEL);
  CHECK(dlg.Received(WM_CLOSE, 0));
  bool cancelAfterClose = false;
  bool closeSeen = false;
  for (const Message& m : dlg.m_received) {
    if (m.message == WM_CLOSE) closeSeen = true;
    if (m.message == WM_COMMAND && LOWORD(m.wParam) == IDCANCEL) cancelAfterClose = closeSeen;
  }
  CHECK(cancelAfterClose);
}

void DialogKeyboardInterface_TurnsEnterIntoOkAndEscapeIntoCancel() {
  struct Row {
    const char* name;
    WPARAM vk;
    LRESULT expected;
  };
  const Row rows[] = {{"Enter", VK_RETURN, IDOK}, {"Escape", VK_ESCAPE, IDCANCEL}};
  for (const Row& row : rows) {
    g_case = row.name;
    CFrame frame;
    CScriptedDialog dlg(
        [&row](CScriptedDialog& d, const Message& msg) {
          if (msg.message == WM_INITDIALOG) {
            Win32Windows().PostMessage(d.m_hwnd, WM_KEYDOWN, row.vk, 1);
            return true;
          }
          return EndOnCommand(d, msg);
        },
        &OfferKeysToTheDialog);
    CHECK(Win32Windows().DoModal(dlg, kOverlayTemplate, FromHwnd(frame.m_hwnd)) == row.expected);
    // The key was offered before anything else saw it, and never dispatched as a key.
    CHECK(!dlg.m_offered.empty() && dlg.m_offered.front().message == WM_KEYDOWN);
    CHECK(!dlg.Received(WM_KEYDOWN, row.vk));
  }
}

void ModalLoop_OffersEachMessageFirst_AndDispatchesOnlyWhatWasNotConsumed() {
  g_case = "pre-translation";
  const UINT probe = ::RegisterWindowMessageA("QuorvaneWin32PortsTestProbe");
  CFrame frame;
  CScriptedDialog dlg(
      [probe](CScriptedDialog& d, const Message& msg) {
        if (msg.message == WM_INITDIALOG) {
          for (WPARAM i = 1; i <= 3; ++i) Win32Windows().PostMessage(d.m_hwnd, probe, i, 0);
          return true;
        }
        if (msg.message == probe && msg.wParam == 3) Win32Windows().EndDialog(d.m_hwnd, 7);
        return msg.message == probe;
      },
      [probe](CScriptedDialog&, Message& msg) { return msg.message == probe && msg.wParam == 1; });
  CHECK(Win32Windows().DoModal(dlg, kOverlayTemplate, FromHwnd(frame.m_hwnd)) == 7);
  std::vector<WPARAM> offered;
  for (const Message& m : dlg.m_offered) {
    if (m.message == probe) offered.push_back(m.wParam);
  }
  CHECK((offered == std::vector<WPARAM>{1, 2, 3}));
  CHECK(!dlg.Received(probe, 1));
  CHECK(dlg.Received(probe, 2));
  CHECK(dlg.Received(probe, 3));
}

// A character posted in the wide form reaches the loop's offer as its UTF-16 unit: the euro
// sign, which the ANSI forms would turn into the code page's 0x80, and the two halves of a pair.
void ModalLoop_GivesCharactersAsUtf16Units() {
  g_case = "characters";
  CFrame frame;
  std::vector<WPARAM> chars;
  CScriptedDialog dlg(
      [](CScriptedDialog& d, const Message& msg) {
        if (msg.message == WM_INITDIALOG) {
          for (WPARAM unit : {WPARAM{0x20AC}, WPARAM{0xE9}, WPARAM{0xD83D}, WPARAM{0xDE00}}) {
            ::PostMessageW(d.Hwnd(), WM_CHAR, unit, 1);
          }
          Win32Windows().PostMessage(d.m_hwnd, WM_COMMAND, IDOK, 0);
          return true;
        }
        if (msg.message == WM_COMMAND) Win32Windows().EndDialog(d.m_hwnd, 3);
        return msg.message == WM_COMMAND;
      },
      [&chars](CScriptedDialog&, Message& msg) {
        if (msg.message != WM_CHAR) return FALSE;
        chars.push_back(msg.wParam);
        return TRUE;
      });
  CHECK(Win32Windows().DoModal(dlg, kOverlayTemplate, FromHwnd(frame.m_hwnd)) == 3);
  CHECK((chars == std::vector<WPARAM>{0x20AC, 0xE9, 0xD83D, 0xDE00}));
}

// Text in a scalable font made for each call: measured in proportion to its characters,
// whatever they are, and drawn inside what the measure says, in the text colour.
void FontText_MeasuresAndDrawsInAScalableFont() {
  g_case = "font text";
  IGdi& gdi = Win32Gdi();
  const DcHandle screen = gdi.GetDC(nullptr);
  const DcHandle dc = gdi.CreateCompatibleDC(screen);
  constexpr int kW = 200, kH = 80;
  const BitmapHandle bitmap = gdi.CreateCompatibleBitmap(screen, kW, kH);
  const BitmapHandle old = gdi.SelectBitmap(dc, bitmap);
  const FontFace font{"sans-serif", 32};
  TextExtent one, two, accented, pair, none, missing;
  CHECK(gdi.MeasureFontText(dc, "Hi", font, &one));
  CHECK(gdi.MeasureFontText(dc, "HiHi", font, &two));
  CHECK(one.width > 16 && std::abs(two.width - 2 * one.width) <= 2);
  CHECK(one.ascent + one.descent >= 32 && one.ascent + one.descent <= 48);
  CHECK(gdi.MeasureFontText(dc, "\xc3\xa9", font, &accented) && accented.width > 8);  // U+00E9
  CHECK(gdi.MeasureFontText(dc, "\xf0\x9f\x98\x80", font, &pair) && pair.width > 0);  // U+1F600
  CHECK(gdi.MeasureFontText(dc, "", font, &none) && none.width == 0 && none.ascent == one.ascent);
  CHECK(gdi.MeasureFontText(dc, "Hi", FontFace{"No Such Face 42", 32}, &missing) && missing.width > 16);

  ::PatBlt(ToHdc(dc), 0, 0, kW, kH, WHITENESS);
  gdi.SetTextColor(dc, RGB(255, 0, 0));
  gdi.SetBkMode(dc, TRANSPARENT);
  CHECK(gdi.DrawFontText(dc, 10, 20, "Hi", font));
  gdi.SelectBitmap(dc, old);
  std::vector<COLORREF> pixels;
  CHECK(gdi.GetBitmapPixels(dc, bitmap, &pixels) && pixels.size() == static_cast<std::size_t>(kW * kH));
  int red = 0, outside = 0;
  for (int y = 0; y < kH && !pixels.empty(); ++y) {
    for (int x = 0; x < kW; ++x) {
      const COLORREF c = pixels[static_cast<std::size_t>(y * kW + x)] & 0xFFFFFF;
      if (c == 0xFFFFFF) continue;
      if (c == RGB(255, 0, 0)) ++red;
      if (x < 8 || x > 10 + one.width + 4 || y < 18 || y > 20 + one.ascent + one.descent + 2) ++outside;
    }
  }
  CHECK(red > 50);
  CHECK(outside == 0);
  gdi.DeleteBitmap(bitmap);
  gdi.DeleteDC(dc);
  gdi.ReleaseDC(nullptr, screen);
}

void ModifyStyleEx_ReportsWhetherTheBitsChanged() {
  g_case = "extended style";
  CFrame frame;
  CScriptedDialog dlg([](CScriptedDialog& d, const Message& msg) {
    if (msg.message != WM_INITDIALOG) return false;
    const auto exStyle = [&d] { return static_cast<DWORD>(::GetWindowLongA(d.Hwnd(), GWL_EXSTYLE)); };
    CHECK(exStyle() & WS_EX_APPWINDOW);  // the template sets it
    CHECK(Win32Windows().ModifyStyleEx(d.m_hwnd, WS_EX_APPWINDOW, 0, 0));
    CHECK(!(exStyle() & WS_EX_APPWINDOW));
    CHECK(exStyle() & WS_EX_TRANSPARENT);
    CHECK(!Win32Windows().ModifyStyleEx(d.m_hwnd, WS_EX_APPWINDOW, 0, 0));
    Win32Windows().EndDialog(d.m_hwnd, 0);
    return true;
  });
  Win32Windows().DoModal(dlg, kOverlayTemplate, FromHwnd(frame.m_hwnd));
}

void Bitmaps_AttachOnlyRealBitmaps_AndTravelThroughTheClipboard() {
  g_case = "bitmaps and clipboard";
  IGdi& gdi = Win32Gdi();
  IClipboard& clipboard = Win32Clipboard();
  CFrame frame;
  const DcHandle screen = gdi.GetDC(nullptr);
  const BitmapHandle bitmap = gdi.CreateCompatibleBitmap(screen, 7, 5);
  gdi.ReleaseDC(nullptr, screen);
  const PenHandle pen = gdi.CreatePen(PS_SOLID, 1, RGB(255, 0, 0));

  CHECK(!gdi.AttachBitmap(nullptr));
  CHECK(!gdi.AttachBitmap(reinterpret_cast<BitmapHandle>(pen)));
  CHECK(gdi.AttachBitmap(bitmap));
  BitmapInfo info;
  CHECK(gdi.GetBitmapInfo(bitmap, &info) && info.bmWidth == 7 && info.bmHeight == 5);
  gdi.DeletePen(pen);

  CHECK(clipboard.OpenClipboard(FromHwnd(frame.m_hwnd)));
  CHECK(clipboard.EmptyClipboard());
  CHECK(clipboard.SetClipboardBitmap(bitmap));  // the clipboard owns it from now on
  CHECK(clipboard.CloseClipboard());
  CHECK(clipboard.IsBitmapAvailable());
  CHECK(clipboard.OpenClipboard(FromHwnd(frame.m_hwnd)));
  const BitmapHandle back = clipboard.GetClipboardBitmap();
  clipboard.CloseClipboard();
  BitmapInfo backInfo;
  CHECK(back != nullptr && gdi.GetBitmapInfo(back, &backInfo) && backInfo.bmWidth == 7 &&
        backInfo.bmHeight == 5);
}

// The retry of a refused clipboard open, on a clock that only the sleeps move. The holder lets go
// at `releasedAt` (never: kNever); from `otherCauseAt` on, the refusal has another cause. A
// sleep lasts at least `tick` and a whole number of them, as Windows' timer rounds up.
void ClipboardRetry_TriesAgainWhileHeld_UpToTheBound_AndNotOtherwise() {
  constexpr std::uint64_t kNever = ~std::uint64_t{0};
  struct Row {
    const char* name;
    std::uint64_t releasedAt;
    std::uint64_t otherCauseAt;
    std::uint64_t tick;
    bool opened;
    int tries;
    std::uint64_t lastTryAt;
  };
  const Row rows[] = {
      {"nobody holds it", 0, kNever, 0, true, 1, 0},
      {"let go after 300 ms", 300, kNever, 0, true, 31, 300},
      {"let go between two tries", 305, kNever, 0, true, 32, 310},
      {"let go just before the bound", 995, kNever, 0, true, 101, 1000},
      {"never let go", kNever, kNever, 0, false, 101, 1000},
      {"never let go, 16 ms timer", kNever, kNever, 16, false, 64, 1008},
      {"refused for another cause", kNever, 0, 0, false, 1, 0},
      {"held, then the window is gone", kNever, 50, 0, false, 6, 50},
  };
  for (const Row& row : rows) {
    g_case = std::string("clipboard retry: ") + row.name;
    std::uint64_t now = 0;
    std::vector<std::uint64_t> tries;
    std::vector<std::uint64_t> sleeps;
    const bool opened = OpenRetryingWhileHeld(
        [&] {
          tries.push_back(now);
          return now >= row.releasedAt;
        },
        [&] { return now < row.otherCauseAt; }, [&] { return now; },
        [&](std::uint64_t ms) {
          sleeps.push_back(ms);
          now += row.tick == 0 ? ms : (ms + row.tick - 1) / row.tick * row.tick;
        });
    CHECK(opened == row.opened);
    CHECK(static_cast<int>(tries.size()) == row.tries);
    CHECK(!tries.empty() && tries.back() == row.lastTryAt);
    // Never a sleep longer than a step, never more asked for than the bound in all.
    std::uint64_t asked = 0;
    for (std::uint64_t ms : sleeps) {
      CHECK(ms > 0 && ms <= kClipboardRetryStepMs);
      asked += ms;
    }
    CHECK(asked <= kClipboardRetryBoundMs);
    CHECK(sleeps.size() + 1 == tries.size());
  }
}

// Holds the clipboard open from a thread and window of its own, as another program would, for
// holdMs; `held` is set once it is open.
struct ClipboardHolder {
  DWORD holdMs;
  HANDLE held;
};

::DWORD WINAPI HoldClipboard(LPVOID param) {
  auto* holder = static_cast<ClipboardHolder*>(param);
  HWND hwnd = ::CreateWindowExA(0, "STATIC", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                ::GetModuleHandleA(nullptr), nullptr);
  const BOOL open = ::OpenClipboard(hwnd);
  ::SetEvent(holder->held);
  if (!open) return 1;
  ::Sleep(holder->holdMs);
  ::CloseClipboard();
  ::DestroyWindow(hwnd);
  return 0;
}

// The port's open on the real system: it waits for a holder that lets go within the bound,
// gives up at the bound on one that does not, and does not wait when the cause is another.
void ClipboardOpen_WaitsForAHolder_ButNotPastTheBound() {
  IClipboard& clipboard = Win32Clipboard();
  CFrame frame;
  struct Row {
    const char* name;
    DWORD holdMs;
    bool opened;
    ULONGLONG atLeastMs;
    ULONGLONG belowMs;
  };
  const Row rows[] = {
      {"held for 300 ms", 300, true, 250, kClipboardRetryBoundMs},
      {"held for 3 s", 3000, false, kClipboardRetryBoundMs, 3000},
  };
  for (const Row& row : rows) {
    g_case = std::string("clipboard open: ") + row.name;
    ClipboardHolder holder{row.holdMs, ::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = ::CreateThread(nullptr, 0, HoldClipboard, &holder, 0, nullptr);
    CHECK(thread != nullptr);
    CHECK(::WaitForSingleObject(holder.held, 5000) == WAIT_OBJECT_0);
    const ULONGLONG began = ::GetTickCount64();
    const BOOL opened = clipboard.OpenClipboard(FromHwnd(frame.m_hwnd));
    const ULONGLONG took = ::GetTickCount64() - began;
    std::printf("%s: opened=%d after %lu ms\n", g_case.c_str(), opened, static_cast<unsigned long>(took));
    if (opened) clipboard.CloseClipboard();
    CHECK((opened != FALSE) == row.opened);
    CHECK(took >= row.atLeastMs && took < row.belowMs);
    ::DWORD exitCode = 2;
    CHECK(::WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0);
    CHECK(::GetExitCodeThread(thread, &exitCode) && exitCode == 0);  // the holder did hold it
    ::CloseHandle(thread);
    ::CloseHandle(holder.held);
  }

  g_case = "clipboard open: a window that is gone";
  HWND gone = ::CreateWindowExA(0, "STATIC", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                ::GetModuleHandleA(nullptr), nullptr);
  ::DestroyWindow(gone);
  const ULONGLONG began = ::GetTickCount64();
  CHECK(!clipboard.OpenClipboard(FromHwnd(gone)));
  CHECK(::GetTickCount64() - began < kClipboardRetryBoundMs);
}

void ProgramIcon_LoadsFromTheProgramsResources() {
  g_case = "icon";
  CHECK(Win32Windows().LoadIcon(kProgramIcon) != nullptr);
  CHECK(Win32Windows().LoadIcon(4711) == nullptr);
}

void KeyboardHook_ThroughTheLibrarysExports() {
  g_case = "hook library";
  IKeyboardHook& hook = Win32KeyboardHook();
  CFrame first;
  CFrame second;
  CHECK(hook.InstallKBHook(FromHwnd(first.m_hwnd)) == 1);
  CHECK(hook.InstallKBHook(FromHwnd(second.m_hwnd)) == 0);
  CHECK(hook.UnInstallKBHook(FromHwnd(second.m_hwnd)) == 0);
  CHECK(hook.UnInstallKBHook(FromHwnd(first.m_hwnd)) != 0);
  CHECK(hook.UnInstallKBHook(FromHwnd(first.m_hwnd)) == 0);
}

// A screen that keeps changing never falls quiet: the wait gives up at its deadline. One that
// stays still is quiet after the quiet time.
void ScreenQuiet_WaitsForAStillScreenAndGivesUpOnABusyOne() {
  g_case = "screen quiet";
  IWindows& windows = Win32Windows();
  ULONGLONG began = ::GetTickCount64();
  CHECK(windows.WaitForScreenQuiet(50, 3000) == TRUE);
  ULONGLONG took = ::GetTickCount64() - began;
  CHECK(took >= 50 && took < 3000);

  // The painter owns its window and lets its loop run between two colours, as a program does:
  // Wine puts a window's drawing on the screen from the loop of the window's thread.
  std::atomic<bool> stop{false};
  HANDLE thread = ::CreateThread(
      nullptr, 0,
      [](LPVOID p) -> ::DWORD {
        auto* stop = static_cast<std::atomic<bool>*>(p);
        HWND hwnd = ::CreateWindowExA(WS_EX_TOPMOST, "STATIC", nullptr, WS_POPUP | WS_VISIBLE, 10,
                                      10, 64, 64, nullptr, nullptr, ::GetModuleHandleA(nullptr),
                                      nullptr);
        for (int i = 0; !stop->load(); ++i) {
          HDC dc = ::GetDC(hwnd);
          RECT rc{0, 0, 64, 64};
          HBRUSH brush = ::CreateSolidBrush(i % 2 ? RGB(255, 0, 0) : RGB(0, 0, 255));
          ::FillRect(dc, &rc, brush);
          ::DeleteObject(brush);
          ::ReleaseDC(hwnd, dc);
          ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
          MSG msg;
          while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
        }
        ::DestroyWindow(hwnd);
        return 0;
      },
      &stop, 0, nullptr);
  CHECK(thread != nullptr);
  ::Sleep(200);  // the painter's window is up and changing
  began = ::GetTickCount64();
  CHECK(windows.WaitForScreenQuiet(200, 600) == FALSE);
  took = ::GetTickCount64() - began;
  CHECK(took >= 600 && took < 3000);
  stop = true;
  ::WaitForSingleObject(thread, 5000);
  ::CloseHandle(thread);
}

// A new folder in the temporary folder, named after the stem and the process.
std::string NewTempFolder(const char* stem) {
  char temp[MAX_PATH] = {};
  CHECK(::GetTempPathA(MAX_PATH, temp) > 0);
  const std::string dir = std::string(temp) + stem + std::to_string(::GetCurrentProcessId());
  CHECK(::CreateDirectoryA(dir.c_str(), nullptr));
  return dir;
}

// The settings file is read only from a file on a disk, up to the limit; a folder, a pipe or a
// missing file gives its problem at once.
void SettingsFile_ReadsOnlyAFileOnADisk_UpToTheLimit() {
  g_case = "settings file";
  const std::string dir = NewTempFolder("qv-settings-");
  const std::string file = dir + "\\quorvane.ini";
  const std::string text = "color = 0,0,255\r\nthickness = 3\r\n";
  const HANDLE h = ::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ::DWORD written = 0;
  CHECK(h != INVALID_HANDLE_VALUE && ::WriteFile(h, text.data(), static_cast<::DWORD>(text.size()), &written, nullptr));
  ::CloseHandle(h);

  SettingsFileText read = ReadSettingsFile(file, 4096);
  CHECK(read.result == SettingsFileText::Result::kRead);
  CHECK(read.text == text);
  CHECK(!read.cut);
  read = ReadSettingsFile(file, 8);
  CHECK(read.result == SettingsFileText::Result::kRead);
  CHECK(read.text == text.substr(0, 8));
  CHECK(read.cut);

  read = ReadSettingsFile(dir + "\\none.ini", 4096);
  CHECK(read.result == SettingsFileText::Result::kMissing);
  read = ReadSettingsFile(dir, 4096);
  CHECK(read.result == SettingsFileText::Result::kRefused);
  CHECK(read.problem == "is a folder, not a file");

  // A pipe with nobody writing: a read would wait for ever.
  const std::string pipeName = "\\\\.\\pipe\\qv-settings-" + std::to_string(::GetCurrentProcessId());
  const HANDLE pipe = ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  CHECK(pipe != INVALID_HANDLE_VALUE);
  read = ReadSettingsFile(pipeName, 4096);
  CHECK(read.result == SettingsFileText::Result::kRefused);
  ::CloseHandle(pipe);

  const std::string usual = UsualSettingsPath();
  const char* appData = std::getenv("APPDATA");
  CHECK(appData != nullptr && usual.rfind(appData, 0) == 0);
  const std::string tail = "\\quorvane\\quorvane.ini";
  CHECK(usual.size() > tail.size() && usual.substr(usual.size() - tail.size()) == tail);

  ::DeleteFileA(file.c_str());
  ::RemoveDirectoryA(dir.c_str());
}

bool WriteWhole(const std::string& path, const std::string& text) {
  const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::DWORD written = 0;
  const bool ok = ::WriteFile(h, text.data(), static_cast<::DWORD>(text.size()), &written, nullptr) && written == text.size();
  ::CloseHandle(h);
  return ok;
}

// A drawing the program saved reads back through XmlLite and the Imaging Component: its picture
// pixel for pixel and its marks; what is no such drawing is refused with its reason, a document
// type (and with it every entity) above all, and a file too large, a folder or a pipe at once.
// The kept drawing replaces the old one whole.
void Drawing_ReadsWhatTheProgramSaved_RefusesTheHostile_AndIsKeptWhole() {
  g_case = "drawing";
  const std::string dir = NewTempFolder("qv-drawing-");

  std::vector<COLORREF> picture(5 * 3);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = Rgb(static_cast<unsigned>(i * 17), 200, static_cast<unsigned>(255 - i));
  CMarkPen pen;
  pen.width = 3;
  pen.color = Rgb(0, 0, 255);
  auto stroke = MakeMark(MarkKind::Freehand, pen);
  stroke->m_points = {{0, 0}, {4, 2}, {1, 2}};
  auto box = MakeMark(MarkKind::Rectangle, pen);
  box->m_points = {{1, 1}, {3, 2}};
  // A text of three lines, the middle one empty, with characters that XML escapes and one past
  // ASCII: XmlLite hands back each line's characters as they were typed.
  CTextMark text(pen, "Odd & \"Sans\"");
  text.m_points = {{1, 0}};
  for (char32_t c : std::u32string(U"a<b & c")) text.Type(c);
  text.NewLine();
  text.NewLine();
  text.Type(U'\u00e9');
  const std::string saved = WriteSvg(5, 3, EncodePng(picture, 5, 3), {stroke.get(), box.get(), &text});
  const std::string good = dir + "\\saved.svg";
  CHECK(WriteWhole(good, saved));
  CDrawing drawing;
  CHECK(ReadDrawingFile(good, &drawing).empty());
  CHECK(drawing.width == 5 && drawing.height == 3);
  CHECK(drawing.picture == picture);
  CHECK(drawing.marks.size() == 3 && drawing.marks[0]->m_points == stroke->m_points);
  CHECK(drawing.marks.size() == 3 && drawing.marks[1]->Kind() == MarkKind::Rectangle);
  CHECK(drawing.marks.size() == 3 && drawing.marks[2]->Kind() == MarkKind::Text);
  if (drawing.marks.size() == 3 && drawing.marks[2]->Kind() == MarkKind::Text) {
    const auto& read = static_cast<const CTextMark&>(*drawing.marks[2]);
    CHECK(read.Family() == "Odd & \"Sans\"");
    CHECK(read.Lines().size() == 3 && read.LineUtf8(0) == "a<b & c" && read.LineUtf8(1).empty() &&
          read.LineUtf8(2) == "\xc3\xa9");
  }

  struct Row {
    const char* name;
    std::string text;
    std::string expected;  // the reason, or how it begins
    std::string orElse = {};  // where the systems' readers differ: the other reason
  };
  std::string deep = "<svg>";
  for (int i = 0; i < 100000; ++i) deep += "<g>";
  const std::string dtd = "holds a document type declaration, which no drawing of quorvane has";
  const Row rows[] = {
      {"an external entity", "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///c:/windows/win.ini\">]><svg>&x;</svg>", dtd},
      {"an external DTD", "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://127.0.0.1:9/svg.dtd\"><svg/>", dtd},
      {"a billion laughs", "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><svg>&b;</svg>", dtd},
      {"deep nesting", deep, "nests its elements deeper than 8"},
      // Wine's XmlLite reads an entity that no declaration names as text; refused all the same.
      {"an undeclared entity", "<svg>&x;</svg>", "is no well-formed XML", "is not a drawing saved by quorvane"},
      {"cut short", saved.substr(0, saved.size() / 2), "is no well-formed XML"},
      {"another program's SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"><circle r=\"1\"/></svg>",
       "is not a drawing saved by quorvane (its <svg> is not of a picture's size in pixels)"},
  };
  for (const Row& row : rows) {
    g_case = std::string("drawing: ") + row.name;
    const std::string path = dir + "\\row.svg";
    CHECK(WriteWhole(path, row.text));
    CDrawing refused;
    const std::string problem = ReadDrawingFile(path, &refused);
    const bool told = problem.rfind(row.expected, 0) == 0 || (!row.orElse.empty() && problem.rfind(row.orElse, 0) == 0);
    CHECK(told);
    if (!told) std::printf("  said: %s\n", problem.c_str());
    CHECK(refused.marks.empty() && refused.picture.empty());
  }

  g_case = "drawing: no file to read";
  CDrawing none;
  CHECK(ReadDrawingFile(dir, &none) == "is a folder, not a file");
  const std::string pipeName = "\\\\.\\pipe\\qv-drawing-" + std::to_string(::GetCurrentProcessId());
  const HANDLE pipe = ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  const std::string piped = ReadDrawingFile(pipeName, &none);
  std::printf("drawing: a pipe with no writer: %s\n", piped.c_str());
  // At once, as a pipe (Wine: its open fails, "Bad device type").
  CHECK(piped.rfind("cannot be opened (", 0) == 0 || piped == "is not a regular file (a pipe or a device)");
  ::CloseHandle(pipe);
  const std::string huge = dir + "\\huge.svg";
  {
    const HANDLE h = ::CreateFileA(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(kDrawingFileLimit) + 1;
    CHECK(h != INVALID_HANDLE_VALUE && ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(h));
    ::CloseHandle(h);
  }
  CHECK(ReadDrawingFile(huge, &none) == "is larger than 128 MiB");

  g_case = "drawing: kept";
  IFiles& files = Win32Files();
  const std::string kept = dir + "\\state\\last.svg";
  FileFailure why = FileFailure::Other;
  CHECK(files.ReplaceFile(kept, {'o', 'l', 'd'}, &why));
  CHECK(files.ReplaceFile(kept, {'n', 'e', 'w', '!'}, &why));
  SettingsFileText read = ReadSettingsFile(kept, 4096);
  CHECK(read.result == SettingsFileText::Result::kRead && read.text == "new!");
  WIN32_FIND_DATAA found{};
  int entries = 0;
  const HANDLE search = ::FindFirstFileA((dir + "\\state\\*").c_str(), &found);
  for (bool more = search != INVALID_HANDLE_VALUE; more; more = ::FindNextFileA(search, &found)) {
    entries += found.cFileName[0] != '.';
  }
  if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
  CHECK(entries == 1);
  const char* local = std::getenv("LOCALAPPDATA");
  const std::string last = files.LastDrawingPath();
  CHECK(local != nullptr && last == std::string(local) + "\\quorvane\\last.svg");

  ::DeleteFileA(kept.c_str());
  ::RemoveDirectoryA((dir + "\\state").c_str());
  ::DeleteFileA(huge.c_str());
  ::DeleteFileA(good.c_str());
  ::DeleteFileA((dir + "\\row.svg").c_str());
  ::RemoveDirectoryA(dir.c_str());
}

}  // namespace
}  // namespace qv::win32

int main() {
  using namespace qv::win32;
  HiddenFrame_IsAnOverlappedWindowThatIsNeverShown();
  DoModal_InitDialogReachesTheObject_HiddenAndOwned_AndEndingThereSkipsTheLoop();
  DoModal_WithoutTemplate_ReturnsMinusOne();
  CloseLeftToTheDefault_BecomesTheCancelCommand();
  DialogKeyboardInterface_TurnsEnterIntoOkAndEscapeIntoCancel();
  ModalLoop_OffersEachMessageFirst_AndDispatchesOnlyWhatWasNotConsumed();
  ModalLoop_GivesCharactersAsUtf16Units();
  FontText_MeasuresAndDrawsInAScalableFont();
  ModifyStyleEx_ReportsWhetherTheBitsChanged();
  Bitmaps_AttachOnlyRealBitmaps_AndTravelThroughTheClipboard();
  ClipboardRetry_TriesAgainWhileHeld_UpToTheBound_AndNotOtherwise();
  ClipboardOpen_WaitsForAHolder_ButNotPastTheBound();
  ProgramIcon_LoadsFromTheProgramsResources();
  KeyboardHook_ThroughTheLibrarysExports();
  ScreenQuiet_WaitsForAStillScreenAndGivesUpOnABusyOne();
  SettingsFile_ReadsOnlyAFileOnADisk_UpToTheLimit();
  Drawing_ReadsWhatTheProgramSaved_RefusesTheHostile_AndIsKeptWhole();
  std::printf("%s: %d failed check(s)\n", g_failures == 0 ? "PASSED" : "FAILED", g_failures);
  return g_failures == 0 ? 0 : 1;
}
