// The in-memory desktop behaves like the window system it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/framework/Afx.h"
#include "platform/sim/SimDesktop.h"

namespace qv::sim {
namespace {

// 0x8001 lies in the range Windows leaves to applications (0x8000 to 0xBFFF), below the registered
// messages that start at 0xC000, so it cannot collide with the keyboard library's message in the
// counts.
constexpr UINT kAppMessage = 0x8001;
constexpr COLORREF kRed = Rgb(255, 0, 0);
constexpr COLORREF kWhite = Rgb(255, 255, 255);
constexpr COLORREF kGreen = Rgb(0, 255, 0);

// One line with a pen of its own, selected for the call and deleted after.
void DrawLine(SimGdi& gdi, DcHandle dc, COLORREF color, Point from, Point to) {
  const PenHandle pen = gdi.CreatePen(PS_SOLID, 1, color);
  const PenHandle previous = gdi.SelectPen(dc, pen);
  gdi.MoveTo(dc, from.x, from.y);
  gdi.LineTo(dc, to.x, to.y);
  // The old pen goes back before the delete: deleting a pen that is still selected is reported as
  // a misuse and only takes effect once it is deselected.
  gdi.SelectPen(dc, previous);
  gdi.DeletePen(pen);
}

// A dialog on template 102 that records what reaches its message map.
class RecordingDialog : public CDialog {
 public:
  RecordingDialog() : CDialog(102, nullptr) {}
  BOOL OnInitDialog() override {
    // Runs inside DoModal, when m_hWnd is already set but the loop has not started. Tests use it
    // to act on the window at that point.
    if (onInit) onInit();
    return TRUE;
  }
  BOOL OnWndMsg(const Message& msg, LRESULT* result) override {
    // Recorded before any handling, so messages that the base class handles or ignores are counted
    // too.
    seen.push_back(msg.message);
    if (msg.message == kAppMessage) {
      *result = 0;
      return TRUE;
    }
    // Everything but kAppMessage keeps the base dialog's handling, on which the Enter and WM_CLOSE
    // cases depend.
    return CDialog::OnWndMsg(msg, result);
  }
  int Count(UINT message) const {
    return static_cast<int>(std::count(seen.begin(), seen.end(), message));
  }
  std::function<void()> onInit;
  std::vector<UINT> seen;
};

class SimDesktopTest : public ::testing::Test {
 protected:
  // Declared first because gdi and windows are references into it. Members are destroyed in
  // reverse order, so the dialog goes while its desktop still exists.
  SimDesktop sim;
  SimGdi& gdi = sim.gdi();
  SimWindows& windows = sim.windows();
  RecordingDialog dialog;
};

TEST_F(SimDesktopTest, PostedMessagesWaitForTheLoop_SentOnesRunAtOnce) {
  // A count is never negative, so -1 left in place would show that onInit did not run.
  int seenAtPost = -1;
  int seenAfterSend = -1;
  dialog.onInit = [&] {
    windows.PostMessage(dialog.m_hWnd, kAppMessage, 1, 0);
    seenAtPost = dialog.Count(kAppMessage);
    windows.SendMessage(dialog.m_hWnd, kAppMessage, 2, 0);
    seenAfterSend = dialog.Count(kAppMessage);
  };
  // A scripted step runs from within the modal loop. The final count of 2 holds only if the loop
  // takes the posted message before this step ends it.
  sim.Then([&] { dialog.EndDialog(7); });
  EXPECT_EQ(dialog.DoModal(), 7);
  EXPECT_EQ(seenAtPost, 0);
  EXPECT_EQ(seenAfterSend, 1);
  EXPECT_EQ(dialog.Count(kAppMessage), 2) << "the posted message is taken by the loop";
  EXPECT_EQ(dialog.m_hWnd, nullptr) << "the window is destroyed when the loop ends";
}

TEST_F(SimDesktopTest, ModalLoop_IsAbandonedWhenTheScriptRunsOut) {
  // No step was scripted, so nothing calls EndDialog. The loop gives up with -1 instead of waiting
  // forever, and LoopAbandoned tells this from a dialog that ended itself.
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_TRUE(windows.LoopAbandoned());
}

TEST_F(SimDesktopTest, DialogWindow_ComesFromTemplate102HiddenAndDisablesItsOwner) {
  const WindowHandle frame = windows.CreateFrameWindow(WS_OVERLAPPEDWINDOW);
  CFrameWnd ownerWnd;
  ownerWnd.m_hWnd = frame;
  SimWindow atInit;
  bool ownerEnabledAtInit = true;
  struct Owned : RecordingDialog {
    // RecordingDialog's constructor passes a null parent, so the owner is set here, before DoModal
    // creates the window.
    explicit Owned(CWnd* parent) { m_pParentWnd = parent; }
  } child(&ownerWnd);
  child.onInit = [&] {
    // A copy, not a pointer: the dialog's window is destroyed by the time DoModal returns and the
    // checks below run.
    atInit = *windows.Window(child.m_hWnd);
    ownerEnabledAtInit = windows.Window(frame)->enabled;
  };
  sim.Then([&] { child.EndDialog(IDOK); });
  child.DoModal();
  // The styles are compared whole, so one extra bit fails the test. WS_VISIBLE (0x10000000) is not
  // among them, which agrees with visible() being false.
  EXPECT_EQ(atInit.style, 0x80000041u);
  EXPECT_EQ(atInit.exStyle, 0x00040020u);
  EXPECT_FALSE(atInit.visible());
  EXPECT_EQ(atInit.owner, frame);
  EXPECT_FALSE(ownerEnabledAtInit);
  EXPECT_TRUE(windows.Window(frame)->enabled) << "the owner gets its input back";
  // Enabling the owner again must not show it as a side effect.
  EXPECT_FALSE(windows.Window(frame)->everShown);
  // The handle was lent to this wrapper by hand, so it is taken back before the wrapper's
  // destructor runs.
  ownerWnd.m_hWnd = nullptr;
}

// Not on the fixture: each row needs a desktop and a dialog of its own, so that no message or
// command count carries over from the row before.
TEST(SimDialogTest, DialogKeys_EnterIsOkWmCloseIsAPostedCancel) {
  struct Row {
    const char* name;
    std::function<void(SimDesktop&)> act;
    LRESULT result;
    bool cancelPosted;  // the Cancel command waits in the queue when the act returns
  };
  const std::vector<Row> rows = {
      {"Enter", [](SimDesktop& s) { s.KeyTap(VK_RETURN); }, IDOK, false},
      // Sent, so that a Cancel handled within the close (rather than posted) shows.
      {"WM_CLOSE",
       [](SimDesktop& s) { s.windows().SendMessage(s.windows().ModalDialog(), WM_CLOSE, 0, 0); },
       IDCANCEL, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimDesktop local;
    RecordingDialog dlg;
    int commandsDuringAct = -1;
    bool cancelQueued = false;
    local.Then([&] {
      row.act(local);
      // Read before control returns to the loop, so a command counted here was handled within the
      // act itself. For WM_CLOSE that must be 0, with the Cancel still waiting in the queue.
      commandsDuringAct = dlg.Count(WM_COMMAND);
      for (const Message& m : local.windows().PendingMessages()) {
        // The low word of WM_COMMAND's wParam is the command's id and the high word a notification
        // code, hence the mask.
        if (m.hwnd == dlg.m_hWnd && m.message == WM_COMMAND && (m.wParam & 0xFFFF) == IDCANCEL) {
          cancelQueued = true;
        }
      }
    });
    EXPECT_EQ(dlg.DoModal(), row.result);
    EXPECT_FALSE(local.windows().LoopAbandoned());
    // Checked for the close only. Enter is input that the loop has still to retrieve, so for that
    // row the dialog's result is the proof.
    if (row.cancelPosted) {
      EXPECT_EQ(commandsDuringAct, 0) << "no command reaches the dialog within the close";
      EXPECT_TRUE(cancelQueued) << "the Cancel command is posted to the dialog";
      EXPECT_EQ(dlg.Count(WM_COMMAND), 1) << "and the loop takes it";
    }
  }
}

TEST_F(SimDesktopTest, Keystrokes_GoThroughTheHookAsTheyAreRetrieved) {
  // Registering the library's own message name gives back the library's number, so the test can
  // recognise its posts.
  const UINT keyMessage = windows.RegisterWindowMessage(kKeyDownMessageName);
  std::vector<Message> pendingAfterTap;
  dialog.onInit = [&] { EXPECT_EQ(sim.hook().InstallKBHook(dialog.m_hWnd), 1); };
  // No step ends the dialog. The loop stops when the script runs out, after both halves of the tap
  // have been delivered, and DoModal's result is not looked at.
  sim.Then([&] {
    sim.KeyTap('R');
    pendingAfterTap = windows.PendingMessages();
  });
  dialog.DoModal();
  EXPECT_TRUE(pendingAfterTap.empty()) << "nothing is posted before the loop takes the key";
  // Each retrieved keystroke posts twice; the posts come before the next input message.
  std::vector<UINT> expected = {WM_KEYDOWN, keyMessage, keyMessage, WM_KEYUP, keyMessage,
                                keyMessage};
  // The dialog also sees messages that have nothing to do with keys. They are dropped here and the
  // order of the rest is kept, since that order is what is compared.
  std::vector<UINT> keys;
  for (UINT m : dialog.seen) {
    if (m == WM_KEYDOWN || m == WM_KEYUP || m == keyMessage) keys.push_back(m);
  }
  EXPECT_EQ(keys, expected);
  // One call for the press and one for the release, although four messages were posted: the
  // doubling comes from within a hook call, not from the hook running twice.
  EXPECT_EQ(sim.CallCount(SimCall::CallNextHookEx), 2);
}

TEST_F(SimDesktopTest, Keystrokes_ToAnotherProgramNeverReachTheHook) {
  dialog.onInit = [&] { sim.hook().InstallKBHook(dialog.m_hWnd); };
  sim.Then([&] {
    // The focus has to leave before the tap, or the key would be the dialog's. The hook is
    // installed and would post if it ran, so zero PostMessage calls show that it did not.
    windows.FocusOtherProgram();
    sim.KeyTap('R');
  });
  dialog.DoModal();
  EXPECT_EQ(dialog.Count(WM_KEYDOWN), 0);
  EXPECT_EQ(sim.CallCount(SimCall::PostMessage), 0);
}

TEST_F(SimDesktopTest, RegisteredMessages_SameNameSameNumber) {
  const UINT a = windows.RegisterWindowMessage("Some-Name");
  // Windows hands out registered messages from 0xC000 to 0xFFFF and compares their names without
  // regard to case, as the lookup of "some-name" below checks.
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(windows.RegisterWindowMessage("some-name"), a);
  EXPECT_NE(windows.RegisterWindowMessage("other"), a);
  EXPECT_EQ(sim.hook().Library().KeyDownMessage(),
            windows.RegisterWindowMessage(kKeyDownMessageName))
      << "the library registered its message when it was attached";
}

TEST_F(SimDesktopTest, Mouse_GoesToTheCaptureInClientCoordinatesWithSetCursorWhenFree) {
  dialog.onInit = [&] {
    // The window's corner at 100,50 is the offset between screen and client coordinates in the
    // checks below: a press at 110,60 must arrive as 10,10.
    windows.SetWindowPosNoTopMost(dialog.m_hWnd, 100, 50, 200, 200, SWP_SHOWWINDOW);
  };
  bool capturedMoveHadSetCursor = true;
  sim.Then([&] { sim.MouseDown(Point{110, 60}); });
  sim.Then([&] {
    windows.SetCapture(dialog.m_hWnd);
    // Drops what came with the press, so that a WM_SETCURSOR counted in the next step can only
    // belong to the captured move.
    dialog.seen.clear();
    sim.MouseMove(Point{500, 500});  // outside the window: the capture still gets it
  });
  sim.Then([&] {
    // Looked at one step later because MouseMove only queues the input; the loop has to deliver it
    // in between.
    capturedMoveHadSetCursor = dialog.Count(WM_SETCURSOR) != 0;
    dialog.EndDialog(IDOK);
  });
  dialog.DoModal();
  const auto& deliveries = windows.Deliveries();
  // Finds the first delivery of a message, or an empty Message if there was none. The first
  // WM_MOUSEMOVE is therefore the one that the press brought about.
  auto find = [&](UINT m) {
    for (const SimDelivery& d : deliveries) {
      if (d.msg.message == m) return d.msg;
    }
    return Message{};
  };
  EXPECT_EQ(PointFromLParam(find(WM_LBUTTONDOWN).lParam), (Point{10, 10}));
  EXPECT_EQ(PointFromLParam(find(WM_MOUSEMOVE).lParam), (Point{10, 10}))
      << "pressing elsewhere moves the pointer there first";
  EXPECT_FALSE(capturedMoveHadSetCursor);
  // Keeps overwriting, so it ends on the last move, the captured one: 500-100 = 400 and 500-50 =
  // 450, well outside the 200 by 200 window.
  Message lastMove{};
  for (const SimDelivery& d : deliveries) {
    if (d.msg.message == WM_MOUSEMOVE) lastMove = d.msg;
  }
  EXPECT_EQ(PointFromLParam(lastMove.lParam), (Point{400, 450}));
}

// The clipboard's rules are the conformance table's; here what the desktop adds to them: its
// counts, its misuse reports and the other programs it stands in for.
TEST_F(SimDesktopTest, Clipboard_CountsItsBitmapsApartAndStandsInForOtherPrograms) {
  SimClipboard& clip = sim.clipboard();
  const DcHandle screen = gdi.GetDC(nullptr);
  const BitmapHandle bitmap = gdi.CreateCompatibleBitmap(screen, 4, 3);
  EXPECT_EQ(gdi.LiveBitmaps(), 1);
  ASSERT_TRUE(clip.OpenClipboard(windows.Desktop()));
  ASSERT_TRUE(clip.EmptyClipboard());
  // From here the clipboard owns the bitmap. It leaves the program's live count, and the program's
  // own attempt to delete it is refused and reported.
  ASSERT_TRUE(clip.SetClipboardBitmap(bitmap));
  clip.CloseClipboard();
  EXPECT_EQ(gdi.LiveBitmaps(), 0) << "the clipboard's bitmaps are not the program's";
  EXPECT_EQ(gdi.ClipboardBitmaps(), 1);
  EXPECT_FALSE(gdi.DeleteBitmap(bitmap));
  EXPECT_EQ(sim.Misuses().size(), 1u) << "the program deleted the clipboard's bitmap";

  // Plays another program that has the clipboard open, so our open must fail until Release.
  clip.HoldOpen();
  EXPECT_FALSE(clip.OpenClipboard(dialog.m_hWnd));
  clip.Release();
  EXPECT_TRUE(clip.OpenClipboard(dialog.m_hWnd));
  clip.CloseClipboard();

  // Another program's copy replaces the clipboard's content, which frees the bitmap handed over
  // above; its handle then finds nothing.
  const BitmapHandle theirs = clip.OtherProgramCopiesBitmap(2, 2, kGreen);
  EXPECT_EQ(gdi.Bitmap(bitmap), nullptr) << "ours went with our data";
  EXPECT_EQ(gdi.BitmapPixel(theirs, 1, 1), kGreen);
  EXPECT_TRUE(clip.IsBitmapAvailable());
  // Text replaces the bitmap rather than joining it, so the clipboard's bitmap count falls to 0.
  clip.OtherProgramCopiesText();
  EXPECT_TRUE(clip.HasText());
  EXPECT_FALSE(clip.IsBitmapAvailable());
  EXPECT_EQ(gdi.ClipboardBitmaps(), 0);
  gdi.ReleaseDC(nullptr, screen);
  EXPECT_EQ(gdi.LiveDcs(), 0);
}

// A 40 by 3 colour bitmap in a memory context, black, for drawing lines on row 1.
class LineTest : public SimDesktopTest {
 protected:
  void SetUp() override {
    const DcHandle screen = gdi.GetDC(nullptr);
    mem = gdi.CreateCompatibleDC(screen);
    // Made compatible with the screen, not with mem: a fresh memory context still holds the
    // monochrome stock bitmap, and a bitmap compatible with that would have no colour.
    bitmap = gdi.CreateCompatibleBitmap(screen, 40, 3);
    gdi.ReleaseDC(nullptr, screen);
    old = gdi.SelectBitmap(mem, bitmap);
  }
  void TearDown() override {
    // The stock bitmap goes back first, so that neither the bitmap nor the context is deleted
    // while the two are tied together. The counts after it make each LineTest a leak check as
    // well.
    gdi.SelectBitmap(mem, old);
    gdi.DeleteBitmap(bitmap);
    gdi.DeleteDC(mem);
    EXPECT_EQ(gdi.LiveBitmaps(), 0);
    EXPECT_EQ(gdi.LiveDcs(), 0);
  }
  // Black again, by a copy from a fresh black bitmap.
  void Clear() {
    const DcHandle black = gdi.CreateCompatibleDC(mem);
    // Compatible with mem gives colour here, because mem has the fixture's colour bitmap selected
    // by now.
    const BitmapHandle pixels = gdi.CreateCompatibleBitmap(mem, 40, 3);
    const BitmapHandle previous = gdi.SelectBitmap(black, pixels);
    gdi.BitBlt(mem, 0, 0, 40, 3, black, 0, 0, SRCCOPY);
    gdi.SelectBitmap(black, previous);
    gdi.DeleteBitmap(pixels);
    gdi.DeleteDC(black);
  }
  std::string Row(int y) const {
    std::string s;
    for (int x = 0; x < 40; ++x) {
      const COLORREF c = gdi.BitmapPixel(bitmap, x, y);
      // r is red, w white, a dot black and ? any other colour, so a wrong colour shows up in the
      // failure text instead of passing for background.
      s += c == kRed ? 'r' : c == kWhite ? 'w' : c == 0 ? '.' : '?';
    }
    return s;
  }
  DcHandle mem = nullptr;
  BitmapHandle bitmap = nullptr;
  BitmapHandle old = nullptr;
};

// The patterns of pens, opaque and transparent, the null pen and chains of lines are rows of the
// conformance table, on every backend; here the cases it does not draw.
TEST_F(LineTest, Lines_RasteriseWithoutTheEndPointInEitherDirection) {
  // The trailing underscore matters: a local type called Row would hide the fixture's Row(), which
  // the checks below call.
  struct Row_ {
    const char* name;
    int style;
    int width;
    int bkMode;
    int from;
    int to;
    const char* row1;
  };
  // The starting pixel is drawn and the end point is not. From 0 to 4 paints columns 0 to 3; from
  // 10 to 2 paints 10 down to 3, which leaves three dots in front of eight r.
  const std::vector<Row_> rows = {
      {"width 0 is one pixel", PS_SOLID, 0, OPAQUE, 0, 4, "rrrr...................................."},
      {"right to left", PS_SOLID, 1, OPAQUE, 10, 2, "...rrrrrrrr............................."},
  };
  for (const Row_& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows draw into the same bitmap, so without this the second would still show the first
    // one's line.
    Clear();
    const PenHandle pen = gdi.CreatePen(row.style, row.width, kRed);
    ASSERT_NE(pen, nullptr);
    const PenHandle previous = gdi.SelectPen(mem, pen);
    gdi.SetBkMode(mem, row.bkMode);
    gdi.MoveTo(mem, row.from, 1);
    gdi.LineTo(mem, row.to, 1);
    EXPECT_EQ(Row(1), row.row1);
    // The row above stays black, which shows that the line is one pixel high, also for a pen of
    // width 0.
    EXPECT_EQ(Row(0), std::string(40, '.'));
    gdi.SelectPen(mem, previous);
    gdi.DeletePen(pen);
  }
  EXPECT_EQ(gdi.LivePens(), 0);
}

TEST_F(LineTest, WidePens_AreSolidAndCoverTheirEnds) {
  // GDI keeps the dash pattern for pens one pixel wide, so at width 3 this pen must draw an
  // unbroken line.
  const PenHandle pen = gdi.CreatePen(PS_DASH, 3, kRed);
  const PenHandle previous = gdi.SelectPen(mem, pen);
  gdi.MoveTo(mem, 5, 1);
  gdi.LineTo(mem, 34, 1);
  // The line runs from 5 to 34 and the pen reaches one pixel past both ends: columns 4 to 35, 32
  // pixels. Unlike a one-pixel line it covers its end point, and its width fills all three rows.
  EXPECT_EQ(Row(0), "....rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr....");
  EXPECT_EQ(Row(1), Row(0));
  EXPECT_EQ(Row(2), Row(0));
  gdi.SelectPen(mem, previous);
  gdi.DeletePen(pen);
}

TEST_F(SimDesktopTest, DrawCalls_RecordThePenAndBackgroundModeInForce) {
  const DcHandle dc = gdi.GetDC(nullptr);
  const PenHandle pen = gdi.CreatePen(PS_DASH, 1, kGreen);
  const PenHandle previous = gdi.SelectPen(dc, pen);
  // SetBkMode returns the mode it replaces, so this also checks that a new context starts out
  // OPAQUE.
  EXPECT_EQ(gdi.SetBkMode(dc, TRANSPARENT), OPAQUE);
  gdi.MoveTo(dc, 1, 2);
  gdi.LineTo(dc, 30, 2);
  gdi.SelectPen(dc, previous);
  gdi.DeletePen(pen);
  gdi.ReleaseDC(nullptr, dc);
  ASSERT_EQ(gdi.DrawCalls().size(), 2u);
  // Entry 0 is the MoveTo. The LineTo after it takes its from point from the position that MoveTo
  // set.
  const SimDrawCall& line = gdi.DrawCalls()[1];
  EXPECT_EQ(line.kind, SimDrawCall::Kind::LineTo);
  EXPECT_EQ(line.from, (Point{1, 2}));
  EXPECT_EQ(line.to, (Point{30, 2}));
  EXPECT_EQ(line.penStyle, PS_DASH);
  EXPECT_EQ(line.penColor, kGreen);
  EXPECT_EQ(line.bkMode, TRANSPARENT);
  // The first pixel of the line is checked because a dashed pen starts with a dash; further along,
  // a gap could leave the screen as it was.
  EXPECT_EQ(gdi.ScreenPixel(1, 2), kGreen);
}

TEST_F(SimDesktopTest, ClientContext_DrawsOnScreenOnlyWhileTheWindowIsVisible) {
  const WindowHandle frame = windows.CreateFrameWindow(WS_POPUP);
  windows.MoveWindow(frame, 100, 100, 50, 50, TRUE);
  // Compared with what was there before rather than with a fixed colour, so the test does not
  // depend on the desktop's picture.
  const COLORREF before = gdi.ScreenPixel(110, 110);
  auto drawDot = [&] {
    const DcHandle dc = gdi.GetDC(frame);
    // From 10 to 11 paints a single pixel, as the end point is left out. With the window at
    // 100,100 it lands on screen pixel 110,110; the next line would land on 160,110, beyond the 50
    // pixel client width.
    DrawLine(gdi, dc, kRed, Point{10, 10}, Point{11, 10});
    DrawLine(gdi, dc, kRed, Point{60, 10}, Point{61, 10});  // outside the client area: clipped
    gdi.ReleaseDC(frame, dc);
  };
  drawDot();
  EXPECT_EQ(gdi.ScreenPixel(110, 110), before) << "hidden";
  windows.SetWindowPosNoTopMost(frame, 100, 100, 50, 50, SWP_SHOWWINDOW);
  drawDot();
  EXPECT_EQ(gdi.ScreenPixel(110, 110), kRed);
  EXPECT_NE(gdi.ScreenPixel(160, 110), kRed);
  EXPECT_TRUE(sim.Misuses().empty());
}

TEST_F(SimDesktopTest, CaptureOfTheDesktop_CopiesTheScreenPixels) {
  const WindowHandle desktop = windows.GetDesktopWindow();
  const DcHandle win = gdi.GetWindowDC(desktop);
  const DcHandle mem = gdi.CreateCompatibleDC(win);
  const BitmapHandle colour = gdi.CreateCompatibleBitmap(win, 1024, 768);
  // Has to be created before the colour bitmap is selected: mem still holds its monochrome stock
  // bitmap, and that is what makes this one monochrome.
  const BitmapHandle mono = gdi.CreateCompatibleBitmap(mem, 8, 8);
  const BitmapHandle old = gdi.SelectBitmap(mem, colour);
  EXPECT_EQ(old, gdi.StockBitmap());
  EXPECT_TRUE(gdi.BitBlt(mem, 0, 0, 1024, 768, win, 0, 0, SRCCOPY));
  EXPECT_EQ(gdi.BitmapPixel(colour, 300, 200), gdi.ScreenPixel(300, 200));
  // The far corner of the copied 1024 by 768 area, so a copy that stops one row or column short
  // fails.
  EXPECT_EQ(gdi.BitmapPixel(colour, 1023, 767), gdi.ScreenPixel(1023, 767));
  EXPECT_TRUE(gdi.Bitmap(mono)->monochrome) << "compatible with a fresh memory context";
  // Returns the bitmap it replaces. Once colour is out of the context it can be deleted without a
  // misuse report, which the last check relies on.
  EXPECT_EQ(gdi.SelectBitmap(mem, old), colour);
  EXPECT_EQ(gdi.LiveBitmaps(), 2);
  gdi.DeleteBitmap(colour);
  gdi.DeleteBitmap(mono);
  gdi.DeleteDC(mem);
  gdi.ReleaseDC(desktop, win);
  EXPECT_EQ(gdi.LiveBitmaps(), 0);
  EXPECT_EQ(gdi.LiveDcs(), 0);
  EXPECT_TRUE(sim.Misuses().empty());
}

TEST_F(SimDesktopTest, LiveCounts_ShowWhatIsNotGivenBack) {
  const DcHandle dc = gdi.GetDC(nullptr);
  const PenHandle pen = gdi.CreatePen(PS_SOLID, 2, kRed);
  // Makes the name loadable without a file on disk.
  sim.cursors().RegisterCursorFile("pen.cur");
  const CursorHandle cursor = sim.cursors().LoadCursorFromFile("pen.cur");
  EXPECT_EQ(gdi.LiveDcs(), 1);
  EXPECT_EQ(gdi.LivePens(), 1);
  EXPECT_EQ(sim.cursors().LiveCursors(), 1);
  EXPECT_FALSE(gdi.DeleteDC(dc)) << "a window's context is given back, not deleted";
  EXPECT_EQ(sim.Misuses().size(), 1u);
  EXPECT_EQ(gdi.ReleaseDC(nullptr, dc), 1);
  EXPECT_TRUE(gdi.DeletePen(pen));
  EXPECT_TRUE(sim.cursors().DestroyCursor(cursor));
  EXPECT_EQ(gdi.LiveDcs(), 0);
  EXPECT_EQ(gdi.LivePens(), 0);
  EXPECT_EQ(sim.cursors().LiveCursors(), 0);
}

TEST_F(SimDesktopTest, Cursors_LoadFromRegisteredOrRealCursorFilesOnly) {
  const std::string good = ::testing::TempDir() + "sim_good.cur";
  const std::string bad = ::testing::TempDir() + "sim_bad.cur";
  std::FILE* f = std::fopen(good.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The length is passed explicitly because the header contains zero bytes, which would end a C
  // string. The two files differ only in their third byte.
  std::fwrite("\0\0\2\0\1\0", 1, 6, f);
  std::fclose(f);
  f = std::fopen(bad.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite("\0\0\1\0\1\0", 1, 6, f);  // an icon file, not a cursor
  std::fclose(f);
  SimCursors& cursors = sim.cursors();
  const CursorHandle loaded = cursors.LoadCursorFromFile(good.c_str());
  EXPECT_NE(loaded, nullptr);
  EXPECT_EQ(cursors.LoadCursorFromFile(bad.c_str()), nullptr);
  EXPECT_EQ(cursors.LoadCursorFromFile("no-such-file.cur"), nullptr);
  // SetCursor returns the cursor it replaces, so this shows that the arrow was in force at the
  // start. Setting null afterwards hides the pointer.
  EXPECT_EQ(cursors.SetCursor(loaded), cursors.Arrow());
  EXPECT_EQ(cursors.SetCursor(nullptr), loaded);
  EXPECT_FALSE(cursors.PointerVisible());
  cursors.DestroyCursor(loaded);
  std::remove(good.c_str());
  std::remove(bad.c_str());
}

TEST_F(SimDesktopTest, Failures_HitExactlyTheCallsNamed) {
  // The count starts at 1 from this call on: the second CreatePen fails, and those before and
  // after it succeed.
  sim.FailNth(SimCall::CreatePen, 2);
  const PenHandle first = gdi.CreatePen(PS_SOLID, 1, kRed);
  const PenHandle second = gdi.CreatePen(PS_SOLID, 1, kRed);
  const PenHandle third = gdi.CreatePen(PS_SOLID, 1, kRed);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  gdi.DeletePen(first);
  gdi.DeletePen(third);

  // Fails the next call only, so the second open goes through and has to be closed again.
  // FailAlways below lasts until StopFailing.
  sim.Fail(SimCall::OpenClipboard);
  EXPECT_FALSE(sim.clipboard().OpenClipboard(nullptr));
  EXPECT_TRUE(sim.clipboard().OpenClipboard(nullptr));
  sim.clipboard().CloseClipboard();

  sim.FailAlways(SimCall::GetDC);
  EXPECT_EQ(gdi.GetDC(nullptr), nullptr);
  EXPECT_EQ(gdi.GetDC(nullptr), nullptr);
  sim.StopFailing(SimCall::GetDC);
  const DcHandle dc = gdi.GetDC(nullptr);
  EXPECT_NE(dc, nullptr);
  gdi.ReleaseDC(nullptr, dc);

  sim.Fail(SimCall::SetWindowsHookEx);
  EXPECT_EQ(sim.hook().InstallKBHook(windows.Desktop()), 0);

  // The inner Find gives the log index of the first CreatePen and the outer one searches from the
  // entry after it, so this is the second call, the one made to fail. Failed calls are logged and
  // counted too, hence 3.
  const int failedPen = sim.Find(SimCall::CreatePen, sim.Find(SimCall::CreatePen) + 1);
  ASSERT_GE(failedPen, 0);
  EXPECT_TRUE(sim.Log()[static_cast<std::size_t>(failedPen)].failed);
  EXPECT_EQ(sim.CallCount(SimCall::CreatePen), 3);
}

TEST_F(SimDesktopTest, ExitProcess_StopsTheLoopAndMarksLaterCalls) {
  sim.Then([&] { windows.ExitProcess(3); });
  // This step must never run. It fails the test from inside if the loop goes on.
  sim.Then([&] { ADD_FAILURE() << "the loop went on after the process ended"; });
  dialog.DoModal();
  EXPECT_EQ(sim.ExitStatus(), 3);
  EXPECT_FALSE(windows.LoopAbandoned());
  // Calls after the exit are still logged, but marked, so a test can spot work done once the
  // process has ended.
  gdi.GetDC(nullptr);
  EXPECT_TRUE(sim.Log().back().afterExit);
}

TEST_F(SimDesktopTest, RedrawOfTheDesktop_PaintsEveryVisibleWindowLater) {
  int paintsAtRedraw = -1;
  dialog.onInit = [&] {
    windows.SetWindowPosNoTopMost(dialog.m_hWnd, 0, 0, 10, 10, SWP_SHOWWINDOW);
  };
  sim.Then([&] {
    paintsAtRedraw = dialog.Count(WM_PAINT);
    // A null window means the whole desktop. The call only marks windows invalid, so the count is
    // unchanged right after it and rises to 2 before the next step.
    windows.RedrawWindow(nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    EXPECT_EQ(dialog.Count(WM_PAINT), paintsAtRedraw) << "the repaint comes later";
  });
  sim.Then([&] { dialog.EndDialog(IDOK); });
  dialog.DoModal();
  EXPECT_EQ(paintsAtRedraw, 1) << "shown: painted once";
  EXPECT_EQ(dialog.Count(WM_PAINT), 2);
  EXPECT_EQ(windows.Redraws().size(), 1u);
  EXPECT_TRUE(sim.Misuses().empty());
}

TEST_F(SimDesktopTest, MessageBoxes_AreRecordedAndDismissedWithOk) {
  EXPECT_EQ(windows.MessageBox(nullptr, "Failed: something", "quorvane", MB_OK), IDOK);
  ASSERT_EQ(sim.MessageBoxes().size(), 1u);
  EXPECT_EQ(sim.MessageBoxes()[0].text, "Failed: something");
  EXPECT_EQ(sim.MessageBoxes()[0].caption, "quorvane");
  EXPECT_FALSE(sim.MessageBoxes()[0].clipboardOpen);
}


// A hook of another program's making: records what it sees, optionally swallows keystrokes.
struct ForeignHook {
  // A hook procedure is a plain function without an object, so its state has to be static. It
  // outlives a test pass and must be set anew for each desktop.
  static inline SimHook* hook = nullptr;
  static inline std::vector<int> codes;
  static inline bool swallow = false;
  static LRESULT Proc(int nCode, WPARAM wParam, LPARAM lParam) {
    codes.push_back(nCode);
    // A non-zero result without CallNextHookEx ends the chain here: older hooks do not run and the
    // key is not delivered.
    if (swallow) return 1;
    return hook->CallNextHookEx(nullptr, nCode, wParam, lParam);
  }
};

TEST_F(SimDesktopTest, HookChain_RunsNewestFirstAndASwallowedKeyNeverArrives) {
  for (bool swallow : {false, true}) {
    SCOPED_TRACE(swallow ? "swallowed" : "passed on");
    SimDesktop local;
    const UINT keyMessage = local.hook().Library().KeyDownMessage();
    RecordingDialog dlg;
    ForeignHook::hook = &local.hook();
    ForeignHook::codes.clear();
    ForeignHook::swallow = swallow;
    dlg.onInit = [&] {
      local.hook().InstallKBHook(dlg.m_hWnd);
      // Installed after the library's hook and so called before it; that order lets it keep a key
      // from the library.
      local.hook().SetWindowsHookExA(WH_KEYBOARD, &ForeignHook::Proc, nullptr, 1);
    };
    local.Then([&] {
      local.windows().KeyDown('Z');
      local.windows().PeekInput();  // the library posts nothing for a peek
      EXPECT_TRUE(local.windows().PendingMessages().empty());
    });
    local.Then([&] { dlg.EndDialog(IDOK); });
    dlg.DoModal();
    // The peek reports the key as HC_NOREMOVE. The loop's own retrieval, between the two steps,
    // reports the same key as HC_ACTION.
    EXPECT_EQ(ForeignHook::codes, (std::vector<int>{HC_NOREMOVE, HC_ACTION}));
    EXPECT_EQ(dlg.Count(WM_KEYDOWN), swallow ? 0 : 1);
    EXPECT_EQ(dlg.Count(keyMessage), swallow ? 0 : 1) << "the library runs after the newer hook";
  }
}

TEST_F(SimDesktopTest, KeystrokeFlags_TellRepeatsReleasesAndAlt) {
  dialog.onInit = [&] { sim.hook().InstallKBHook(dialog.m_hWnd); };
  sim.Then([&] {
    windows.KeyDown('A');
    windows.KeyRepeat('A', 1);
    windows.KeyUp('A');
    windows.KeyDown(0x12);  // Alt
    windows.KeyTap('F');
    windows.KeyUp(0x12);
  });
  dialog.DoModal();
  std::vector<std::pair<UINT, std::uint32_t>> keys;
  for (const SimDelivery& d : windows.Deliveries()) {
    const UINT m = d.msg.message;
    if (m >= WM_KEYDOWN && m <= WM_SYSKEYUP && d.msg.wParam != 0x12) {
      // The shift keeps the top three bits of lParam: Alt held counts 1, key already down 2,
      // release 4. A repeat gives 2, a plain release 2+4 = 6 and a release under Alt 7. The cast
      // to 32 unsigned bits comes first so that a set top bit is not extended.
      keys.emplace_back(m, static_cast<std::uint32_t>(d.msg.lParam) >> 29);
    }
  }
  const std::vector<std::pair<UINT, std::uint32_t>> expected = {
      {WM_KEYDOWN, 0}, {WM_KEYDOWN, 2}, {WM_KEYUP, 6}, {WM_SYSKEYDOWN, 1}, {WM_SYSKEYUP, 7}};
  EXPECT_EQ(keys, expected);
}

TEST_F(SimDesktopTest, EndDialogDuringInit_SkipsTheLoop) {
  dialog.onInit = [&] { dialog.EndDialog(5); };
  sim.Then([&] { ADD_FAILURE() << "the loop ran"; });
  EXPECT_EQ(dialog.DoModal(), 5);
  // EndDialog was called before the loop began, so DoModal must return its value without a single
  // idle pass.
  EXPECT_EQ(windows.IdleCount(), 0);
}

TEST_F(SimDesktopTest, ThreadMessages_AreOfferedButHaveNoWindow_AndDeadWindowsGetNothing) {
  const WindowHandle frame = windows.CreateFrameWindow(WS_OVERLAPPEDWINDOW);
  EXPECT_TRUE(windows.PostMessage(frame, kAppMessage, 0, 0));
  windows.DestroyWindow(frame);
  EXPECT_FALSE(windows.PostMessage(frame, kAppMessage, 0, 0));
  EXPECT_TRUE(windows.PendingMessages().empty()) << "a destroyed window's messages go with it";
  // A null window posts to the thread. The loop takes the message, but there is no window
  // procedure to give it to, so it is recorded apart and the dialog does not see it.
  EXPECT_TRUE(windows.PostMessage(nullptr, kAppMessage, 9, 0));
  sim.Then([&] { dialog.EndDialog(IDOK); });
  dialog.DoModal();
  ASSERT_EQ(windows.ThreadMessages().size(), 1u);
  EXPECT_EQ(windows.ThreadMessages()[0].wParam, 9u);
  EXPECT_EQ(dialog.Count(kAppMessage), 0);
}

TEST_F(SimDesktopTest, BeginPaint_ErasesOnlyAfterShowingAndGivesAnEmptyClipWhenValid) {
  const WindowHandle frame = windows.CreateFrameWindow(WS_POPUP);
  windows.SetWindowPosNoTopMost(frame, 0, 0, 20, 20, SWP_SHOWWINDOW);
  const DcHandle first = gdi.BeginPaint(frame);
  EXPECT_EQ(gdi.ScreenPixel(5, 5), kWhite) << "shown: the background was erased";
  gdi.EndPaint(frame, first);
  EXPECT_FALSE(windows.Window(frame)->invalid);

  // A marker set directly on the screen: it survives if BeginPaint does not erase, and turns white
  // if it does.
  gdi.SetScreenPixel(5, 5, kGreen);
  windows.RedrawWindow(frame, RDW_INVALIDATE);
  const DcHandle second = gdi.BeginPaint(frame);
  EXPECT_EQ(gdi.ScreenPixel(5, 5), kGreen) << "invalidated without erase";
  gdi.EndPaint(frame, second);

  const DcHandle third = gdi.BeginPaint(frame);  // nothing to repaint
  // Would paint exactly the marker pixel, as the window sits at 0,0. With nothing invalid the clip
  // is empty and the marker stays green.
  DrawLine(gdi, third, kRed, Point{5, 5}, Point{6, 5});
  EXPECT_EQ(gdi.ScreenPixel(5, 5), kGreen);
  gdi.EndPaint(frame, third);
  EXPECT_EQ(gdi.LiveDcs(), 0);
}

TEST_F(SimDesktopTest, MessageBox_TakesTheFocusAndGivesItBack) {
  std::vector<SimMessageBox> seen;
  windows.OnMessageBox([&](const SimMessageBox& box) { seen.push_back(box); });
  dialog.onInit = [&] {
    windows.SetWindowPosNoTopMost(dialog.m_hWnd, 0, 0, 10, 10, SWP_SHOWWINDOW);
  };
  sim.Then([&] {
    // Cleared so that the first two messages recorded are the ones the box causes: focus lost when
    // it opens, focus back when it closes.
    dialog.seen.clear();
    // Held open across the box on purpose, so that the record's clipboardOpen has to be true.
    sim.clipboard().OpenClipboard(dialog.m_hWnd);
    AfxMessageBox("Failed: test");
    sim.clipboard().CloseClipboard();
    dialog.EndDialog(IDOK);
  });
  dialog.DoModal();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].clipboardOpen);
  EXPECT_EQ(std::vector<UINT>(dialog.seen.begin(), dialog.seen.begin() + 2),
            (std::vector<UINT>{WM_KILLFOCUS, WM_SETFOCUS}));
}

// What GDI refuses is the conformance table's; the desktop reports the program's misuse of it.
TEST_F(SimDesktopTest, Gdi_ReportsWhatTheProgramIsNotMeantToRelyOn) {
  const DcHandle screen = gdi.GetDC(nullptr);
  const DcHandle a = gdi.CreateCompatibleDC(screen);
  const BitmapHandle bitmap = gdi.CreateCompatibleBitmap(screen, 2, 2);
  const BitmapHandle oldA = gdi.SelectBitmap(a, bitmap);
  // Refused without a report: the misuse count is still only 1 after the pen below.
  EXPECT_FALSE(gdi.AttachBitmap(nullptr));

  const PenHandle pen = gdi.CreatePen(PS_SOLID, 1, kRed);
  const PenHandle oldPen = gdi.SelectPen(a, pen);
  // Succeeds although the pen is selected, but is reported. The pen lives on until SelectPen puts
  // the old one back.
  EXPECT_TRUE(gdi.DeletePen(pen));
  EXPECT_EQ(gdi.LivePens(), 1) << "deleted once it is deselected";
  EXPECT_EQ(sim.Misuses().size(), 1u);
  gdi.SelectPen(a, oldPen);
  EXPECT_EQ(gdi.LivePens(), 0);

  // Four pixels match the 2 by 2 bitmap, so the refusal comes from its being selected in a, not
  // from the size.
  EXPECT_FALSE(gdi.SetBitmapPixels(screen, bitmap, std::vector<COLORREF>(4, kRed)));
  EXPECT_EQ(sim.Misuses().size(), 2u) << "pixels written into a selected bitmap";

  gdi.SelectBitmap(a, oldA);
  gdi.DeleteBitmap(bitmap);
  gdi.DeleteDC(a);
  gdi.ReleaseDC(nullptr, screen);
  EXPECT_EQ(gdi.LiveDcs(), 0);
  EXPECT_EQ(gdi.LiveBitmaps(), 0);
  // Still 2: giving things back in this order, deselecting before deleting, adds no report.
  EXPECT_EQ(sim.Misuses().size(), 2u);
}

}  // namespace
}  // namespace qv::sim
