// Strokes, freehand drawing and repaint, on the in-memory desktop's pixels.
#include "tests/core/SimFixture.h"

namespace qv {
namespace {

using sim::SimCall;
using sim::SimDrawCall;

// A memory context with a white bitmap to draw strokes into.
class StrokeTest : public SimFixture {
 protected:
  StrokeTest() {
    screenDC = gdi().GetWindowDC(windows().Desktop());
    dc = gdi().CreateCompatibleDC(screenDC);
    bitmap = gdi().CreateCompatibleBitmap(screenDC, 64, 64);
    old = gdi().SelectBitmap(dc, bitmap);
    gdi().Fill(dc, {0, 0, 64, 64}, Rgb(255, 255, 255));
    pensBefore = gdi().LivePens();
    gdi().ClearDrawCalls();
    sim.ClearLog();
  }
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

TEST_F(StrokeTest, EmptyStroke_MakesNoPenAndLeavesTheContextAlone) {
  CStroke stroke(3, PS_SOLID, kBlue);
  const int pensMade = sim.CallCount(SimCall::CreatePen);
  EXPECT_EQ(stroke.Draw(gdi(), dc), TRUE);
  EXPECT_EQ(sim.CallCount(SimCall::CreatePen), pensMade);
  EXPECT_TRUE(sim.Log().empty()) << sim.LogText();
}

TEST_F(StrokeTest, OnePointStroke_DrawsNothingVisible) {
  CStroke stroke(1, PS_SOLID, kBlue);
  stroke.m_points.push_back({10, 10});
  EXPECT_EQ(stroke.Draw(gdi(), dc), TRUE);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(Pixel(x, y), Rgb(255, 255, 255)) << x << "," << y;
}

TEST_F(StrokeTest, Draw_IsOneChainInItsOwnPenAndRestoresModeAndPen) {
  const PenHandle penBefore = gdi().Dc(dc)->pen;
  const int modeBefore = gdi().Dc(dc)->bkMode;
  CStroke stroke(1, PS_SOLID, kBlue);
  stroke.m_points = {{5, 5}, {20, 5}, {20, 30}};
  EXPECT_EQ(stroke.Draw(gdi(), dc), TRUE);

  EXPECT_EQ(Pixel(12, 5), kBlue);
  EXPECT_EQ(Pixel(20, 17), kBlue);
  EXPECT_EQ(Pixel(20, 30), Rgb(255, 255, 255));  // the last end point is excluded
  std::vector<SimDrawCall::Kind> kinds;
  for (const SimDrawCall& call : gdi().DrawCalls()) {
    kinds.push_back(call.kind);
    EXPECT_EQ(call.penColor, kBlue);
    EXPECT_EQ(call.bkMode, TRANSPARENT);
  }
  EXPECT_EQ(kinds, (std::vector<SimDrawCall::Kind>{SimDrawCall::Kind::MoveTo,
                                                   SimDrawCall::Kind::LineTo,
                                                   SimDrawCall::Kind::LineTo}));
  EXPECT_EQ(gdi().Dc(dc)->pen, penBefore);
  EXPECT_EQ(gdi().Dc(dc)->bkMode, modeBefore);
  EXPECT_EQ(gdi().LivePens(), pensBefore);
}

TEST_F(StrokeTest, RefusedPen_ReturnsFalseAndLeavesTheContextAlone) {
  const PenHandle penBefore = gdi().Dc(dc)->pen;
  const int modeBefore = gdi().Dc(dc)->bkMode;
  sim.Fail(SimCall::CreatePen);
  CStroke stroke(2, PS_SOLID, kBlue);
  stroke.m_points = {{5, 5}, {40, 5}};
  EXPECT_EQ(stroke.Draw(gdi(), dc), FALSE);
  EXPECT_EQ(Pixel(20, 5), Rgb(255, 255, 255));
  EXPECT_EQ(gdi().Dc(dc)->pen, penBefore);
  EXPECT_EQ(gdi().Dc(dc)->bkMode, modeBefore);
  EXPECT_EQ(sim.CallCount(SimCall::SetBkMode), 0);
}

TEST_F(StrokeTest, DashedStroke_GapsShowWhatLiesBeneath) {
  CStroke stroke(1, PS_DASH, kBlue);
  stroke.m_points = {{0, 10}, {63, 10}};
  stroke.Draw(gdi(), dc);
  int blue = 0, white = 0;
  for (int x = 0; x < 63; ++x) (Pixel(x, 10) == kBlue ? blue : white) += 1;
  EXPECT_GT(blue, 10);
  EXPECT_GT(white, 10);  // the gaps are the white beneath, not the background colour drawn
}

TEST_F(StrokeTest, RunTimeClass_IsCStrokeOfSchemaTwoAndCreatesStrokes) {
  const CRuntimeClass* cls = CStroke(1, 0, 0).GetRuntimeClass();
  EXPECT_STREQ(cls->m_lpszClassName, "CStroke");
  EXPECT_EQ(cls->m_wSchema, 2u);
  EXPECT_EQ(cls->m_pBaseClass, &CObject::classCObject);
  std::unique_ptr<CObject> made(cls->CreateObject());
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(&CStroke::classCStroke));
  EXPECT_TRUE(static_cast<CStroke*>(made.get())->m_points.empty());
}

// Drawing on the running overlay.
class DrawTest : public DialogFixture {
 protected:
  void Drag(std::vector<Point> path) {
    sim.MouseDown(path.front());
    for (std::size_t i = 1; i < path.size(); ++i) sim.MouseMove(path[i]);
    sim.MouseUp(path.back());
  }
};

TEST_F(DrawTest, Drag_RecordsEveryPointAndDrawsOneSegmentPerMove) {
  sim.Then([&] {
    gdi().ClearDrawCalls();
    Drag({{100, 100}, {150, 100}, {150, 140}, {150, 140}});
  });
  sim.Then([&] {
    ASSERT_EQ(dlg.m_strokes.size(), 1u);
    EXPECT_EQ(dlg.m_strokes[0]->m_points,
              (std::vector<Point>{{100, 100}, {150, 100}, {150, 140}, {150, 140}}));
    EXPECT_EQ(sim.ScreenPixel(125, 100), kRed);
    EXPECT_EQ(sim.ScreenPixel(150, 120), kRed);
    int lines = 0;
    for (const SimDrawCall& call : gdi().DrawCalls()) {
      if (call.kind != SimDrawCall::Kind::LineTo) continue;
      ++lines;
      EXPECT_EQ(call.bkMode, OPAQUE);  // live segments keep the context's default mode
    }
    EXPECT_EQ(lines, 3);
    EXPECT_FALSE(dlg.m_bDrawing);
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
    EXPECT_TRUE(dlg.m_strokes.empty());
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
    EXPECT_EQ(sim.ScreenPixel(250, 200), kBlue);
    ASSERT_EQ(dlg.m_strokes.size(), 1u);
    EXPECT_EQ(dlg.m_strokes[0]->Color(), kRed);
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
    EXPECT_EQ(dlg.m_strokes[0]->m_points.size(), 2u);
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
    EXPECT_FALSE(ScreenShowsPattern({0, 0, 1024, 768}));
    sim.KeyTap('C');
  });
  sim.Then([&] {
    EXPECT_TRUE(dlg.m_strokes.empty());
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
    EXPECT_EQ(dlg.SendMessage(WM_ERASEBKGND), TRUE);
    const std::size_t before = windows().Redraws().size();
    windows().FocusOtherProgram();
    EXPECT_EQ(windows().Redraws().size(), before + 1);
  });
  sim.Then([&] {
    windows().FocusWindow(dlg.GetSafeHwnd());
    sim.KeyTap('X');
  });
  Run();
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
    ASSERT_EQ(dlg.m_strokes.size(), 2u);
    EXPECT_EQ(dlg.m_strokes[0]->m_points, (std::vector<Point>{{10, 10}, {20, 10}}));
    EXPECT_EQ(dlg.m_strokes[1]->m_points, (std::vector<Point>{{30, 30}, {40, 30}}));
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
    EXPECT_EQ(dlg.m_strokes[0]->m_points.back(), (Point{-40, -3}));
    sim.KeyTap('X');
  });
  Run();
}

}  // namespace
}  // namespace qv
