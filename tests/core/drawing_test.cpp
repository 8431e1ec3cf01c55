// Strokes, freehand drawing and repaint, on the in-memory desktop's pixels.
#include <functional>
#include <string>

#include "marks/Stroke.h"
#include "tests/core/SimFixture.h"

namespace qv {
namespace {

using sim::SimCall;
using sim::SimDrawCall;

// A memory context with a white bitmap to draw strokes into.
class StrokeTest : public SimFixture {
 protected:
  // The log and the draw calls are cleared last, so a test that reads them sees only what its own
  // stroke did and nothing recorded by the set-up.
  StrokeTest() {
    screenDC = gdi().GetWindowDC(windows().Desktop());
    dc = gdi().CreateCompatibleDC(screenDC);
    bitmap = gdi().CreateCompatibleBitmap(screenDC, 64, 64);
    old = gdi().SelectBitmap(dc, bitmap);
    gdi().Fill(dc, {0, 0, 64, 64}, Rgb(255, 255, 255));
    // Taken after the set-up. Tests compare the live pens with this count, not with zero, so a pen
    // that was already there does not matter.
    pensBefore = gdi().LivePens();
    gdi().ClearDrawCalls();
    sim.ClearLog();
  }
  // The context's own bitmap goes back first, because a bitmap must not be deleted while a context
  // still has it selected. The memory context was created and is deleted; the screen's was only
  // borrowed and is released.
  ~StrokeTest() override {
    gdi().SelectBitmap(dc, old);
    gdi().DeleteBitmap(bitmap);
    gdi().DeleteDC(dc);
    gdi().ReleaseDC(windows().Desktop(), screenDC);
  }
  COLORREF Pixel(int x, int y) { return gdi().BitmapPixel(bitmap, x, y); }

  DcHandle screenDC = nullptr;
  DcHandle dc = nullptr;
  BitmapHandle bitmap = nullptr;
  BitmapHandle old = nullptr;
  int pensBefore = 0;
};

// The empty log is the wider check: not one logged call, so no pen, no mode change and no line,
// while Draw still reports success for a stroke without points.
TEST_F(StrokeTest, EmptyStroke_MakesNoPenAndLeavesTheContextAlone) {
  CStroke stroke(3, PS_SOLID, kBlue);
  const int pensMade = sim.CallCount(SimCall::CreatePen);
  EXPECT_EQ(stroke.Draw(gdi(), dc), TRUE);
  EXPECT_EQ(sim.CallCount(SimCall::CreatePen), pensMade);
  EXPECT_TRUE(sim.Log().empty()) << sim.LogText();
}

// One point gives a chain a start but no segment. The ASSERT ends the test at the first wrong
// pixel instead of reporting up to 4096 of them.
TEST_F(StrokeTest, OnePointStroke_DrawsNothingVisible) {
  CStroke stroke(1, PS_SOLID, kBlue);
  stroke.m_points.push_back({10, 10});
  EXPECT_EQ(stroke.Draw(gdi(), dc), TRUE);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(Pixel(x, y), Rgb(255, 255, 255)) << x << "," << y;
}

TEST_F(StrokeTest, Draw_IsOneChainInItsOwnPenAndRestoresModeAndPen) {
  const auto* penBefore = gdi().Dc(dc)->pen;
  const int modeBefore = gdi().Dc(dc)->bkMode;
  CStroke stroke(1, PS_SOLID, kBlue);
  // A corner: right along y = 5 to x = 20, then down to y = 30. The first two pixels checked below
  // lie in the middle of one segment each.
  stroke.m_points = {{5, 5}, {20, 5}, {20, 30}};
  EXPECT_EQ(stroke.Draw(gdi(), dc), TRUE);

  EXPECT_EQ(Pixel(12, 5), kBlue);
  EXPECT_EQ(Pixel(20, 17), kBlue);
  EXPECT_EQ(Pixel(20, 30), Rgb(255, 255, 255));  // the last end point is excluded
  // Collected in order, so a single comparison proves both the number and the sequence: three
  // points are one MoveTo and two LineTo. The pen and the transparent mode must be in place before
  // the MoveTo too.
  std::vector<SimDrawCall::Kind> kinds;
  for (const SimDrawCall& call : gdi().DrawCalls()) {
    kinds.push_back(call.kind);
    EXPECT_EQ(call.penColor, kBlue);
    EXPECT_EQ(call.bkMode, TRANSPARENT);
  }
  EXPECT_EQ(kinds, (std::vector<SimDrawCall::Kind>{SimDrawCall::Kind::MoveTo,
                                                   SimDrawCall::Kind::LineTo,
                                                   SimDrawCall::Kind::LineTo}));
  // A pointer comparison: the very pen that was selected before must be selected again, not one
  // that merely looks the same.
  EXPECT_EQ(gdi().Dc(dc)->pen, penBefore);
  EXPECT_EQ(gdi().Dc(dc)->bkMode, modeBefore);
  EXPECT_EQ(gdi().LivePens(), pensBefore);
}

TEST_F(StrokeTest, RefusedPen_ReturnsFalseAndLeavesTheContextAlone) {
  const auto* penBefore = gdi().Dc(dc)->pen;
  const int modeBefore = gdi().Dc(dc)->bkMode;
  sim.Fail(SimCall::CreatePen);
  CStroke stroke(2, PS_SOLID, kBlue);
  stroke.m_points = {{5, 5}, {40, 5}};
  EXPECT_EQ(stroke.Draw(gdi(), dc), FALSE);
  EXPECT_EQ(Pixel(20, 5), Rgb(255, 255, 255));
  EXPECT_EQ(gdi().Dc(dc)->pen, penBefore);
  EXPECT_EQ(gdi().Dc(dc)->bkMode, modeBefore);
  // Stronger than the equal mode above: the mode was never touched. So the pen is made first, and
  // a refusal leaves Draw nothing to restore.
  EXPECT_EQ(sim.CallCount(SimCall::SetBkMode), 0);
}

// Runs of `colour` and of anything else along a row, from x0 to x1 (excluded): "+18 -6 ...".
std::string Runs(const std::function<COLORREF(int, int)>& pixel, COLORREF colour, int y, int x0,
                 int x1) {
  std::string out;
  int length = 0;
  // Read before the loop, so x0 must be a readable pixel even when the range is empty; an empty
  // range gives "+0" or "-0".
  bool on = pixel(x0, y) == colour;
  // Goes one step beyond the last pixel on purpose: the pass at x == x1 writes the run that is
  // still open. The test x < x1 comes first, so the pixel at x1 is never read.
  for (int x = x0; x <= x1; ++x) {
    const bool here = x < x1 && pixel(x, y) == colour;
    if (x == x1 || here != on) {
      // The sign is that of the run just ended, so it must be written before `on` takes the new
      // value. Three blue pixels and then three others give "+3 -3".
      out += (out.empty() ? "" : " ") + std::string(on ? "+" : "-") + std::to_string(length);
      on = here;
      length = 0;
    }
    // Also counts the pixel that began a new run, since the length was set to 0 earlier in the
    // same pass.
    ++length;
  }
  return out;
}

// The dashed styles as GDI draws a one-pixel pen: 48 pixels of each.
struct DashRow {
  int style;
  // In the form that Runs returns. The lengths of a row add up to 48, as 18 + 6 + 18 + 6 do, and a
  // row ends at the end of a whole period.
  const char* runs;
};
const DashRow kDashRows[] = {
    {PS_DASH, "+18 -6 +18 -6"},
    {PS_DOT, "+3 -3 +3 -3 +3 -3 +3 -3 +3 -3 +3 -3 +3 -3 +3 -3"},
    {PS_DASHDOT, "+9 -6 +3 -6 +9 -6 +3 -6"},
    {PS_DASHDOTDOT, "+9 -3 +3 -3 +3 -3 +9 -3 +3 -3 +3 -3"},
};

TEST_F(StrokeTest, DashedStroke_DrawsItsPatternAndItsGapsShowWhatLiesBeneath) {
  constexpr COLORREF kGreen = Rgb(0, 160, 0);
  // The bitmap is filled anew for each style; otherwise blue left by the row before would show in
  // the gaps of this one.
  for (const DashRow& row : kDashRows) {
    SCOPED_TRACE(row.style);
    gdi().Fill(dc, {0, 0, 64, 64}, kGreen);  // not the background colour, which is white
    CStroke stroke(1, row.style, kBlue);
    stroke.m_points = {{0, 10}, {48, 10}};
    stroke.Draw(gdi(), dc);
    EXPECT_EQ(Runs([&](int x, int y) { return Pixel(x, y); }, kBlue, 10, 0, 48), row.runs);
    for (int x = 0; x < 48; ++x) {
      // White here would mean that the gap was painted in the background colour, as the opaque
      // mode does; green means that it was left alone.
      if (Pixel(x, 10) != kBlue) {
        EXPECT_EQ(Pixel(x, 10), kGreen) << "gap at x = " << x;
      }
    }
  }
}

// Creation by class name is the run-time class's one use: what it makes must be a working stroke.
TEST_F(StrokeTest, RunTimeClass_IsTheStrokesOwnAndCreatesAnEmptyStrokeThatDraws) {
  // The temporary stroke is gone after this statement. The pointer stays good because it is the
  // address of the class's static object, which the next line checks.
  const CRuntimeClass* cls = CStroke(1, 0, 0).GetRuntimeClass();
  EXPECT_EQ(cls, &CStroke::classCStroke);
  EXPECT_STREQ(cls->m_lpszClassName, "CStroke");
  EXPECT_TRUE(CStroke().IsKindOf(&CObject::classCObject));
  // The relation goes one way: a stroke is a CObject, but a plain CObject is no stroke.
  EXPECT_FALSE(CObject().IsKindOf(&CStroke::classCStroke));
  std::unique_ptr<CObject> made(cls->CreateObject());
  ASSERT_NE(made, nullptr);
  // An ASSERT, because the static_cast below is valid only if this holds.
  ASSERT_TRUE(made->IsKindOf(&CStroke::classCStroke));
  auto* stroke = static_cast<CStroke*>(made.get());
  EXPECT_TRUE(stroke->m_points.empty());
  stroke->m_points = {{4, 20}, {40, 20}};
  EXPECT_TRUE(stroke->Draw(gdi(), dc));
  EXPECT_EQ(Pixel(20, 20), Rgb(0, 0, 0)) << "a thin solid black line";
  EXPECT_EQ(Pixel(20, 21), Rgb(255, 255, 255));
  EXPECT_EQ(gdi().LivePens(), pensBefore);
}

// Drawing on the running overlay.
class DrawTest : public DialogFixture {
 protected:
  // The path must hold at least one point. The release repeats the last point, so a path of n
  // points gives a press, n - 1 moves and a release.
  void Drag(std::vector<Point> path) {
    sim.MouseDown(path.front());
    for (std::size_t i = 1; i < path.size(); ++i) sim.MouseMove(path[i]);
    sim.MouseUp(path.back());
  }
};

TEST_F(DrawTest, Drag_RecordsEveryPointAndDrawsOneSegmentPerMove) {
  // Input is sent in one step and its effect is checked in a later one. The last move repeats its
  // point, to show that a move over no distance is recorded as well.
  sim.Then([&] {
    gdi().ClearDrawCalls();
    Drag({{100, 100}, {150, 100}, {150, 140}, {150, 140}});
  });
  sim.Then([&] {
    ASSERT_EQ(dlg.Marks().size(), 1u);
    EXPECT_EQ(dlg.Marks()[0].m_points,
              (std::vector<Point>{{100, 100}, {150, 100}, {150, 140}, {150, 140}}));
    EXPECT_EQ(sim.ScreenPixel(125, 100), kRed);
    EXPECT_EQ(sim.ScreenPixel(150, 120), kRed);
    int lines = 0;
    // On the screen; the finished stroke is also drawn off the screen, into the undo's record.
    for (const SimDrawCall& call : gdi().DrawCalls()) {
      if (call.kind != SimDrawCall::Kind::LineTo || call.dcKind == sim::SimDcKind::Memory) continue;
      ++lines;
      EXPECT_EQ(call.bkMode, OPAQUE);  // live segments keep the context's default mode
    }
    // Four points, three moves, three lines: the repeated point still makes a LineTo, of no
    // length.
    EXPECT_EQ(lines, 3);
    EXPECT_FALSE(dlg.m_bDrawing);
    // Checked while the overlay is still open: neither a pen nor a context is held between moves.
    EXPECT_EQ(gdi().LivePens(), 0);
    EXPECT_EQ(gdi().LiveDcs(), 0);
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DrawTest, MovesWithoutAPressDrawNothing) {
  sim.Then([&] {
    gdi().ClearDrawCalls();
    sim.MouseMove({10, 10});
    sim.MouseMove({90, 90});
  });
  sim.Then([&] {
    // The control: both moves reached the overlay, without a button.
    int moves = 0;
    for (const sim::SimDelivery& d : windows().Deliveries()) {
      if (d.msg.hwnd == dlg.m_hWnd && d.msg.message == WM_MOUSEMOVE) {
        ++moves;
        EXPECT_EQ(d.msg.wParam, 0u) << "no button held";
      }
    }
    // Without this count the test would also pass if the moves had never arrived.
    EXPECT_EQ(moves, 2);
    EXPECT_TRUE(dlg.Marks().empty());
    for (const SimDrawCall& call : gdi().DrawCalls()) EXPECT_NE(call.kind, SimDrawCall::Kind::LineTo);
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DrawTest, PenChangeDuringDrag_LiveSegmentsUseTheNewPenTheStrokeKeepsItsOwn) {
  sim.Then([&] {
    sim.MouseDown({100, 200});
    sim.MouseMove({200, 200});
    sim.KeyTap('B');
  });
  sim.Then([&] {
    sim.MouseMove({300, 200});
    sim.MouseUp({300, 200});
  });
  sim.Then([&] {
    EXPECT_EQ(sim.ScreenPixel(150, 200), kRed);
    // The move to x = 300 starts at x = 200, after the key, so this live segment is blue. The mark
    // took its colour at the press, and the repaint below turns the same pixel red.
    EXPECT_EQ(sim.ScreenPixel(250, 200), kBlue);
    ASSERT_EQ(dlg.Marks().size(), 1u);
    EXPECT_EQ(dlg.Marks()[0].Color(), kRed);
    // A repaint draws the whole stroke in its own pen.
    dlg.SendMessage(WM_PAINT);
    EXPECT_EQ(sim.ScreenPixel(250, 200), kRed);
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DrawTest, RefusedLivePen_KeepsThePointDrawsNothingAndLeaksNothing) {
  sim.Then([&] {
    sim.MouseDown({10, 300});
    sim.Fail(SimCall::CreatePen);
    sim.MouseMove({80, 300});
  });
  sim.Then([&] {
    EXPECT_EQ(dlg.Marks()[0].m_points.size(), 2u);
    // The recorded points and the last drawn point part here: the refused move is in the mark, but
    // m_ptLast stays at the press. So the next move draws from x = 10 and covers the missing
    // piece.
    EXPECT_EQ(dlg.m_ptLast, (Point{10, 300}));
    EXPECT_EQ(sim.ScreenPixel(40, 300), sim::SimGdi::TestPattern(40, 300));
    EXPECT_EQ(gdi().LiveDcs(), 0);
    EXPECT_EQ(gdi().LivePens(), 0);
    sim.MouseMove({120, 300});  // the next segment starts where the last drawn one ended
  });
  sim.Then([&] {
    EXPECT_EQ(sim.ScreenPixel(40, 300), kRed);
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DrawTest, Repaint_DrawsThePictureThenEveryStrokeOldestFirst) {
  sim.Then([&] {
    Drag({{100, 50}, {300, 50}});
    sim.KeyTap('G');
  });
  sim.Then([&] { Drag({{200, 20}, {200, 90}}); });
  sim.Then([&] {
    // Something else paints over the overlay; the repaint must bring everything back.
    DcHandle screen = gdi().GetWindowDC(windows().Desktop());
    gdi().Fill(screen, {0, 0, 400, 120}, Rgb(0, 0, 0));
    gdi().ReleaseDC(windows().Desktop(), screen);
    dlg.SendMessage(WM_PAINT);
    EXPECT_EQ(sim.ScreenPixel(150, 50), kRed);
    EXPECT_EQ(sim.ScreenPixel(200, 50), kGreen);  // the newer stroke lies on top
    // Inside the blackened area but on no stroke, so only the picture can have restored it.
    EXPECT_EQ(sim.ScreenPixel(350, 100), sim::SimGdi::TestPattern(350, 100));
    EXPECT_EQ(gdi().LiveDcs(), 0);
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DrawTest, Clear_TheRepaintShowsTheFrozenPicturePixelForPixel) {
  sim.Then([&] {
    Drag({{10, 10}, {500, 400}, {900, 20}});
    sim.KeyTap('W');
  });
  sim.Then([&] { Drag({{20, 700}, {1000, 700}}); });
  sim.Then([&] {
    // Proves that the strokes were on the screen, or the check after the wipe would show nothing.
    EXPECT_FALSE(ScreenShowsPattern({0, 0, 1024, 768}));
    sim.KeyTap('C');
  });
  sim.Then([&] {
    EXPECT_TRUE(dlg.Marks().empty());
    EXPECT_TRUE(ScreenShowsPattern({0, 0, 1024, 768}));
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DrawTest, RepaintWithRefusedStrokePen_SkipsThatStrokeOnly) {
  sim.Then([&] {
    Drag({{100, 400}, {300, 400}});
    Drag({{100, 500}, {300, 500}});
  });
  sim.Then([&] {
    // The repaint draws the oldest stroke first, so the first pen refused is that of the stroke at
    // y = 400.
    sim.FailNth(SimCall::CreatePen, 1);
    gdi().ClearDrawCalls();
    dlg.SendMessage(WM_PAINT);
    EXPECT_EQ(sim.ScreenPixel(200, 400), sim::SimGdi::TestPattern(200, 400));
    EXPECT_EQ(sim.ScreenPixel(200, 500), kRed);
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DrawTest, EraseBackgroundPaintsNothingAndKillFocusRepaintsTheDesktop) {
  sim.Then([&] {
    // The default erase would fill the client area with the dialog's face colour.
    const DcHandle dc = gdi().GetDC(dlg.GetSafeHwnd());
    EXPECT_EQ(dlg.SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc)), TRUE);
    gdi().ReleaseDC(dlg.GetSafeHwnd(), dc);
    EXPECT_TRUE(ScreenShowsPattern({0, 0, 1024, 768})) << "the erase painted over the picture";
    const std::size_t before = windows().Redraws().size();
    windows().FocusOtherProgram();
    EXPECT_EQ(windows().Redraws().size(), before + 1);
  });
  sim.Then([&] {
    // The focus must come back first, so that the exit key goes to the overlay.
    windows().FocusWindow(dlg.GetSafeHwnd());
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DrawTest, PenTypesTwoToFive_DrawTheirDashesOnTheOverlay) {
  // -pentype:N is GDI style N - 1; a drag of one move draws one line of 48 pixels in red.
  for (const DashRow& row : kDashRows) {
    SCOPED_TRACE(row.style);
    // Each style needs its own command line, so each row has its own desktop, app, frame and
    // dialog; the fixture's are not run here.
    sim::SimDesktop local;
    COverlayApp rowApp;
    CFrameWnd rowFrame;
    rowFrame.Create(WS_OVERLAPPEDWINDOW);
    COverlayDlg rowDlg(&rowFrame);
    rowApp.m_pMainWnd = &rowDlg;
    rowApp.m_lpCmdLine = "-pentype:" + std::to_string(row.style + 1);
    std::string runs;
    local.Then([&] {
      local.MouseDown({100, 300});
      local.MouseMove({148, 300});
      local.MouseUp({148, 300});
    });
    local.Then([&] {
      // Read while the overlay is still up, and kept outside the steps for the check after
      // DoModal.
      runs = Runs([&](int x, int y) { return local.ScreenPixel(x, y); }, Rgb(255, 0, 0), 300,
                  100, 148);
      local.KeyTap('X');
    });
    rowDlg.DoModal();
    EXPECT_EQ(runs, row.runs);
  }
}

TEST_F(DrawTest, PressDuringDrag_StartsAnotherStrokeAndKeepsThePrevious) {
  sim.Then([&] {
    sim.MouseDown({10, 10});
    sim.MouseMove({20, 10});
  });
  sim.Then([&] {
    // A second press without a release between, as a lost button-up would give.
    dlg.SendMessage(WM_LBUTTONDOWN, 0, LParamFromPoint({30, 30}));
    sim.MouseMove({40, 30});
    sim.MouseUp({40, 30});
  });
  sim.Then([&] {
    ASSERT_EQ(dlg.Marks().size(), 2u);
    // The move to (40, 30) must extend the second stroke only; the first keeps the two points it
    // had.
    EXPECT_EQ(dlg.Marks()[0].m_points, (std::vector<Point>{{10, 10}, {20, 10}}));
    EXPECT_EQ(dlg.Marks()[1].m_points, (std::vector<Point>{{30, 30}, {40, 30}}));
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DrawTest, NegativeCoordinates_AreKeptAsSigned) {
  sim.Then([&] {
    sim.MouseDown({5, 5});
  });
  sim.Then([&] {
    // With the capture, moves beyond the window's left and top edges come as negative points.
    dlg.SendMessage(WM_MOUSEMOVE, 0, LParamFromPoint({-40, -3}));
    sim.MouseUp({5, 5});
  });
  sim.Then([&] {
    EXPECT_EQ(dlg.Marks()[0].m_points.back(), (Point{-40, -3}));
    sim.KeyTap('X');
  });
  Run();
}

}  // namespace
}  // namespace qv
