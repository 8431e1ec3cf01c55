// The application's start and end and the overlay dialog's lifetime: initialisation, the hook
// failure, closing, the Escape filter and Enter, clearing.
#include "tests/core/SimFixture.h"

namespace qv {
namespace {

using sim::SimCall;

// The step has to be queued before InitInstance is called, because that call blocks in the
// dialog's modal loop and the step runs inside it. The exit key at its end is what lets the loop
// finish. A FALSE result tells MFC to quit without entering the application's own message loop.
TEST_F(SimFixture, InitInstance_RunsTheOverlayUnderAHiddenFrameAndReturnsFalse) {
  WindowHandle overlay = nullptr;
  sim.Then([&] {
    overlay = windows().ModalDialog();
    // An ASSERT inside the lambda returns from the lambda alone, so a failure here also skips the
    // exit key further down, while the test body itself carries on.
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(app.m_pMainWnd->GetSafeHwnd(), overlay);
    const sim::SimWindow& w = Win(overlay);
    ASSERT_NE(w.owner, nullptr);
    EXPECT_EQ(Win(w.owner).kind, sim::SimWindowKind::Frame);
    // WS_OVERLAPPEDWINDOW is several style bits combined, so the masked value is compared with the
    // whole constant; a non-zero test would accept any single one of them.
    EXPECT_EQ(Win(w.owner).style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    sim.KeyTap('X');
  });
  EXPECT_EQ(app.InitInstance(), FALSE);
  EXPECT_FALSE(windows().LoopAbandoned());

  // Every window is gone, and the only one ever shown was the overlay.
  for (WindowHandle hwnd : windows().CreatedWindows()) {
    const sim::SimWindow& w = Win(hwnd);
    // The list of created windows includes the desktop itself, which outlives the program and so
    // must be left out of both checks.
    if (w.kind == sim::SimWindowKind::Desktop) continue;
    EXPECT_TRUE(w.destroyed);
    // The equality works both ways: the overlay must have been shown at some time, and the frame
    // that owns it must never have been.
    EXPECT_EQ(w.everShown, hwnd == overlay) << "window kind " << static_cast<int>(w.kind);
  }
  EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST(Lifetime, InitInstance_EndsTheProgramHoweverTheDialogEnded) {
  struct Row {
    const char* name;
    std::function<void(sim::SimDesktop&)> end;
  } rows[] = {
      {"exit key", [](sim::SimDesktop& s) { s.KeyTap('X'); }},
      {"Enter", [](sim::SimDesktop& s) { s.KeyTap(VK_RETURN); }},
      {"close request",
       [](sim::SimDesktop& s) {
         // The request is posted, not sent, so it reaches the dialog through the modal loop after
         // this step has returned.
         s.windows().PostMessage(s.windows().ModalDialog(), WM_CLOSE, 0, 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::SimDesktop desk;
    RegisterKeyDownMessage();
    COverlayApp app;
    // Capturing row and desk by reference works because the step runs within InitInstance, in the
    // same iteration that queued it.
    desk.Then([&] { row.end(desk); });
    EXPECT_EQ(app.InitInstance(), FALSE);
    EXPECT_FALSE(desk.windows().LoopAbandoned());
    EXPECT_EQ(desk.windows().ModalDialog(), nullptr);
    // The program has to end by returning from InitInstance, so the process must still be running
    // at this point whichever way the dialog was left.
    EXPECT_FALSE(desk.ProcessEnded());
    EXPECT_TRUE(desk.MessageBoxes().empty());
  }
}

TEST_F(DialogFixture, OnInitDialog_DropsTheAppWindowStyleSetsIconsThenHooksThenStarts) {
  sim.Then([&] { sim.KeyTap('X'); });
  Run();
  const int styleEx = sim.Find(SimCall::ModifyStyleEx);
  const int install = sim.Find(SimCall::InstallKBHook);
  const int capture = sim.Find(SimCall::GetWindowDC);
  const int shown = sim.Find(SimCall::SetWindowPos);
  // Find gives a call's position in the log, or -1 if it was never made. Once the first position
  // is known to be 0 or more, the rising chain below also proves that the other three calls were
  // made, since a -1 would break it.
  ASSERT_GE(styleEx, 0) << sim.LogText();
  EXPECT_LT(styleEx, install);
  EXPECT_LT(install, capture);
  EXPECT_LT(capture, shown);

  EXPECT_EQ(dlg.m_hIcon, dlg.OnQueryDragIcon());
  // Without this check the equality above would also hold for two null handles.
  EXPECT_NE(dlg.m_hIcon, nullptr);
}

// The styles are read in a step, while the window still exists. WS_EX_APPWINDOW would force a
// taskbar button even for an owned window, so its bit must be gone.
TEST_F(DialogFixture, OnInitDialog_WindowIsBorderlessWithoutTaskbarButtonAndHasTheIcon) {
  sim.Then([&] {
    const sim::SimWindow& w = Win(dlg.GetSafeHwnd());
    EXPECT_EQ(w.exStyle & WS_EX_APPWINDOW, 0u);
    EXPECT_EQ(w.exStyle & WS_EX_TRANSPARENT, WS_EX_TRANSPARENT);
    // WS_CAPTION contains the WS_BORDER bit, so a zero here rules out a title bar as well as a
    // border.
    EXPECT_EQ(w.style & WS_BORDER, 0u);
    EXPECT_EQ(w.bigIcon, dlg.m_hIcon);
    EXPECT_EQ(w.smallIcon, dlg.m_hIcon);
    sim.KeyTap('X');
  });
  Run();
}

// Each option on this command line would leave a trace if it were applied: -exit an
// UnInstallKBHook call, -start a GetWindowDC call, and the other two a changed width and colour.
// The bitmap placed on the clipboard beforehand shows in the same way that its content was not
// replaced.
TEST_F(DialogFixture, RefusedHook_OneBoxExitStatusOneAndNothingApplied) {
  sim.Fail(SimCall::SetWindowsHookEx);
  const BitmapHandle before = clipboard().OtherProgramCopiesBitmap(40, 30, Rgb(1, 2, 3));
  Run("-exit -start -thinkness:9 -color:0,255,0");

  EXPECT_EQ(Boxes(), std::vector<std::string>{"Failed: Hook keyboard event"});
  EXPECT_EQ(sim.ExitStatus(), 1);
  // No option took effect, the exit option included, and the screen was never captured.
  EXPECT_EQ(dlg.m_nPenWidth, 1);
  EXPECT_EQ(dlg.m_crPenColor, kRed);
  EXPECT_EQ(sim.Find(SimCall::UnInstallKBHook), -1);
  EXPECT_EQ(sim.Find(SimCall::GetWindowDC), -1);
  EXPECT_EQ(clipboard().Bitmap(), before);
  EXPECT_FALSE(dlg.m_bOverlayActive);
  EXPECT_FALSE(DialogWindow().everShown);
}

// The three values all differ from the defaults (solid, 1, red), so a reset that ran after the
// command line was applied would show here.
TEST_F(DialogFixture, OptionsSurviveTheResetsOfInitialisation) {
  sim.Then([&] {
    EXPECT_EQ(dlg.m_nPenStyle, PS_DASH);
    EXPECT_EQ(dlg.m_nPenWidth, 7);
    EXPECT_EQ(dlg.m_crPenColor, Rgb(0, 0, 255));
    sim.KeyTap('X');
  });
  Run("-pentype:2 -thinkness:7 -color:0,0,255");
}

TEST_F(DialogFixture, Close_RemovesTheHookDeletesStrokesAndCancels) {
  sim.Then([&] {
    sim.MouseDown({10, 10});
    sim.MouseMove({20, 20});
    sim.MouseUp({20, 20});
  });
  sim.Then([&] {
    EXPECT_EQ(dlg.Marks().size(), 1u);
    windows().PostMessage(dlg.GetSafeHwnd(), WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(Run(), IDCANCEL);
  EXPECT_TRUE(dlg.Marks().empty());
  EXPECT_EQ(dlg.Marks().Current(), nullptr);
  EXPECT_FALSE(sim.hook().Library().IsInstalled());
  EXPECT_TRUE(sim.hook().Hooks().empty());
  EXPECT_TRUE(Boxes().empty());
}

// SendMessage runs the handler before it returns, so the second close arrives while the dialog is
// still alive but its hook is already gone. That second removal is the one that fails, which is
// why there is exactly one box.
TEST_F(DialogFixture, SecondClose_ReportsTheUnhookFailureAndStillEnds) {
  sim.Then([&] {
    dlg.SendMessage(WM_CLOSE);
    dlg.SendMessage(WM_CLOSE);
  });
  EXPECT_EQ(Run(), IDCANCEL);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Failed: unhook keybaord"});
}

TEST_F(DialogFixture, FailedUnhook_ReportsKeepsTheLibraryInstalledAndStillEnds) {
  sim.Then([&] {
    sim.MouseDown({5, 5});
    sim.MouseUp({5, 5});
  });
  sim.Then([&] {
    // Every removal fails, the one at the window's end included.
    sim.FailAlways(SimCall::UnhookWindowsHookEx);
    windows().PostMessage(dlg.GetSafeHwnd(), WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(Run(), IDCANCEL);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Failed: unhook keybaord"});
  EXPECT_TRUE(dlg.Marks().empty());
  EXPECT_TRUE(sim.hook().Library().IsInstalled());
}

// A standard dialog turns Escape into Cancel. The second step proves that this does not happen
// here, as the overlay is still modal and visible before Enter ends it.
TEST_F(DialogFixture, EscapeLeavesTheOverlayAndEnterEndsItWithOk) {
  sim.Then([&] { sim.KeyTap(VK_ESCAPE); });
  sim.Then([&] {
    EXPECT_EQ(windows().ModalDialog(), dlg.GetSafeHwnd());
    EXPECT_TRUE(Win(dlg.GetSafeHwnd()).visible());
    sim.KeyTap(VK_RETURN);
  });
  EXPECT_EQ(Run(), IDOK);
  EXPECT_FALSE(windows().LoopAbandoned());
}

TEST_F(DialogFixture, ExitKey_EndsWithOkAndLeavesTheStrokesToTheDialogsEnd) {
  sim.Then([&] {
    sim.MouseDown({10, 10});
    sim.MouseMove({30, 12});
    sim.MouseUp({30, 12});
    sim.KeyTap('X');
  });
  EXPECT_EQ(Run(), IDOK);
  EXPECT_EQ(dlg.Marks().size(), 1u);
}

// However the overlay ends, its hook leaves the chain with it: a hook left behind would post
// every keystroke once more in the next start of a long session. Only the close path reports a
// removal that fails.
TEST(Lifetime, EveryEnd_RemovesTheHook_OnlyAFailedCloseReports) {
  using Step = std::function<void(sim::SimDesktop&, COverlayDlg&)>;
  const Step none = [](sim::SimDesktop&, COverlayDlg&) {};
  const Step tapX = [](sim::SimDesktop& s, COverlayDlg&) { s.KeyTap('X'); };
  const Step enter = [](sim::SimDesktop& s, COverlayDlg&) { s.KeyTap(VK_RETURN); };
  const Step closeRequest = [](sim::SimDesktop& s, COverlayDlg& d) {
    s.windows().PostMessage(d.GetSafeHwnd(), WM_CLOSE, 0, 0);
  };
  const Step unhookFails = [](sim::SimDesktop& s, COverlayDlg&) {
    s.FailAlways(SimCall::UnhookWindowsHookEx);
  };
  // Failing once and failing always lead to different ends. After a single failure the close shows
  // its box, but the second attempt at the window's end succeeds and no hook is left; with
  // permanent failure the hook stays.
  const Step unhookFailsOnce = [](sim::SimDesktop& s, COverlayDlg&) {
    s.Fail(SimCall::UnhookWindowsHookEx);
  };
  // The before step sets up failures and runs directly ahead of end in the same loop step. The
  // exit switch row needs neither, because its command line alone closes the dialog.
  struct Row {
    const char* name;
    const char* commandLine;
    Step before;
    Step end;
    LRESULT result;
    std::vector<std::string> boxes;
    bool hookLeft;
  } rows[] = {
      {"exit key", "", none, tapX, IDOK, {}, false},
      {"Enter", "", none, enter, IDOK, {}, false},
      {"close request", "", none, closeRequest, IDCANCEL, {}, false},
      {"exit switch", "-exit", none, none, IDCANCEL, {}, false},
      {"exit key bound to another key", "-Pexit:E", none,
       [](sim::SimDesktop& s, COverlayDlg&) { s.KeyTap('E'); }, IDOK, {}, false},
      {"two close requests", "", none,
       [](sim::SimDesktop&, COverlayDlg& d) {
         d.SendMessage(WM_CLOSE);
         d.SendMessage(WM_CLOSE);
       },
       IDCANCEL, {"Failed: unhook keybaord"}, false},
      {"close, removal fails once", "", unhookFailsOnce, closeRequest, IDCANCEL,
       {"Failed: unhook keybaord"}, false},
      {"close, removal always fails", "", unhookFails, closeRequest, IDCANCEL,
       {"Failed: unhook keybaord"}, true},
      {"exit key, removal fails", "", unhookFails, tapX, IDOK, {}, true},
      {"Enter, removal fails", "", unhookFails, enter, IDOK, {}, true},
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
    desk.Then([&] {
      row.before(desk, dlg);
      row.end(desk, dlg);
    });
    EXPECT_EQ(dlg.DoModal(), row.result);
    EXPECT_FALSE(desk.windows().LoopAbandoned());
    std::vector<std::string> boxes;
    for (const auto& box : desk.MessageBoxes()) boxes.push_back(box.text);
    EXPECT_EQ(boxes, row.boxes);
    EXPECT_EQ(desk.hook().Library().IsInstalled(), row.hookLeft);
    EXPECT_EQ(desk.hook().Hooks().size(), row.hookLeft ? 1u : 0u);
    if (row.hookLeft) {
      // What the program could not remove, the library removes when the process lets it go.
      desk.StopFailing(SimCall::UnhookWindowsHookEx);
      desk.hook().DetachLibrary();
      EXPECT_TRUE(desk.hook().Hooks().empty());
      EXPECT_FALSE(desk.hook().Library().IsInstalled());
    }
  }
}

// A tap gives two key messages, one for the press and one for the release, and each adds 2 to the
// width. Three hooks must not multiply that: two taps go from 1 to 5 to 9, where one message per
// hook would give 13 after the first tap.
TEST_F(DialogFixture, OtherHooksOfTheLibrary_EachTapOfWWidensTheFocusedOverlayByFour) {
  // A second instance's hook and one that an ended start left behind: both run this process's
  // copy of the procedure for every keystroke that reaches this overlay.
  sim.hook().AddOtherProcessHook();
  sim.hook().AddOtherProcessHook();
  sim.Then([&] {
    ASSERT_EQ(sim.hook().Hooks().size(), 3u);
    sim.KeyTap('W');
  });
  sim.Then([&] {
    EXPECT_EQ(dlg.m_nPenWidth, 5);
    sim.KeyTap('W');
  });
  sim.Then([&] {
    EXPECT_EQ(dlg.m_nPenWidth, 9);
    sim.KeyTap('X');
  });
  EXPECT_EQ(Run(), IDOK);
  EXPECT_EQ(sim.hook().Hooks().size(), 2u) << "only the program's own hook leaves";
}

TEST_F(DialogFixture, ClearStrokes_AsksTheDesktopToRepaintEvenWithNoStrokes) {
  sim.Then([&] {
    // The start may already have asked for repaints, so the test counts the increase and not the
    // total.
    const std::size_t before = windows().Redraws().size();
    dlg.ClearStrokes();
    ASSERT_EQ(windows().Redraws().size(), before + 1);
    // A null window handle makes RedrawWindow act on the desktop window.
    EXPECT_EQ(windows().Redraws().back().hwnd, nullptr);
    EXPECT_EQ(windows().Redraws().back().flags, RDW_INVALIDATE | RDW_ALLCHILDREN);
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DialogFixture, ClearDuringDrag_StopsRecordingTheDrag) {
  sim.Then([&] {
    sim.MouseDown({10, 10});
    sim.MouseMove({20, 10});
  });
  sim.Then([&] {
    sim.KeyTap('C');
    sim.MouseMove({40, 10});
    sim.MouseMove({60, 10});
  });
  sim.Then([&] {
    EXPECT_TRUE(dlg.Marks().empty());
    EXPECT_EQ(dlg.Marks().Current(), nullptr);
    EXPECT_TRUE(dlg.m_bDrawing);
    sim.MouseUp({60, 10});
    sim.MouseDown({70, 10});
    sim.MouseUp({70, 10});
  });
  sim.Then([&] {
    ASSERT_EQ(dlg.Marks().size(), 1u);
    EXPECT_EQ(dlg.Marks().front().m_points, (std::vector<Point>{{70, 10}}));
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DialogFixture, CloseDuringDrag_LaterMovesReachNoDeletedStroke) {
  sim.Then([&] {
    sim.MouseDown({10, 10});
    sim.MouseMove({20, 10});
    dlg.SendMessage(WM_CLOSE);
    sim.MouseMove({30, 10});
  });
  EXPECT_EQ(Run(), IDCANCEL);
  EXPECT_TRUE(dlg.Marks().empty());
  EXPECT_EQ(dlg.Marks().Current(), nullptr);
}

}  // namespace
}  // namespace qv
