// The rows of the conformance table, and the loop that runs them. Each row states what the
// reference (Win32, under Wine) does, literally: the expected message sequences, return values
// and pixels are written out, never taken from the model under test. The one exception is the
// pixel size of a dialog unit, which follows the system's dialog font: that the backend converts.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/model/DialogTemplate.h"
#include "tests/conformance/Conformance.h"

namespace qv::conformance {

// Converts each edge in place, left and right with the horizontal factor, top and bottom with the
// vertical one. The dialog itself is not consulted, so this body suits only a backend whose dialog
// font has the model's base units; another overrides it. TemplateSizeAndStyles relies on the
// result for its expected size.
bool IBackend::MapDialogUnits(WindowHandle /*dialog*/, Rect* rect) {
  *rect = Rect{model::DialogUnitsToPixelsX(rect->left), model::DialogUnitsToPixelsY(rect->top),
               model::DialogUnitsToPixelsX(rect->right), model::DialogUnitsToPixelsY(rect->bottom)};
  return true;
}

namespace {

constexpr UINT kStep = 0x8000 + 0x51;  // WM_APP range: a step of the row's script
// These numbers have only to differ from each other and from the system's messages. 0x8051 to
// 0x8054 also lie below 0xC000, where the numbers of registered messages begin, so
// RegisterWindowMessage cannot hand out one of them.
constexpr UINT kSent = 0x8000 + 0x52;
constexpr UINT kPosted = 0x8000 + 0x53;
constexpr UINT kThread = 0x8000 + 0x54;
constexpr int kTemplate = 102;
// Runs counts a pixel as the pen's only when it equals this colour exactly, and Line makes its
// pens in it, so the two must stay in step.
constexpr COLORREF kBlue = Rgb(0, 0, 255);
constexpr COLORREF kWhite = Rgb(255, 255, 255);

// Pads to eight upper-case digits, so that flags compare as fixed text: 1 becomes "00000001". The
// rows' expected strings are written in this form.
std::string Hex8(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
  return text;
}

// An empty list gives "[]", which in a failed sequence shows that nothing was logged at all.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return "[" + out + "]";
}

// One row's run: its backend, and what went wrong, with the line of each check.
class CCase {
 public:
  // The ports are fetched once and held by reference, so the backend and its ports must outlive
  // the case.
  explicit CCase(IBackend& b) : backend(b), windows(b.ports().windows), gdi(b.ports().gdi) {}
  // A failure is only recorded and the row goes on, so that its later steps still free what it
  // made and end its dialog. A row must therefore bear the values a failed check leaves behind,
  // such as a null handle. RunTable takes an empty list as a pass.
  void Check(bool ok, const std::string& what, int line) {
    if (!ok) failures.push_back("line " + std::to_string(line) + ": " + what);
  }
  // Order and count must both match: an extra or repeated entry fails as a missing one does. Both
  // lists go into the message, since the first difference alone rarely explains a wrong order.
  void CheckSequence(const std::vector<std::string>& got, const std::vector<std::string>& want,
                     int line) {
    Check(got == want, "sequence " + Join(got) + ", expected " + Join(want), line);
  }
  IBackend& backend;
  IWindows& windows;
  IGdi& gdi;
  std::vector<std::string> failures;
};
// Macros, so that __LINE__ is the line of the row's own check and the condition's text becomes the
// message. The condition is evaluated once in every build, so rows may put calls with effects
// inside it. CHECK_SEQ is variadic because the expected strings are separated by commas.
#define CHECK(c, cond) (c).Check(static_cast<bool>(cond), #cond, __LINE__)
#define CHECK_SEQ(c, got, ...) (c).CheckSequence((got), std::vector<std::string>{__VA_ARGS__}, __LINE__)

// A dialog on the program's template whose reactions the row scripts. Steps run one at a time,
// each as a posted message, from the first paint on (or from WM_INITDIALOG); a step calls Next()
// when the following one may come. Everything the row does not take goes to the window's
// default processing, as the framework's window objects do.
class CScript final : public IMessageTarget {
 public:
  explicit CScript(CCase& c) : m_case(c) {}

  // Returns only when the dialog has ended, with the value given to EndDialog. The row's lambdas
  // may therefore capture its locals by reference. A dialog that hit the deadline returns kGaveUp,
  // which fails the row's comparison with its own result.
  LRESULT Run() { return m_case.windows.DoModal(*this, kTemplate, nullptr); }
  // The step's index travels in wParam, and m_next moves on at once, so each step is posted at
  // most once. Being posted, the step runs after the current handler returns, behind whatever is
  // already queued. Calls past the last step do nothing, so a row may call this on every key
  // release.
  void Next() {
    if (m_next < steps.size()) m_case.windows.PostMessage(hwnd, kStep, m_next++, 0);
  }
  void Mark(const std::string& what) { log.push_back(what); }
  void End(LRESULT result) { m_case.windows.EndDialog(hwnd, result); }

  // The handle has to be here before WM_INITDIALOG arrives, because the deadline, onInit and the
  // first step all use it.
  void AttachHandle(WindowHandle h) override { hwnd = h; }
  // A message passes the deadline, then the script's own cases, then onMessage, then the paint
  // handling, and last the default processing. WM_INITDIALOG and kStep return before onMessage, so
  // a row cannot intercept those two there.
  LRESULT WindowProc(const Message& msg) override {
    // Tested before anything else, so that a row whose onMessage swallows messages can still be
    // ended. The "gave up" entry then shows in the failed sequence where the script had got to.
    if (m_case.backend.PassedDeadline(msg)) {
      Mark("gave up");
      End(kGaveUp);
      return 0;
    }
    switch (msg.message) {
      case WM_INITDIALOG:
        m_case.backend.ArmDeadline(hwnd);
        if (watchInit) Mark("WM_INITDIALOG");
        if (onInit) onInit();
        if (startAtInit) Next();
        // TRUE tells the dialog manager to set the keyboard focus itself, as the program's script
        // sets none.
        return TRUE;
      case WM_CLOSE:
        if (watchClose) Mark("WM_CLOSE");
        // Leaves the switch rather than returning, so the close still reaches the default
        // processing, which CloseIsAPostedCancel tests. The command and destroy cases below log
        // and go on in the same way.
        break;
      case WM_COMMAND:
        if (watchCommand) Mark("WM_COMMAND " + std::to_string(msg.wParam & 0xFFFF));
        break;
      case WM_DESTROY:
        if (watchDestroy) Mark("WM_DESTROY");
        break;
      case kStep:
        // The index is checked because it comes from a message; one outside the list is dropped
        // without a call.
        if (msg.wParam < steps.size()) steps[msg.wParam]();
        return 0;
      default:
        break;
    }
    // True from onMessage means the row took the message: its result is 0 and neither the paint
    // handling nor the default sees it. The watch marks above have been logged by then, so a row
    // can log a command and swallow it too.
    if (onMessage && onMessage(msg)) return 0;
    if (msg.message == WM_PAINT) {
      // The pair validates the window even though nothing is drawn; without it the system would go
      // on sending WM_PAINT and the queue would never run dry.
      const DcHandle dc = m_case.gdi.BeginPaint(hwnd);
      m_case.gdi.EndPaint(hwnd, dc);
      // Only the first paint starts the script. A row that takes WM_PAINT in onMessage must count
      // paints itself, as StartOrder does, or a later paint arriving here would pass for the
      // first.
      if (++paints == 1) {
        if (watchFirstPaint) Mark("WM_PAINT");
        if (!startAtInit) Next();
      }
      return 0;
    }
    return m_case.windows.DefaultProc(msg);
  }
  // The loop offers each message here before dispatch. A thread message has no window, so this is
  // the one place where the script can see it; FALSE leaves the loop to carry on with the message
  // as usual.
  BOOL PreTranslateMessage(Message& msg) override {
    if (msg.hwnd == nullptr && msg.message == kThread) Mark("offered thread message");
    return FALSE;
  }

  WindowHandle hwnd = nullptr;
  // Run in order, one for each Next(). A row must fill this before Run(), and its last step, or a
  // handler that step sets off, has to call End.
  std::vector<std::function<void()>> steps;
  std::function<void()> onInit;
  std::function<bool(const Message&)> onMessage;
  std::vector<std::string> log;
  int paints = 0;
  // False starts the steps at the first paint, when the dialog is on the screen; true posts the
  // first step from WM_INITDIALOG, while it is still hidden.
  bool startAtInit = false;
  bool watchInit = false, watchClose = false, watchCommand = false, watchDestroy = false,
       watchFirstPaint = false;

 private:
  CCase& m_case;
  // The index of the step to post next, not of the one running: inside step 0 it is already 1.
  std::size_t m_next = 0;
};

// --- Message order of a start and an end ---

void StartOrder(CCase& c) {
  CScript s(c);
  s.watchInit = s.watchFirstPaint = true;
  s.startAtInit = true;
  // Each flag starts at the value its check rejects, so a handler that never ran fails the row
  // instead of passing by default.
  bool visibleAtInit = true, visibleAtFirstStep = true, visibleAtPaint = false;
  s.onInit = [&] { visibleAtInit = c.backend.IsVisible(s.hwnd); };
  s.steps = {[&] {
    visibleAtFirstStep = c.backend.IsVisible(s.hwnd);
    s.Mark("posted in WM_INITDIALOG");
  }};
  // Takes the first paint itself in order to read the visibility before painting. Counting it in
  // paints makes any later one fall through to the script's own handling, which then adds no
  // second "WM_PAINT" to the log.
  s.onMessage = [&](const Message& msg) {
    if (msg.message != WM_PAINT || s.paints > 0) return false;
    visibleAtPaint = c.backend.IsVisible(s.hwnd);
    ++s.paints;
    s.Mark("WM_PAINT");
    const DcHandle dc = c.gdi.BeginPaint(s.hwnd);
    c.gdi.EndPaint(s.hwnd, dc);
    // 7 is neither IDOK (1) nor IDCANCEL (2), so Run() returning it shows that the value passed
    // through EndDialog unchanged.
    s.End(7);
    return true;
  };
  CHECK(c, s.Run() == 7);
  // Posted messages come before the dialog is shown: it shows once its queue runs dry.
  CHECK_SEQ(c, s.log, "WM_INITDIALOG", "posted in WM_INITDIALOG", "WM_PAINT");
  CHECK(c, !visibleAtInit);
  CHECK(c, !visibleAtFirstStep);
  CHECK(c, visibleAtPaint);
}

void CloseIsAPostedCancel(CCase& c) {
  CScript s(c);
  s.watchClose = s.watchCommand = s.watchDestroy = true;
  s.steps = {[&] {
    // The close is sent, so its default processing is over when this returns. Had that processing
    // sent the Cancel, "WM_COMMAND 2" would stand before "SendMessage returned"; the expected
    // order shows that it was posted.
    c.windows.SendMessage(s.hwnd, WM_CLOSE, 0, 0);
    s.Mark("SendMessage returned");
  }};
  s.onMessage = [&](const Message& msg) {
    if (msg.message != WM_COMMAND) return false;
    // The low word of wParam is the command's id, 2 for Cancel, and becomes the dialog's result.
    // The handler has to end the dialog itself, since returning true keeps the command from the
    // default processing.
    s.End(static_cast<LRESULT>(msg.wParam & 0xFFFF));
    return true;
  };
  CHECK(c, s.Run() == IDCANCEL);
  CHECK_SEQ(c, s.log, "WM_CLOSE", "SendMessage returned", "WM_COMMAND 2", "WM_DESTROY");
}

void DialogKeysAreSentCommands(CCase& c) {
  CScript s(c);
  s.watchCommand = true;
  s.steps = {[&] {
    // The lParam holds a repeat count of 1 in its low word and the key's scan code in bits 16 to
    // 23, as a real press would. The message is handed straight to IsDialogMessage and never
    // queued, so the log shows what that call does before it returns.
    Message enter{s.hwnd, WM_KEYDOWN, VK_RETURN, 0x001C0001};
    const BOOL tookEnter = c.windows.IsDialogMessage(s.hwnd, enter);
    s.Mark(std::string("Enter taken: ") + (tookEnter ? "yes" : "no"));
    Message escape{s.hwnd, WM_KEYDOWN, VK_ESCAPE, 0x00010001};
    const BOOL tookEscape = c.windows.IsDialogMessage(s.hwnd, escape);
    s.Mark(std::string("Escape taken: ") + (tookEscape ? "yes" : "no"));
    s.End(IDOK);
  }};
  // Swallows both commands, so that neither ends the dialog: Escape can still be tried after
  // Enter, and the row ends by its own End(IDOK).
  s.onMessage = [](const Message& msg) { return msg.message == WM_COMMAND; };
  CHECK(c, s.Run() == IDOK);
  CHECK_SEQ(c, s.log, "WM_COMMAND 1", "Enter taken: yes", "WM_COMMAND 2", "Escape taken: yes");
}

void FrameTakesTheDefaultPlace(CCase& c) {
  Rect screen{}, frame{};
  c.windows.GetWindowRect(c.windows.GetDesktopWindow(), &screen);
  const WindowHandle hwnd = c.windows.CreateFrameWindow(WS_OVERLAPPEDWINDOW);
  CHECK(c, hwnd != nullptr);
  c.windows.GetWindowRect(hwnd, &frame);
  // Destroyed before the check, as the rectangle has already been read; the frame does not outlive
  // the row whatever the outcome.
  c.windows.DestroyWindow(hwnd);
  // Multiplies before dividing, so the fraction is cut once at the end: a width of 1366 gives 4098
  // / 4 = 1024. The desktop starts at 0,0, so its right and bottom are its size.
  const Rect want{0, 0, screen.right * 3 / 4, screen.bottom * 3 / 4};
  c.Check(frame == want,
          "frame at " + std::to_string(frame.left) + "," + std::to_string(frame.top) + " to " +
              std::to_string(frame.right) + "," + std::to_string(frame.bottom),
          __LINE__);
}

void RegisteredMessagesIgnoreCase(CCase& c) {
  const UINT first = c.windows.RegisterWindowMessage("QV-Conformance-Message");
  // 0xC000 to 0xFFFF is the range Windows keeps for registered names. The later checks compare
  // with this first number: another spelling by case must give it again, another name must not,
  // and an empty name gives 0, the failure value.
  CHECK(c, first >= 0xC000 && first <= 0xFFFF);
  CHECK(c, c.windows.RegisterWindowMessage("qv-conformance-MESSAGE") == first);
  CHECK(c, c.windows.RegisterWindowMessage("QV-Conformance-Other") != first);
  CHECK(c, c.windows.RegisterWindowMessage("") == 0);
}

void DialogSetCursorDefaultReportsZero(CCase& c) {
  CScript s(c);
  // Starts at -1, so that the 0 checked below can only have come from DefaultProc.
  LRESULT result = -1;
  s.steps = {[&] {
    // The low word is the hit-test code, the high word the mouse message that caused it: 1 and
    // 0x0200 make 0x02000001. The wParam names the window under the pointer, here the dialog
    // itself.
    const LPARAM clientMove = 1 | (static_cast<LPARAM>(WM_MOUSEMOVE) << 16);  // HTCLIENT
    result = c.windows.DefaultProc(
        Message{s.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(s.hwnd), clientMove});
    s.End(IDOK);
  }};
  CHECK(c, s.Run() == IDOK);
  c.Check(result == 0, "WM_SETCURSOR's default over the client area returned " +
                              std::to_string(result), __LINE__);
}

// --- Sent versus posted ---

void SentRunsAtOncePostedWaits(CCase& c) {
  CScript s(c);
  s.steps = {[&] {
               // The step is itself a message being handled, so this one cannot run until the step
               // returns. The sent message below overtakes it, which is why "sent message handled"
               // comes before "posted message handled".
               CHECK(c, c.windows.PostMessage(s.hwnd, kPosted, 1, 0));
               s.Mark("posted");
               c.windows.SendMessage(s.hwnd, kSent, 2, 0);
               s.Mark("sent");
               // No window: the thread's own queue. The loop takes it; nobody dispatches it.
               CHECK(c, c.windows.PostMessage(nullptr, kThread, 3, 0));
               // Queued last, behind the posted and the thread message, so both have been through
               // the loop before the second step ends the dialog.
               s.Next();
             },
             [&] { s.End(IDOK); }};
  // Should the loop dispatch the thread message to the dialog, it would add an entry here and
  // break the sequence; only the offer in PreTranslateMessage is expected.
  s.onMessage = [&](const Message& msg) {
    if (msg.message == kSent) s.Mark("sent message handled");
    if (msg.message == kPosted) s.Mark("posted message handled");
    if (msg.message == kThread) s.Mark("thread message dispatched to a window");
    return msg.message == kSent || msg.message == kPosted || msg.message == kThread;
  };
  CHECK(c, s.Run() == IDOK);
  CHECK_SEQ(c, s.log, "posted", "sent message handled", "sent", "posted message handled",
            "offered thread message");
}

// --- Key messages and the hook chain ---

void KeyMessageFlags(CCase& c) {
  CScript s(c);
  // Asks for one whole press and release; the release ends the dialog, so the log holds exactly
  // one entry for each when all goes well.
  s.steps = {[&] { c.backend.TypeKey(s.hwnd, 'K'); }};
  s.onMessage = [&](const Message& msg) {
    if ((msg.message != WM_KEYDOWN && msg.message != WM_KEYUP) || msg.wParam != 'K') return false;
    // Repeat count, context, previous state and transition; the scan code is the keyboard's.
    const auto flags = static_cast<std::uint32_t>(msg.lParam) & 0xE000FFFFu;
    // The mask keeps bits 0 to 15 and 29 to 31, and drops the scan code and the extended-key bit,
    // which depend on the keyboard. A press of a key that was up leaves 00000001; a release has
    // bits 30 and 31 set as well, hence C0000001.
    s.Mark(std::string(msg.message == WM_KEYDOWN ? "down " : "up ") + Hex8(flags));
    if (msg.message == WM_KEYUP) s.End(IDOK);
    return true;
  };
  CHECK(c, s.Run() == IDOK);
  CHECK_SEQ(c, s.log, "down 00000001", "up C0000001");
}

// The hooks of the chain rows: each says which hook ran for which key-down.
struct HookRun {
  // A hook procedure is a plain function pointer with no argument for a context, so everything the
  // hooks need is static here. It outlives the row, and each row that installs hooks has to set it
  // up again first.
  static inline IBackend* backend = nullptr;
  static inline std::vector<std::string> calls;
  // The handles that A, B and C pass on to CallNextHook. Null means that the hook was never set or
  // that an edit has removed it, and the clean-up in TwoKeysThroughTheChain then leaves it alone.
  static inline HookHandle a = nullptr, b = nullptr, c = nullptr;
  static inline std::function<void()> duringFirstB;
  static void Note(const char* who, int nCode, WPARAM wParam, LPARAM lParam) {
    // Counts presses only: bit 31 of lParam is set on a release. Codes other than HC_ACTION are
    // passed over too, so each hook adds one entry a key, such as "AM" for A seeing M.
    if (nCode == HC_ACTION && (static_cast<std::uint32_t>(lParam) & 0x80000000u) == 0) {
      calls.push_back(std::string(who) + static_cast<char>(wParam));
    }
  }
  static LRESULT A(int n, WPARAM w, LPARAM l) {
    Note("A", n, w, l);
    return backend->CallNextHook(a, n, w, l);
  }
  static LRESULT B(int n, WPARAM w, LPARAM l) {
    Note("B", n, w, l);
    if (n == HC_ACTION && duringFirstB) {
      // Moved out and cleared before it runs, so the edit happens once, on the first key only. It
      // comes after Note and before CallNextHook: B's call is already logged, and the change meets
      // the chain while the key is half-way through.
      std::function<void()> edit = std::move(duringFirstB);
      duringFirstB = nullptr;
      edit();
    }
    // Reads the handle after the edit. When B has removed itself the handle is null by now, and
    // the row still expects the call to reach A.
    return backend->CallNextHook(b, n, w, l);
  }
  static LRESULT C(int n, WPARAM w, LPARAM l) {
    Note("C", n, w, l);
    return backend->CallNextHook(c, n, w, l);
  }
};

// Hooks A then B (B runs first); B edits the chain during its first call; two keys are typed.
std::vector<std::string> TwoKeysThroughTheChain(CCase& c, std::function<void()> edit) {
  // Clears what an earlier row left behind. Only c is reset among the handles, because the first
  // step sets a and b while c depends on the edit.
  HookRun::backend = &c.backend;
  HookRun::calls.clear();
  HookRun::c = nullptr;
  CScript s(c);
  s.steps = {[&] {
               // Set inside the running dialog, on the thread whose keys they are to see. The
               // newest hook runs first, so B, set second, comes before A.
               HookRun::a = c.backend.SetKeyboardHook(&HookRun::A, false, true);
               HookRun::b = c.backend.SetKeyboardHook(&HookRun::B, false, true);
               HookRun::duringFirstB = edit;
               c.backend.TypeKey(s.hwnd, 'M');
             },
             [&] { c.backend.TypeKey(s.hwnd, 'N'); },
             [&] { s.End(IDOK); }};
  // Each release lets the next step come, so the second key is typed only when the first is
  // finished, and the dialog ends after the second.
  s.onMessage = [&](const Message& msg) {
    if (msg.message == WM_KEYUP) s.Next();
    return msg.message == WM_KEYUP || msg.message == WM_KEYDOWN;
  };
  CHECK(c, s.Run() == IDOK);
  for (HookHandle h : {HookRun::a, HookRun::b, HookRun::c}) {
    // Hooks left in place would go on seeing the keys that later rows type.
    if (h != nullptr) c.backend.Unhook(h);
  }
  return HookRun::calls;
}

void HookAddedDuringACallRunsFromTheNextKey(CCase& c) {
  const auto calls = TwoKeysThroughTheChain(c, [] {
    HookRun::c = HookRun::backend->SetKeyboardHook(&HookRun::C, false, true);
  });
  // While M is in progress the chain is still B, A. C, being the newest, heads it from N on, which
  // gives C, B, A.
  CHECK_SEQ(c, calls, "BM", "AM", "CN", "BN", "AN");
}

void HookRemovedDuringACallIsSkipped(CCase& c) {
  const auto calls = TwoKeysThroughTheChain(c, [] {
    HookRun::backend->Unhook(HookRun::a);
    HookRun::a = nullptr;
  });
  // A is gone before B passes M on, so M ends at B and N meets B alone.
  CHECK_SEQ(c, calls, "BM", "BN");
}

void HookRemovingItselfStillPassesTheKeyOn(CCase& c) {
  const auto calls = TwoKeysThroughTheChain(c, [] {
    HookRun::backend->Unhook(HookRun::b);
    HookRun::b = nullptr;
  });
  CHECK_SEQ(c, calls, "BM", "AM", "AN");
}

void GlobalHookNeedsAModule(CCase& c) {
  // Set because A would use it if a key arrived while the hook for every thread is in place below.
  HookRun::backend = &c.backend;
  CHECK(c, c.backend.SetKeyboardHook(&HookRun::A, false, false) == nullptr);
  const HookHandle global = c.backend.SetKeyboardHook(&HookRun::A, true, false);
  CHECK(c, global != nullptr);
  CHECK(c, c.backend.Unhook(global) == TRUE);
  // The first removal made the handle invalid, so a second reports failure instead of succeeding
  // quietly.
  CHECK(c, c.backend.Unhook(global) == FALSE);
}

// --- The dialog template ---

void TemplateSizeAndStyles(CCase& c) {
  CScript s(c);
  // Starts at -1 on every side, so a GetWindowRect that wrote nothing could not pass for a window
  // at 0,0.
  Rect rect{-1, -1, -1, -1};
  // The template's 5x5 units, in pixels as this system converts the dialog's units.
  Rect units{0, 0, 5, 5};
  bool mapped = false;
  std::vector<std::string> probes;
  s.onInit = [&] {
    c.windows.GetWindowRect(s.hwnd, &rect);
    mapped = c.backend.MapDialogUnits(s.hwnd, &units);
    // Taking a style bit away reports whether it was there.
    auto had = [&](const char* name, DWORD bit, bool ex) {
      // Each probe really removes its bit, so their order counts. The second probe of
      // WS_EX_APPWINDOW reads clear only because the first took it away, and the rectangle was
      // read before any style changed.
      const BOOL changed = ex ? c.windows.ModifyStyleEx(s.hwnd, bit, 0, 0)
                              : c.windows.ModifyStyle(s.hwnd, bit, 0, 0);
      probes.push_back(std::string(name) + (changed ? " set" : " clear"));
    };
    had("WS_VISIBLE", WS_VISIBLE, false);
    had("WS_BORDER", WS_BORDER, false);
    had("WS_EX_APPWINDOW", WS_EX_APPWINDOW, true);
    had("WS_EX_APPWINDOW again", WS_EX_APPWINDOW, true);
    had("WS_EX_TRANSPARENT", WS_EX_TRANSPARENT, true);
    had("WS_POPUP", WS_POPUP, false);
    // Ends the dialog while it is still in WM_INITDIALOG, so the altered window runs no step and
    // need not be shown.
    c.windows.EndDialog(s.hwnd, IDOK);
  };
  CHECK(c, s.Run() == IDOK);
  CHECK(c, mapped);
  // An 8-point font's units: 5 of them are a few pixels, more than 5 and fewer than 20.
  CHECK(c, units.left == 0 && units.top == 0 && units.right > 5 && units.right < 20 &&
               units.bottom > 5 && units.bottom < 20);
  CHECK(c, rect.left == 0 && rect.top == 0);
  c.Check(rect.right == units.right && rect.bottom == units.bottom,
          "template 5x5 units at 0,0 is " + std::to_string(units.right) + "x" +
              std::to_string(units.bottom) + " pixels in the dialog's font, got " +
              std::to_string(rect.right) + "x" + std::to_string(rect.bottom),
          __LINE__);
  CHECK_SEQ(c, probes, "WS_VISIBLE clear", "WS_BORDER clear", "WS_EX_APPWINDOW set",
            "WS_EX_APPWINDOW again clear", "WS_EX_TRANSPARENT set", "WS_POPUP set");
}

// --- Pens and their dashes ---

// Runs of the pen's colour and of anything else along a row of the client area, from x0; the
// colour of what is not the pen's goes to `gapColour`, which starts as 0xFF000000 (none yet).
std::vector<std::string> Runs(CCase& c, WindowHandle hwnd, int y, int x0, int x1,
                              COLORREF* gapColour) {
  // Covers x0 up to but not including x1. A run is closed when the colour class changes, and the
  // last one after the loop, so the lengths add up to x1 - x0.
  std::vector<std::string> runs;
  bool on = false;
  int length = 0;
  for (int x = x0; x < x1; ++x) {
    const COLORREF p = c.backend.ReadPixel(hwnd, x, y);
    // An opaque pixel's colour has a zero top byte, so neither marker can be mistaken for one.
    // After 0xFE000000 every further gap pixel differs from it and sets it again, so several
    // colours are never reported as one.
    const bool blue = p == kBlue;
    // The gaps' one colour; 0xFE000000 when they hold several.
    if (!blue && gapColour != nullptr && *gapColour != p) {
      *gapColour = *gapColour == 0xFF000000u ? p : 0xFE000000u;
    }
    // The first pixel has no predecessor to compare with: without x > x0, a row starting blue
    // would open with an "off 0".
    if (x > x0 && blue != on) {
      runs.push_back(std::string(on ? "on " : "off ") + std::to_string(length));
      length = 0;
    }
    on = blue;
    ++length;
  }
  runs.push_back(std::string(on ? "on " : "off ") + std::to_string(length));
  return runs;
}

std::vector<std::string> Repeat(std::vector<std::string> unit, int times) {
  std::vector<std::string> out;
  // The callers choose units that fill the 96 pixels read: dash is (18 + 6) x 4, dot (3 + 3) x 16,
  // dash-dot (9 + 6 + 3 + 6) x 4. The last gap therefore ends with the range.
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// Draws lines into the dialog's client area once it is shown at 120x100, then reads them back.
void DrawAndRead(CCase& c, const std::function<void(DcHandle)>& draw,
                 const std::function<void(WindowHandle)>& read) {
  CScript s(c);
  // Only the move happens here; the drawing waits for the paint that the move brings, since a
  // repaint afterwards could wipe it.
  s.steps = {[&] { c.windows.MoveWindow(s.hwnd, 0, 0, 120, 100, TRUE); },
             [&] {
               const DcHandle dc = c.gdi.GetDC(s.hwnd);
               // Drawing and reading share one step, so no message of the queue, a repaint among
               // them, is dispatched between the two.
               draw(dc);
               c.gdi.ReleaseDC(s.hwnd, dc);
               read(s.hwnd);
               s.End(IDOK);
             }};
  // Paint 1 posts the move and paint 2 the drawing; later ones are validated and post nothing.
  // Taking WM_PAINT here keeps the script's own first-paint handling from calling Next() as well.
  s.onMessage = [&](const Message& msg) {
    if (msg.message != WM_PAINT) return false;
    const DcHandle dc = c.gdi.BeginPaint(s.hwnd);
    c.gdi.EndPaint(s.hwnd, dc);
    // The first paint moves the window; the one after the move lets the drawing start.
    if (++s.paints <= 2) s.Next();
    return true;
  };
  CHECK(c, s.Run() == IDOK);
}

// Needs at least one point. LineTo leaves out its end pixel, so a line from 2 to 98 covers 2 to
// 97, which is 96 pixels. The old pen goes back before the deletion, so that the pen is not
// deleted while the context still uses it.
void Line(IGdi& gdi, DcHandle dc, int style, int width, int mode, std::vector<Point> points) {
  const PenHandle pen = gdi.CreatePen(style, width, kBlue);
  const PenHandle old = gdi.SelectPen(dc, pen);
  gdi.SetBkMode(dc, mode);
  gdi.MoveTo(dc, points[0].x, points[0].y);
  for (std::size_t i = 1; i < points.size(); ++i) gdi.LineTo(dc, points[i].x, points[i].y);
  gdi.SelectPen(dc, old);
  gdi.DeletePen(pen);
}

void OnePixelPensDrawTheirDashes(CCase& c) {
  struct Style {
    const char* name;
    int style;
    std::vector<std::string> runs;
  };
  const std::vector<Style> styles = {
      {"solid", PS_SOLID, {"on 96"}},
      {"dash", PS_DASH, Repeat({"on 18", "off 6"}, 4)},
      {"dot", PS_DOT, Repeat({"on 3", "off 3"}, 16)},
      {"dash-dot", PS_DASHDOT, Repeat({"on 9", "off 6", "on 3", "off 6"}, 4)},
      {"dash-dot-dot", PS_DASHDOTDOT, Repeat({"on 9", "off 3", "on 3", "off 3", "on 3", "off 3"}, 4)},
      {"null", PS_NULL, {"off 96"}},
      {"inside-frame", PS_INSIDEFRAME, {"on 96"}},
  };
  // Each style twice: opaque over white, its gaps the background colour (white), and
  // transparent over green, its gaps showing the green beneath.
  constexpr COLORREF kGreen = Rgb(0, 160, 0);
  const int modes[] = {OPAQUE, TRANSPARENT};
  // Rows lie 5 pixels apart, so one-pixel lines never touch. Style 2 draws at 30 opaque and 35
  // transparent; the last, style 6, at 70 and 75, well inside the height of 100.
  auto rowOf = [](std::size_t i, int mode) {
    return 10 + 10 * static_cast<int>(i) + (mode == TRANSPARENT ? 5 : 0);
  };
  // Two entries a style, at i * 2 + m, where m is the mode's index in modes. The gap colours use
  // the same places.
  std::vector<std::vector<std::string>> got(styles.size() * 2);
  std::vector<COLORREF> gaps(styles.size() * 2, 0xFF000000u);
  DrawAndRead(
      c,
      [&](DcHandle dc) {
        for (std::size_t i = 0; i < styles.size(); ++i) {
          for (int mode : modes) {
            const int y = rowOf(i, mode);
            const PenHandle beneath = c.gdi.CreatePen(PS_SOLID, 1, mode == OPAQUE ? kWhite : kGreen);
            const PenHandle old = c.gdi.SelectPen(dc, beneath);
            c.gdi.MoveTo(dc, 0, y);
            // The line beneath runs from 0 to 109 and so reaches past both ends of the styled one:
            // every gap between 2 and 97 lies over a known colour.
            c.gdi.LineTo(dc, 110, y);
            c.gdi.SelectPen(dc, old);
            c.gdi.DeletePen(beneath);
            Line(c.gdi, dc, styles[i].style, 1, mode, {{2, y}, {98, y}});
          }
        }
      },
      [&](WindowHandle hwnd) {
        for (std::size_t i = 0; i < styles.size(); ++i) {
          for (int m = 0; m < 2; ++m) {
            got[i * 2 + m] = Runs(c, hwnd, rowOf(i, modes[m]), 2, 98, &gaps[i * 2 + m]);
          }
        }
      });
  for (std::size_t i = 0; i < styles.size(); ++i) {
    for (int m = 0; m < 2; ++m) {
      const bool opaque = modes[m] == OPAQUE;
      c.CheckSequence(got[i * 2 + m], styles[i].runs, __LINE__);
      // A style without gaps reads none.
      const COLORREF gap = gaps[i * 2 + m];
      // 0xFF000000 means that the row had no gap. The marker for several colours equals neither
      // allowed value, so gaps of mixed colour fail here.
      c.Check(gap == 0xFF000000u || gap == (opaque ? kWhite : kGreen),
              std::string(styles[i].name) + (opaque ? ", opaque: gaps take the background colour"
                                                    : ", transparent: gaps show what lies beneath") +
                  ", got " + Hex8(gap),
              __LINE__);
    }
  }
}

// Text in a font made for the call: its advance grows with its characters, its line holds the
// em, and its pixels are the text colour (in the strokes' middles) over what was there, inside
// the box the measure gives.
void FontTextDrawsInsideItsMeasure(CCase& c) {
  const FontFace font{"sans-serif", 24};
  TextExtent one, two;
  std::vector<COLORREF> shown;
  constexpr int kX = 10, kY = 10, kCx = 100, kCy = 50;
  DrawAndRead(
      c,
      [&](DcHandle dc) {
        // White beneath, a row at a time, as the window's own background may be any colour.
        const PenHandle white = c.gdi.CreatePen(PS_SOLID, 1, kWhite);
        const PenHandle oldPen = c.gdi.SelectPen(dc, white);
        // Whitens exactly the 100 x 50 pixels that are read back below, so that every pixel that
        // is not white there must come from the text.
        for (int y = 0; y < kCy; ++y) {
          c.gdi.MoveTo(dc, 0, y);
          c.gdi.LineTo(dc, kCx, y);
        }
        c.gdi.SelectPen(dc, oldPen);
        c.gdi.DeletePen(white);
        CHECK(c, c.gdi.MeasureFontText(dc, "Hi", font, &one));
        // The same two letters twice: the width should double, up to the rounding of an advance.
        CHECK(c, c.gdi.MeasureFontText(dc, "HiHi", font, &two));
        const COLORREF oldColor = c.gdi.SetTextColor(dc, kBlue);
        const int oldMode = c.gdi.SetBkMode(dc, TRANSPARENT);
        CHECK(c, c.gdi.DrawFontText(dc, kX, kY, "Hi", font));
        c.gdi.SetBkMode(dc, oldMode);
        c.gdi.SetTextColor(dc, oldColor);
      },
      [&](WindowHandle hwnd) {
        // Row by row, to match the index y * kCx + x used when the pixels are checked.
        for (int y = 0; y < kCy; ++y)
          for (int x = 0; x < kCx; ++x) shown.push_back(c.backend.ReadPixel(hwnd, x, y));
      });
  // Two pixels of slack allow for rounding: a width of 21 for Hi accepts 40 to 44 for HiHi.
  c.Check(one.width > 12 && std::abs(two.width - 2 * one.width) <= 2,
          "advances: Hi " + std::to_string(one.width) + ", HiHi " + std::to_string(two.width), __LINE__);
  // The line must hold the 24-pixel em and be no more than half as high again.
  c.Check(one.ascent + one.descent >= 24 && one.ascent + one.descent <= 36,
          "line: ascent " + std::to_string(one.ascent) + " + descent " + std::to_string(one.descent), __LINE__);
  int blue = 0, outside = 0;
  // The size test keeps the loop from indexing pixels that were never read. If the dialog gave up
  // early, blue stays 0 and the check after the loop fails.
  for (int y = 0; y < kCy && shown.size() == static_cast<std::size_t>(kCx * kCy); ++y) {
    for (int x = 0; x < kCx; ++x) {
      const COLORREF p = shown[static_cast<std::size_t>(y * kCx + x)];
      if (p == kWhite) continue;
      blue += p == kBlue;
      // Smoothed edge pixels are neither white nor blue, so they count towards the box but not as
      // text colour. The box has a small margin for them: with the text at 10, nothing may show
      // left of 8.
      outside += x < kX - 2 || x > kX + one.width + 3 || y < kY - 2 || y > kY + one.ascent + one.descent + 2;
    }
  }
  c.Check(blue > 20, "pixels of the text colour: " + std::to_string(blue), __LINE__);
  c.Check(outside == 0, "pixels drawn outside the measured box: " + std::to_string(outside), __LINE__);
}

void EachLineStartsItsDashesAndWidePensDrawSolid(CCase& c) {
  std::vector<std::string> chain, wide;
  DrawAndRead(
      c,
      [&](DcHandle dc) {
        // The first line covers 2 to 39: 18 on, 6 off, 14 on. The second covers 40 to 97: 18 on, 6
        // off, 18 on, 6 off, 10 on. The two runs at the joint merge into 32; a pattern carried
        // across it would have shown 18 there.
        Line(c.gdi, dc, PS_DASH, 1, OPAQUE, {{2, 20}, {40, 20}, {98, 20}});
        // The line is centred on y = 50, so the row read lies inside its three pixels of width.
        Line(c.gdi, dc, PS_DASH, 3, OPAQUE, {{2, 50}, {98, 50}});
      },
      [&](WindowHandle hwnd) {
        chain = Runs(c, hwnd, 20, 2, 98, nullptr);
        wide = Runs(c, hwnd, 50, 2, 98, nullptr);
      });
  // The second line starts the pattern again at x = 40: 14 on to the joint, then 18 more.
  CHECK_SEQ(c, chain, "on 18", "off 6", "on 32", "off 6", "on 18", "off 6", "on 10");
  CHECK_SEQ(c, wide, "on 96");
}

// --- Pixels of bitmaps ---

// Pixels written into a bitmap read back as written; a line drawn into it changes only its own
// pixels; and the bitmap copied into a window shows the same pixels there.
void BitmapPixelsReadBackAsWritten(CCase& c) {
  constexpr int kCx = 24, kCy = 12;
  std::vector<COLORREF> written(kCx * kCy);
  for (int y = 0; y < kCy; ++y) {
    for (int x = 0; x < kCx; ++x) {
      // Red follows x and green follows y, so a picture read back shifted, mirrored or upside down
      // differs from what was written.
      written[y * kCx + x] = Rgb(static_cast<unsigned>(x * 10), static_cast<unsigned>(y * 20),
                                 static_cast<unsigned>((x ^ y) * 9 + 1));
    }
  }
  std::vector<COLORREF> read, drawn, shown;
  bool wrongSizeRefused = false, writtenOk = false;
  DrawAndRead(
      c,
      [&](DcHandle dc) {
        const DcHandle mem = c.gdi.CreateCompatibleDC(dc);
        const BitmapHandle bitmap = c.gdi.CreateCompatibleBitmap(dc, kCx, kCy);
        // 287 colours for 288 pixels: a count that does not fit the bitmap has to be refused.
        wrongSizeRefused = c.gdi.SetBitmapPixels(dc, bitmap, std::vector<COLORREF>(kCx * kCy - 1)) == FALSE;
        writtenOk = c.gdi.SetBitmapPixels(dc, bitmap, written) == TRUE;
        c.gdi.GetBitmapPixels(dc, bitmap, &read);
        const BitmapHandle initial = c.gdi.SelectBitmap(mem, bitmap);
        Line(c.gdi, mem, PS_SOLID, 1, OPAQUE, {{2, 5}, {20, 5}});
        // The bitmap leaves the memory context before its pixels are read, because GetDIBits on
        // Windows wants a bitmap that no context holds. It is selected again only for the copy.
        c.gdi.SelectBitmap(mem, initial);
        c.gdi.GetBitmapPixels(dc, bitmap, &drawn);
        c.gdi.SelectBitmap(mem, bitmap);
        // The copy covers x 30 to 53 and y 40 to 51 of the client area, the same pixels that the
        // read below visits.
        c.gdi.BitBlt(dc, 30, 40, kCx, kCy, mem, 0, 0, SRCCOPY);
        c.gdi.SelectBitmap(mem, initial);
        // Deselected first, so that this deletion takes effect at once.
        c.gdi.DeleteBitmap(bitmap);
        c.gdi.DeleteDC(mem);
      },
      [&](WindowHandle hwnd) {
        for (int y = 0; y < kCy; ++y) {
          for (int x = 0; x < kCx; ++x) shown.push_back(c.backend.ReadPixel(hwnd, 30 + x, 40 + y));
        }
      });
  CHECK(c, wrongSizeRefused);
  CHECK(c, writtenOk);
  CHECK(c, read == written);
  int wrong = 0;
  for (int y = 0; y < kCy && drawn.size() == written.size(); ++y) {
    for (int x = 0; x < kCx; ++x) {
      // The line from 2 to 20 leaves out its end pixel, so 18 pixels of row 5 turn blue and the
      // one at x = 20 keeps its colour.
      const COLORREF want = y == 5 && x >= 2 && x < 20 ? kBlue : written[y * kCx + x];
      wrong += drawn[y * kCx + x] != want;
    }
  }
  c.Check(drawn.size() == written.size() && wrong == 0,
          "a line over written pixels changes its own only: " + std::to_string(wrong) + " differ", __LINE__);
  CHECK(c, shown == drawn);
}

// --- Object lifetimes ---

void DeletedWhileSelectedGoesWhenDeselected(CCase& c) {
  const DcHandle screen = c.gdi.GetWindowDC(c.windows.GetDesktopWindow());
  const DcHandle mem = c.gdi.CreateCompatibleDC(screen);
  const BitmapHandle bitmap = c.gdi.CreateCompatibleBitmap(screen, 8, 8);
  // The bitmap that a new memory context starts with; it has to be kept, since putting it back is
  // the only way here to deselect the other.
  const BitmapHandle initial = c.gdi.SelectBitmap(mem, bitmap);
  CHECK(c, initial != nullptr);
  // Succeeds at once although a context holds the bitmap; the removal itself waits until the
  // bitmap is deselected.
  CHECK(c, c.gdi.DeleteBitmap(bitmap) == TRUE);
  BitmapInfo info;
  CHECK(c, c.gdi.GetBitmapInfo(bitmap, &info) == TRUE);  // still there while selected
  CHECK(c, c.gdi.SelectBitmap(mem, initial) == bitmap);
  CHECK(c, c.gdi.GetBitmapInfo(bitmap, &info) == FALSE);  // gone with the deselection
  CHECK(c, c.gdi.DeleteBitmap(bitmap) == FALSE);

  const PenHandle pen = c.gdi.CreatePen(PS_SOLID, 1, kBlue);
  const PenHandle oldPen = c.gdi.SelectPen(mem, pen);
  CHECK(c, c.gdi.DeletePen(pen) == TRUE);
  // Selecting still returns the deleted pen's handle, and that same call releases the pen, so the
  // second deletion fails. With no query for a pen, that failure is the evidence that it is gone.
  CHECK(c, c.gdi.SelectPen(mem, oldPen) == pen);
  CHECK(c, c.gdi.DeletePen(pen) == FALSE);
  CHECK(c, c.gdi.DeleteDC(mem) == TRUE);
  c.gdi.ReleaseDC(c.windows.GetDesktopWindow(), screen);
}

// --- GDI's edges ---

void NullPenIsTheStockOne(CCase& c) {
  const PenHandle a = c.gdi.CreatePen(PS_NULL, 1, kBlue);
  // Width and colour differ from the first call on purpose: a null pen draws nothing, so neither
  // may lead to a separate object.
  const PenHandle b = c.gdi.CreatePen(PS_NULL, 7, kWhite);
  CHECK(c, a != nullptr);
  CHECK(c, a == b);
  // Deleting a stock object succeeds and leaves it as it was.
  CHECK(c, c.gdi.DeletePen(a) == TRUE);
  CHECK(c, c.gdi.DeletePen(a) == TRUE);
  const DcHandle screen = c.gdi.GetWindowDC(c.windows.GetDesktopWindow());
  const DcHandle mem = c.gdi.CreateCompatibleDC(screen);
  // Comes after both deletions, to show that the stock pen can still be selected and is still the
  // same handle.
  const PenHandle initial = c.gdi.SelectPen(mem, a);
  CHECK(c, initial != nullptr);
  CHECK(c, c.gdi.SelectPen(mem, initial) == a);
  CHECK(c, c.gdi.CreatePen(PS_NULL, 1, kBlue) == a);
  // Styles past the known ones make a solid pen (as Windows makes PS_USERSTYLE and PS_ALTERNATE
  // without their extended pen's data): never refused.
  for (int style : {-1, 7, 8, 100}) {
    const PenHandle pen = c.gdi.CreatePen(style, 1, kBlue);
    // A solid pen must not come back as the stock null pen, which would draw nothing, so the
    // handle is compared as well as tested for null.
    c.Check(pen != nullptr && pen != a, "CreatePen(" + std::to_string(style) + ") makes a pen",
            __LINE__);
    if (pen != nullptr) CHECK(c, c.gdi.DeletePen(pen) == TRUE);
  }
  // The counterpart to the null pen: two equal solid pens are separate objects, each deleted once
  // by its maker.
  const PenHandle solid1 = c.gdi.CreatePen(PS_SOLID, 1, kBlue);
  const PenHandle solid2 = c.gdi.CreatePen(PS_SOLID, 1, kBlue);
  CHECK(c, solid1 != nullptr && solid2 != nullptr && solid1 != solid2);
  CHECK(c, c.gdi.DeletePen(solid1) == TRUE);
  CHECK(c, c.gdi.DeletePen(solid2) == TRUE);
  CHECK(c, c.gdi.DeleteDC(mem) == TRUE);
  c.gdi.ReleaseDC(c.windows.GetDesktopWindow(), screen);
}

std::string SizeOf(IGdi& gdi, BitmapHandle bitmap) {
  BitmapInfo info;
  // Tells a bitmap that was never made ("none") from a handle the backend cannot describe
  // ("unreadable"), so the failure message shows which of the two happened.
  if (bitmap == nullptr) return "none";
  if (gdi.GetBitmapInfo(bitmap, &info) == FALSE) return "unreadable";
  return std::to_string(info.bmWidth) + "x" + std::to_string(info.bmHeight);
}

void BitmapSizes(CCase& c) {
  const DcHandle screen = c.gdi.GetWindowDC(c.windows.GetDesktopWindow());
  const DcHandle mem = c.gdi.CreateCompatibleDC(screen);
  const BitmapHandle small = c.gdi.CreateCompatibleBitmap(screen, 8, 8);
  // Selecting the small bitmap serves only to obtain the context's initial one, which the empty
  // sizes are compared with.
  const BitmapHandle initial = c.gdi.SelectBitmap(mem, small);
  struct Size {
    int cx, cy;
    const char* want;
  };
  // An empty side gives the one-pixel bitmap a new memory context holds.
  const std::vector<Size> sizes = {
      {0, 5, "1x1"}, {5, 0, "1x1"}, {16385, 1, "16385x1"}, {1, 16385, "1x16385"},
      {32767, 1, "32767x1"}, {1, 32767, "1x32767"},
  };
  for (const Size& size : sizes) {
    const BitmapHandle bitmap = c.gdi.CreateCompatibleBitmap(screen, size.cx, size.cy);
    const std::string got = SizeOf(c.gdi, bitmap);
    c.Check(got == size.want,
            "CreateCompatibleBitmap(" + std::to_string(size.cx) + ", " + std::to_string(size.cy) +
                ") gave " + got + ", expected " + size.want,
            __LINE__);
    // The entry 0 x 5 carries the full check of the stock bitmap. The entry 5 x 0 takes the other
    // branch, where its deletion must succeed as well.
    if (size.cx == 0) {
      CHECK(c, bitmap == initial);
      CHECK(c, c.gdi.DeleteBitmap(bitmap) == TRUE);
      CHECK(c, SizeOf(c.gdi, initial) == "1x1");  // the stock bitmap stays
    } else if (bitmap != nullptr) {
      CHECK(c, c.gdi.DeleteBitmap(bitmap) == TRUE);
    }
  }
  CHECK(c, c.gdi.SelectBitmap(mem, initial) == small);
  CHECK(c, c.gdi.DeleteBitmap(small) == TRUE);
  CHECK(c, c.gdi.DeleteDC(mem) == TRUE);
  c.gdi.ReleaseDC(c.windows.GetDesktopWindow(), screen);
}

void BitmapSelection(CCase& c) {
  const WindowHandle desktop = c.windows.GetDesktopWindow();
  const DcHandle screen = c.gdi.GetWindowDC(desktop);
  const DcHandle a = c.gdi.CreateCompatibleDC(screen);
  const DcHandle b = c.gdi.CreateCompatibleDC(screen);
  const BitmapHandle bitmap = c.gdi.CreateCompatibleBitmap(screen, 4, 4);
  const BitmapHandle other = c.gdi.CreateCompatibleBitmap(screen, 4, 4);
  const BitmapHandle initialA = c.gdi.SelectBitmap(a, bitmap);
  CHECK(c, initialA != nullptr);
  // One memory context at a time, and never a window's context.
  CHECK(c, c.gdi.SelectBitmap(b, bitmap) == nullptr);
  CHECK(c, c.gdi.SelectBitmap(screen, other) == nullptr);
  // Selected again into the context that holds it: that context's bitmap, unchanged.
  CHECK(c, c.gdi.SelectBitmap(a, bitmap) == bitmap);
  // The initial bitmap of one context goes into another.
  const BitmapHandle initialB = c.gdi.SelectBitmap(b, other);
  // New contexts start with one shared stock bitmap, so unlike an ordinary bitmap it may be in
  // both contexts at once, as the next two lines leave it.
  CHECK(c, initialB == initialA);
  CHECK(c, c.gdi.SelectBitmap(b, initialA) == other);
  CHECK(c, c.gdi.SelectBitmap(a, initialA) == bitmap);
  // A bitmap's pixels are written only while no context holds it.
  const std::vector<COLORREF> pixels(16, kBlue);
  c.gdi.SelectBitmap(a, bitmap);
  CHECK(c, c.gdi.SetBitmapPixels(screen, bitmap, pixels) == FALSE);
  c.gdi.SelectBitmap(a, initialA);
  CHECK(c, c.gdi.SetBitmapPixels(screen, bitmap, pixels) == TRUE);
  // One colour fits the stock bitmap's single pixel, so the refusal cannot be put down to a wrong
  // count.
  CHECK(c, c.gdi.SetBitmapPixels(screen, initialA, std::vector<COLORREF>(1, kBlue)) == FALSE);
  CHECK(c, c.gdi.DeleteBitmap(bitmap) == TRUE);
  CHECK(c, c.gdi.DeleteBitmap(other) == TRUE);
  CHECK(c, c.gdi.DeleteDC(a) == TRUE);
  CHECK(c, c.gdi.DeleteDC(b) == TRUE);
  c.gdi.ReleaseDC(desktop, screen);
}

// --- The clipboard ---

// Two hidden windows of the program, and a bitmap of its own.
struct ClipboardCase {
  explicit ClipboardCase(CCase& c)
      : c(c),
        clipboard(c.backend.ports().clipboard),
        one(c.windows.CreateFrameWindow(WS_OVERLAPPEDWINDOW)),
        two(c.windows.CreateFrameWindow(WS_OVERLAPPEDWINDOW)) {
    // Taken in the body, after the initialisers: the bitmaps are made to match this context, which
    // is held until the destructor.
    screen = c.gdi.GetWindowDC(c.windows.GetDesktopWindow());
  }
  // Gives back the context and the windows but no bitmap: a row must delete each one that the
  // clipboard did not take.
  ~ClipboardCase() {
    c.gdi.ReleaseDC(c.windows.GetDesktopWindow(), screen);
    c.windows.DestroyWindow(one);
    c.windows.DestroyWindow(two);
  }
  // The caller owns the result until SetClipboardBitmap returns TRUE; from then on the clipboard
  // does, and the row must not delete it.
  BitmapHandle NewBitmap() { return c.gdi.CreateCompatibleBitmap(screen, 6, 4); }
  // Asks the backend about the handle, without selecting or changing anything, so it can be asked
  // about a bitmap that is already deleted.
  bool Alive(BitmapHandle bitmap) {
    BitmapInfo info;
    return c.gdi.GetBitmapInfo(bitmap, &info) == TRUE;
  }
  CCase& c;
  IClipboard& clipboard;
  WindowHandle one, two;
  DcHandle screen = nullptr;
};

void ClipboardOpenedTwice(CCase& c) {
  ClipboardCase k(c);
  CHECK(c, k.clipboard.OpenClipboard(k.one) == TRUE);
  CHECK(c, k.clipboard.OpenClipboard(k.one) == TRUE);   // the window that holds it open
  CHECK(c, k.clipboard.OpenClipboard(k.two) == FALSE);  // another window
  CHECK(c, k.clipboard.CloseClipboard() == TRUE);
  // Opens are not counted: the two successful ones above are undone by a single close, and a
  // second close finds nothing open.
  CHECK(c, k.clipboard.CloseClipboard() == FALSE);
  CHECK(c, k.clipboard.OpenClipboard(k.two) == TRUE);
  CHECK(c, k.clipboard.CloseClipboard() == TRUE);
}

void ClipboardNeedsItOpenAndAnOwner(CCase& c) {
  ClipboardCase k(c);
  const BitmapHandle bitmap = k.NewBitmap();
  // Tried before any open: emptying and filling must fail and reading must give null. The refused
  // bitmap stays the row's own and is offered again below.
  CHECK(c, k.clipboard.EmptyClipboard() == FALSE);
  CHECK(c, k.clipboard.SetClipboardBitmap(bitmap) == FALSE);
  CHECK(c, k.clipboard.GetClipboardBitmap() == nullptr);
  // Opened without a window and emptied: it has no owner, and no owner takes no data.
  CHECK(c, k.clipboard.OpenClipboard(nullptr) == TRUE);
  CHECK(c, k.clipboard.EmptyClipboard() == TRUE);
  CHECK(c, k.clipboard.SetClipboardBitmap(bitmap) == FALSE);
  CHECK(c, k.clipboard.CloseClipboard() == TRUE);
  CHECK(c, k.clipboard.IsBitmapAvailable() == FALSE);
  CHECK(c, c.gdi.DeleteBitmap(bitmap) == TRUE);  // still the program's
}

void ClipboardOwnsItsBitmap(CCase& c) {
  ClipboardCase k(c);
  const BitmapHandle first = k.NewBitmap();
  const BitmapHandle second = k.NewBitmap();
  CHECK(c, k.clipboard.OpenClipboard(k.one) == TRUE);
  CHECK(c, k.clipboard.EmptyClipboard() == TRUE);
  CHECK(c, k.clipboard.SetClipboardBitmap(first) == TRUE);
  CHECK(c, k.clipboard.GetClipboardBitmap() == first);
  // Replaced: the clipboard deletes the bitmap it held.
  CHECK(c, k.clipboard.SetClipboardBitmap(second) == TRUE);
  CHECK(c, !k.Alive(first));
  CHECK(c, k.clipboard.CloseClipboard() == TRUE);
  CHECK(c, k.clipboard.IsBitmapAvailable() == TRUE);
  CHECK(c, k.clipboard.GetClipboardBitmap() == nullptr);  // read only while open
  // Opened by the other window, which did not put the picture there: reading and emptying do not
  // depend on who owns the data.
  CHECK(c, k.clipboard.OpenClipboard(k.two) == TRUE);
  CHECK(c, k.clipboard.GetClipboardBitmap() == second);
  // Emptied, by any window: the bitmap goes with the data.
  CHECK(c, k.clipboard.EmptyClipboard() == TRUE);
  CHECK(c, !k.Alive(second));
  CHECK(c, k.clipboard.IsBitmapAvailable() == FALSE);
  CHECK(c, k.clipboard.CloseClipboard() == TRUE);
}

// In a shown dialog that has had a key: a Wayland client sets the selection with the serial of
// an input event of its own.
void ClipboardTakenByAnotherProgram(CCase& c) {
  ClipboardCase k(c);
  CScript s(c);
  // The release of this key posts the second step, so the clipboard is touched only after the
  // dialog has had an input event.
  s.steps = {[&] { c.backend.TypeKey(s.hwnd, 'C'); },
             [&] {
               const BitmapHandle bitmap = k.NewBitmap();
               // Opened with the shown dialog's window, not one of the hidden frames, since the
               // dialog is the window that had the key.
               CHECK(c, k.clipboard.OpenClipboard(s.hwnd) == TRUE);
               CHECK(c, k.clipboard.EmptyClipboard() == TRUE);
               CHECK(c, k.clipboard.SetClipboardBitmap(bitmap) == TRUE);
               CHECK(c, k.clipboard.CloseClipboard() == TRUE);
               CHECK(c, k.clipboard.IsBitmapAvailable() == TRUE);
               // Called with our own side closed, so that the other program can open the
               // clipboard.
               c.backend.OtherProgramTakesClipboard();
               // Its text replaces our picture, and the picture goes with it.
               CHECK(c, k.clipboard.IsBitmapAvailable() == FALSE);
               CHECK(c, k.clipboard.OpenClipboard(s.hwnd) == TRUE);
               CHECK(c, k.clipboard.GetClipboardBitmap() == nullptr);
               CHECK(c, k.clipboard.CloseClipboard() == TRUE);
               CHECK(c, !k.Alive(bitmap));
               // Ours again once we put a picture there.
               const BitmapHandle again = k.NewBitmap();
               CHECK(c, k.clipboard.OpenClipboard(s.hwnd) == TRUE);
               CHECK(c, k.clipboard.EmptyClipboard() == TRUE);
               CHECK(c, k.clipboard.SetClipboardBitmap(again) == TRUE);
               CHECK(c, k.clipboard.CloseClipboard() == TRUE);
               // This picture is left on the clipboard when the row ends; the row must not delete
               // it, since the clipboard owns it.
               CHECK(c, k.clipboard.IsBitmapAvailable() == TRUE);
               s.End(IDOK);
             }};
  s.onMessage = [&](const Message& msg) {
    if (msg.message == WM_KEYUP) s.Next();
    return msg.message == WM_KEYUP || msg.message == WM_KEYDOWN;
  };
  CHECK(c, s.Run() == IDOK);
}

// The backend's text must equal what Name() returns, or the mark has no effect. The reason is
// printed whenever the mark matters.
struct Known {
  const char* backend;
  const char* reason;
};

// A row is a plain function that builds all it needs from its CCase and reports only through its
// checks.
struct Row {
  const char* name;
  void (*run)(CCase&);
  std::vector<Known> known;
};

const std::vector<Row>& Table() {
  // Built once and kept, so that RunTable can hold a pointer into a row's marks. The order here
  // gives the printed numbers: inserting a row shifts those after it.
  static const std::vector<Row> rows = {
      {"start: WM_INITDIALOG, posted messages, then shown and painted", &StartOrder, {}},
      {"end: WM_CLOSE left to the default becomes a posted Cancel", &CloseIsAPostedCancel, {}},
      {"dialog keys: Enter sends IDOK, Escape IDCANCEL", &DialogKeysAreSentCommands, {}},
      {"default processing: a dialog's WM_SETCURSOR over its client area reports 0",
       &DialogSetCursorDefaultReportsZero, {}},
      {"hidden frame: CW_USEDEFAULT places it at 0,0, three quarters of the screen",
       &FrameTakesTheDefaultPlace, {}},
      {"registered messages: one number for a name in any case, 0xC000 to 0xFFFF",
       &RegisteredMessagesIgnoreCase, {}},
      {"sent runs at once, posted waits, a thread message is only offered",
       &SentRunsAtOncePostedWaits, {}},
      {"key messages: flags of a press and a release", &KeyMessageFlags, {}},
      {"hook chain: a hook added during a call runs from the next key",
       &HookAddedDuringACallRunsFromTheNextKey, {}},
      {"hook chain: a hook removed during a call is skipped", &HookRemovedDuringACallIsSkipped, {}},
      {"hook chain: a hook removing itself still passes the key on",
       &HookRemovingItselfStillPassesTheKeyOn, {}},
      {"hook chain: a hook for every thread needs a module", &GlobalHookNeedsAModule, {}},
      {"dialog template: 5x5 units of its font at 0,0, popup, app-window and transparent",
       &TemplateSizeAndStyles, {}},
      {"pens: one-pixel styles draw their dash patterns, gaps opaque or transparent",
       &OnePixelPensDrawTheirDashes, {}},
      {"pens: each line of a chain starts its dashes afresh; wide dashed pens draw solid",
       &EachLineStartsItsDashesAndWidePensDrawSolid, {}},
      {"font text: the advance grows with the text, drawn in its colour inside its measure",
       &FontTextDrawsInsideItsMeasure, {}},
      {"bitmaps: pixels written read back as written, drawn over and shown alike",
       &BitmapPixelsReadBackAsWritten, {}},
      {"objects: deleted while selected, gone once deselected",
       &DeletedWhileSelectedGoesWhenDeselected, {}},
      {"pens: a null pen is the stock one; unknown styles make a pen", &NullPenIsTheStockOne, {}},
      {"bitmaps: an empty side gives the one-pixel bitmap; sides to 32767 are made",
       &BitmapSizes, {}},
      {"bitmaps: selected into one memory context at a time; pixels written only when in none",
       &BitmapSelection,
       {{"win32", "Wine's SetDIBits writes into a bitmap that a context holds; Windows' "
                  "documentation says the bitmap must not be selected, which the others follow"}}},
      {"clipboard: opened again by the window that holds it, not by another",
       &ClipboardOpenedTwice, {}},
      {"clipboard: emptied and filled only while open; opened without a window it takes no data",
       &ClipboardNeedsItOpenAndAnOwner,
       {{"win32", "Wine's SetClipboardData takes data with no owner; Windows' documentation of "
                  "EmptyClipboard says that with a null owner SetClipboardData fails"}}},
      {"clipboard: it owns the bitmap it takes; replacing or emptying deletes it",
       &ClipboardOwnsItsBitmap, {}},
      {"clipboard: another program taking it deletes our picture", &ClipboardTakenByAnotherProgram,
       {{"win32", "Wine leaves the bitmap of the previous owner alive when another process "
                  "empties the clipboard; Windows' documentation says EmptyClipboard frees the "
                  "handles of the data"}}},
  };
  return rows;
}

}  // namespace

int RunTable(IBackend& backend) {
  int failed = 0;
  int rowNumber = 0;
  for (const Row& row : Table()) {
    ++rowNumber;
    backend.BeginRow();
    // A new case for each row, so that failures never carry over to the next.
    CCase c(backend);
    row.run(c);
    const Known* known = nullptr;
    for (const Known& k : row.known) {
      // Compared as strings: comparing the two pointers would depend on where each literal is
      // stored.
      if (std::string(k.backend) == backend.Name()) known = &k;
    }
    const bool passed = c.failures.empty();
    if (passed && known == nullptr) {
      std::printf("%2d PASS    %s\n", rowNumber, row.name);
    } else if (passed) {
      // A marked row that passes counts as a failure, so that an outdated mark is noticed and
      // removed.
      std::printf("%2d FAIL    %s: marked as differing on %s (%s), but passes: drop the mark\n",
                  rowNumber, row.name, backend.Name(), known->reason);
      ++failed;
    } else if (known != nullptr) {
      std::printf("%2d DIFFERS %s: known on %s: %s\n", rowNumber, row.name, backend.Name(),
                  known->reason);
      // The failed checks are still listed, so a new failure in a marked row can be told from the
      // known one by reading them; the count does not change.
      for (const std::string& f : c.failures) std::printf("             %s\n", f.c_str());
    } else {
      std::printf("%2d FAIL    %s\n", rowNumber, row.name);
      for (const std::string& f : c.failures) std::printf("             %s\n", f.c_str());
      ++failed;
    }
    // Each row's result is written out before the next begins, so that a crash or a hang leaves
    // the last finished row on record.
    std::fflush(stdout);
  }
  std::printf("%s: %d of %zu rows failed\n", backend.Name(), failed, Table().size());
  return failed;
}

}  // namespace qv::conformance
