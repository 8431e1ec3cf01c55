// Freezing the desktop: the capture through the clipboard, the overlay's start and its failures.
#include "tests/core/SimFixture.h"

namespace qv {
namespace {

using sim::SimCall;

TEST_F(DialogFixture, Start_FreezesTheWholeDesktopAtZeroZeroAndPutsItOnTheClipboard) {
  clipboard().OtherProgramCopiesText();
  sim.Then([&] {
    const sim::SimWindow& w = Win(dlg.GetSafeHwnd());
    EXPECT_EQ(w.rect, (Rect{0, 0, 1024, 768}));
    EXPECT_TRUE(w.visible());
    EXPECT_FALSE(w.topmost);
    EXPECT_TRUE(dlg.m_bOverlayActive);
    EXPECT_EQ(windows().Capture(), dlg.GetSafeHwnd());

    // The clipboard's earlier contents are gone; it holds the desktop, owned by the desktop.
    EXPECT_FALSE(clipboard().HasText());
    EXPECT_FALSE(clipboard().IsOpen());
    EXPECT_EQ(clipboard().Owner(), windows().Desktop());
    const BitmapHandle picture = clipboard().Bitmap();
    ASSERT_NE(picture, nullptr);
    const sim::SimBitmap* bm = gdi().Bitmap(picture);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->width, 1024);
    EXPECT_EQ(bm->height, 768);
    for (const Point p : {Point{0, 0}, Point{1023, 767}, Point{517, 211}, Point{1, 0}}) {
      EXPECT_EQ(gdi().BitmapPixel(picture, p.x, p.y), sim::SimGdi::TestPattern(p.x, p.y));
    }
    EXPECT_TRUE(ScreenShowsPattern({0, 0, 1024, 768}));
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DialogFixture, Start_TakesThePictureSizeWhateverTheDialogHadBefore) {
  sim.Then([&] {
    dlg.MoveWindow(100, 50, 300, 200, TRUE);
    EXPECT_EQ(dlg.StartOverlay(), TRUE);
    EXPECT_EQ(Win(dlg.GetSafeHwnd()).rect, (Rect{0, 0, 1024, 768}));
    sim.KeyTap('X');
  });
  Run();
}

// What a failed start leaves: the overlay at 0,0 with zero size, still inactive, without the
// capture, and the clipboard as it was.
struct StartFailure {
  const char* name;
  std::function<void(sim::SimDesktop&)> arrange;
  const char* box;  // null: no message
};

class StartFailureTest : public DialogFixture, public ::testing::WithParamInterface<int> {};

const StartFailure kStartFailures[] = {
    {"capture never reaches the clipboard and it holds no bitmap",
     [](sim::SimDesktop& s) { s.FailAlways(SimCall::SetClipboardBitmap); }, nullptr},
    {"the clipboard cannot be opened for reading",
     [](sim::SimDesktop& s) { s.FailNth(SimCall::OpenClipboard, 2); }, nullptr},
    {"the clipboard gives a null bitmap",
     [](sim::SimDesktop& s) { s.Fail(SimCall::GetClipboardBitmap); },
     "Failed: Read data from clipboard."},
    {"the bitmap object refuses the handle",
     [](sim::SimDesktop& s) { s.Fail(SimCall::AttachBitmap); }, "Failed: Attach Clipboard image."},
    {"the bitmap cannot be described", [](sim::SimDesktop& s) { s.Fail(SimCall::GetBitmapInfo); },
     "Failed: GetBitmap"},
};

TEST_P(StartFailureTest, LeavesTheOverlayZeroSizedInactiveAndTheClipboardAsItWas) {
  const StartFailure& row = kStartFailures[GetParam()];
  SCOPED_TRACE(row.name);
  row.arrange(sim);
  sim.Then([&] {
    const sim::SimWindow& w = Win(dlg.GetSafeHwnd());
    EXPECT_EQ(w.rect.right - w.rect.left, 0);
    EXPECT_EQ(w.rect.bottom - w.rect.top, 0);
    EXPECT_EQ(w.rect.left, 0);
    EXPECT_EQ(w.rect.top, 0);
    EXPECT_FALSE(dlg.m_bOverlayActive);
    EXPECT_EQ(windows().Capture(), nullptr);
    EXPECT_FALSE(clipboard().IsOpen());
    // A press before a successful start makes no stroke; the key commands still work.
    sim.MouseDown({5, 5});
    sim.MouseUp({5, 5});
    sim.KeyTap('W');
  });
  sim.Then([&] {
    EXPECT_TRUE(dlg.Marks().empty());
    EXPECT_EQ(dlg.m_nPenWidth, 5);
    sim.KeyTap('X');
  });
  EXPECT_EQ(Run(), IDOK);
  if (row.box != nullptr) {
    EXPECT_EQ(Boxes(), std::vector<std::string>{row.box});
    EXPECT_FALSE(sim.MessageBoxes()[0].clipboardOpen);
  } else {
    EXPECT_TRUE(Boxes().empty());
  }
  // Nothing the start made is left behind; the clipboard's bitmap was never deleted by us.
  EXPECT_EQ(gdi().LiveDcs(), 0);
  EXPECT_EQ(gdi().LiveBitmaps(), 0);
  EXPECT_EQ(gdi().LivePens(), 0);
  EXPECT_TRUE(sim.Misuses().empty()) << sim.Misuses().front();
}

INSTANTIATE_TEST_SUITE_P(Rows, StartFailureTest,
                         ::testing::Range(0, static_cast<int>(std::size(kStartFailures))));

TEST_F(DialogFixture, ClipboardHeldByAnotherProgram_ShowsTheOlderPictureAtItsSize) {
  // Another program holds the clipboard while the desktop is captured, and lets go of it after.
  const BitmapHandle older = clipboard().OtherProgramCopiesBitmap(300, 200, Rgb(9, 99, 199));
  sim.Fail(SimCall::OpenClipboard);
  sim.Then([&] {
    EXPECT_EQ(clipboard().Bitmap(), older);
    EXPECT_EQ(Win(dlg.GetSafeHwnd()).rect, (Rect{0, 0, 300, 200}));
    EXPECT_TRUE(dlg.m_bOverlayActive);
    EXPECT_EQ(sim.ScreenPixel(150, 100), Rgb(9, 99, 199));
    EXPECT_EQ(sim.ScreenPixel(400, 300), sim::SimGdi::TestPattern(400, 300));
    sim.KeyTap('X');
  });
  Run();
  // The capture's own bitmap, which the clipboard did not take, was not leaked: only the
  // overlay's copy of the picture it shows is alive.
  ASSERT_NE(dlg.PictureBitmap(), nullptr);
  EXPECT_EQ(gdi().LiveBitmaps(), 1);
}

TEST_F(DialogFixture, ClipboardHeldByAnotherProgramWithNoPicture_StaysInvisibleAndSilent) {
  clipboard().OtherProgramCopiesText();
  clipboard().HoldOpen();
  sim.Then([&] {
    EXPECT_FALSE(Win(dlg.GetSafeHwnd()).visible() &&
                 Win(dlg.GetSafeHwnd()).rect.right > Win(dlg.GetSafeHwnd()).rect.left);
    EXPECT_FALSE(dlg.m_bOverlayActive);
    sim.KeyTap('X');
  });
  EXPECT_EQ(Run(), IDOK);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(clipboard().HasText());
}

TEST_F(DialogFixture, SecondStart_KeepsTheStrokesAndShowsTheNewPicture) {
  sim.Then([&] {
    sim.MouseDown({10, 10});
    sim.MouseMove({50, 10});
    sim.MouseUp({50, 10});
  });
  sim.Then([&] {
    gdi().FillScreen([](int, int) { return Rgb(7, 7, 7); });
    EXPECT_EQ(dlg.StartOverlay(), TRUE);
    EXPECT_EQ(dlg.Marks().size(), 1u);
    EXPECT_EQ(sim.ScreenPixel(500, 500), Rgb(7, 7, 7));
    sim.KeyTap('X');
  });
  Run();
}

// The calls of each start that matter for what the capture sees, in order: M the shrink, W the
// wait for the uncovered windows to repaint, C the capture.
std::string ShrinkWaitCapture(const sim::SimDesktop& sim) {
  std::string order;
  for (const sim::SimLogEntry& e : sim.Log()) {
    if (e.call == SimCall::MoveWindow) order += 'M';
    if (e.call == SimCall::WaitForScreenQuiet) order += 'W';
    if (e.call == SimCall::GetWindowDC) order += 'C';
  }
  return order;
}

TEST(StartRepaint, OnlyAStartOverAShownOverlayWaitsForTheDesktopToRepaint) {
  struct Row {
    const char* name;
    const char* commandLine;
    std::function<void(sim::SimDesktop&)> arrange;
    std::string order;
  } rows[] = {
      // Nothing of ours covered the desktop yet: the start stays as fast as it was.
      {"one start", "", [](sim::SimDesktop&) {}, "MC"},
      {"the start switch", "-start", [](sim::SimDesktop&) {}, "MCMWC"},
      {"the first start failed", "-start",
       [](sim::SimDesktop& s) { s.Fail(SimCall::GetClipboardBitmap); }, "MCMC"},
      // A screen that never falls quiet is captured at the deadline all the same.
      {"the deadline passes", "-start",
       [](sim::SimDesktop& s) { s.Fail(SimCall::WaitForScreenQuiet); }, "MCMWC"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::SimDesktop desk;
    RegisterKeyDownMessage();
    COverlayApp app;
    CFrameWnd frame;
    frame.Create(WS_OVERLAPPEDWINDOW);
    COverlayDlg dlg(&frame);
    app.m_pMainWnd = &dlg;
    app.m_lpCmdLine = row.commandLine;
    row.arrange(desk);
    desk.Then([&] {
      EXPECT_TRUE(dlg.m_bOverlayActive);
      desk.KeyTap('X');
    });
    dlg.DoModal();
    EXPECT_EQ(ShrinkWaitCapture(desk), row.order);
    const int wait = desk.Find(SimCall::WaitForScreenQuiet);
    if (wait >= 0) {
      EXPECT_EQ(desk.Log()[static_cast<std::size_t>(wait)].text, "WaitForScreenQuiet(100, 2000)");
    }
  }
}

TEST_F(DialogFixture, Cursor_ArrowWithoutFileTheFileCursorWhenReadableArrowOtherwise) {
  sim.cursors().RegisterCursorFile("C:\\pens\\green.cur");
  struct Row {
    const char* file;
    bool arrow;
  } rows[] = {{"", true}, {"C:\\pens\\green.cur", false}, {"C:\\pens\\missing.cur", true}};
  sim.Then([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.file);
      dlg.SetCursorFile(row.file);
      EXPECT_EQ(dlg.StartOverlay(), TRUE);
      const CursorHandle shown = sim.cursors().Current();
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown == sim.cursors().Arrow(), row.arrow);
      EXPECT_EQ(dlg.OnSetCursor(nullptr, 1, WM_MOUSEMOVE), TRUE);
      EXPECT_EQ(sim.cursors().Current(), shown);
      if (!row.arrow) {
        EXPECT_EQ(sim.cursors().Cursor(shown)->file, row.file);
      }
    }
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(SimFixture, Cursor_IsLoadedOncePerFileNameAndGivenBack) {
  sim.cursors().RegisterCursorFile("a.cur");
  sim.cursors().RegisterCursorFile("b.cur");
  {
    COverlayDlg dlg(nullptr);
    dlg.SetCursorFile("a.cur");
    for (int i = 0; i < 50; ++i) dlg.OnSetCursor(nullptr, 1, WM_MOUSEMOVE);
    EXPECT_EQ(sim.CallCount(SimCall::LoadCursorFromFile), 1);
    dlg.SetCursorFile("b.cur");
    dlg.OnSetCursor(nullptr, 1, WM_MOUSEMOVE);
    EXPECT_EQ(sim.CallCount(SimCall::LoadCursorFromFile), 2);
    EXPECT_EQ(sim.cursors().LiveCursors(), 1);
  }
  EXPECT_EQ(sim.cursors().LiveCursors(), 0);
}

}  // namespace
}  // namespace qv
