// The document of marks and its kinds: what each kind draws and where, the pixels it can touch,
// the eraser's hit test, the key held at the press that picks a kind, the SVG element of each,
// and each kind's record of changed pixels, which undo and redo write back.
#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "marks/MarkKinds.h"
#include "marks/Stroke.h"
#include "marks/SvgWriter.h"
#include "tests/core/SimFixture.h"

namespace qv {
namespace {

using Screen = std::vector<COLORREF>;
constexpr COLORREF kWhite = Rgb(255, 255, 255);

// Builds a mark as a drag would. The press goes straight into m_points and each later point
// through DragTo, so a kind is free to drop the points between. The list needs at least one point,
// and a list of one gives a press without a move.
std::unique_ptr<CMark> Made(MarkKind kind, std::vector<Point> points, int width = 1, COLORREF color = kBlue) {
  std::unique_ptr<CMark> mark = MakeMark(kind, CMarkPen{width, PS_SOLID, color});
  mark->m_points.push_back(points.front());
  for (std::size_t i = 1; i < points.size(); ++i) mark->DragTo(points[i]);
  return mark;
}

// A white 96 x 96 bitmap to draw marks into.
class MarkKindTest : public SimFixture {
 protected:
  // Both the bitmap's side and the clip handed to Bands(), so a pixel the scan can see is one the
  // bands have to account for.
  static constexpr int kSide = 96;
  MarkKindTest() {
    screenDC = gdi().GetWindowDC(windows().Desktop());
    dc = gdi().CreateCompatibleDC(screenDC);
    // Made from the screen's DC and not from the new memory DC: in GDI a fresh memory DC holds a
    // monochrome bitmap, and one compatible with it would lose the colours the tests compare.
    bitmap = gdi().CreateCompatibleBitmap(screenDC, kSide, kSide);
    old = gdi().SelectBitmap(dc, bitmap);
  }
  ~MarkKindTest() override {
    // The reverse of the setup. The old bitmap goes back first, because GDI does not delete a
    // bitmap that is still selected into a DC.
    gdi().SelectBitmap(dc, old);
    gdi().DeleteBitmap(bitmap);
    gdi().DeleteDC(dc);
    gdi().ReleaseDC(windows().Desktop(), screenDC);
  }
  void Clear() { gdi().Fill(dc, {0, 0, kSide, kSide}, kWhite); }
  COLORREF Pixel(int x, int y) { return gdi().BitmapPixel(bitmap, x, y); }

  DcHandle screenDC = nullptr;
  DcHandle dc = nullptr;
  BitmapHandle bitmap = nullptr;
  BitmapHandle old = nullptr;
};

// Two checks per row. Chosen pixels show that the shape is right, then a scan of the whole bitmap
// shows that Bounds() and Bands() cover what Draw() touched. A pixel outside them would stay on
// screen after an undo.
TEST_F(MarkKindTest, EachKind_DrawsItsOutlineAndNothingInsideOrBeyondItsBoundsAndBands) {
  struct Row {
    const char* name;
    MarkKind kind;
    std::vector<Point> drag;  // the press, then the pointer's moves
    int width;
    std::vector<Point> on;   // pixels in the pen's colour
    std::vector<Point> off;  // pixels left as they were
    std::size_t points;      // what the mark keeps of the drag
  };
  // The off points are chosen to catch leftovers. For the line, (45, 45), (40, 10) and (40, 30)
  // lie on the pointer's way through (80, 80) and (70, 10) to (10, 50), so a mark that kept its
  // middle points would colour them. Pen width shows at the edges: the 3-wide rectangle from (60,
  // 40) to (10, 10) also covers x = 9 and y = 41, one pixel beyond its corners.
  const Row rows[] = {
      {"freehand keeps every point", MarkKind::Freehand, {{10, 10}, {40, 10}, {40, 40}}, 1,
       {{25, 10}, {40, 25}}, {{25, 25}, {10, 40}}, 3},
      {"line: the press to the last pointer", MarkKind::Line, {{10, 10}, {80, 80}, {70, 10}, {10, 50}}, 1,
       {{10, 10}, {10, 30}}, {{45, 45}, {40, 10}, {40, 30}}, 2},
      {"rectangle: four sides from the press to the pointer", MarkKind::Rectangle, {{10, 10}, {80, 80}, {60, 40}}, 1,
       {{10, 10}, {35, 10}, {60, 25}, {35, 40}, {10, 25}, {60, 40}}, {{35, 25}, {70, 70}, {61, 25}, {35, 41}}, 2},
      {"rectangle drawn up and to the left", MarkKind::Rectangle, {{60, 40}, {10, 10}}, 3,
       {{35, 10}, {60, 25}, {35, 41}, {9, 25}}, {{35, 25}}, 2},
      {"ellipse: the one in the box", MarkKind::Ellipse, {{10, 20}, {70, 60}}, 1,
       {{70, 40}, {40, 60}, {10, 40}, {40, 20}}, {{40, 40}, {10, 20}, {70, 60}, {12, 22}}, 2},
      {"ellipse: a circle, wide pen", MarkKind::Ellipse, {{20, 20}, {60, 60}}, 5,
       {{60, 40}, {40, 62}, {18, 40}}, {{40, 40}, {22, 22}}, 2},
      {"arrow: the shaft and two barbs at the release", MarkKind::Arrow, {{10, 40}, {30, 10}, {60, 40}}, 1,
       {{10, 40}, {35, 40}, {59, 40}, {52, 36}, {52, 44}}, {{10, 30}, {52, 30}, {52, 50}, {62, 40}}, 2},
      {"arrow: a wide pen has a longer head", MarkKind::Arrow, {{10, 40}, {70, 40}}, 5,
       {{50, 30}, {50, 50}}, {{40, 20}, {40, 60}}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one bitmap, and the scan below takes whatever is not white as drawn, so the
    // last row's mark has to go first.
    Clear();
    const std::unique_ptr<CMark> mark = Made(row.kind, row.drag, row.width);
    EXPECT_EQ(mark->Kind(), row.kind);
    EXPECT_EQ(mark->m_points.size(), row.points);
    EXPECT_EQ(mark->Draw(gdi(), dc), TRUE);
    for (const Point& p : row.on) EXPECT_EQ(Pixel(p.x, p.y), kBlue) << "on " << p.x << "," << p.y;
    for (const Point& p : row.off) EXPECT_EQ(Pixel(p.x, p.y), kWhite) << "off " << p.x << "," << p.y;
    // Every pixel drawn lies in the bounds and in one of the bands: undo keeps only those.
    const Rect bounds = mark->Bounds();
    const std::vector<Rect> bands = mark->Bands(Rect{0, 0, kSide, kSide}, 8);
    std::size_t drawn = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        if (Pixel(x, y) == kWhite) continue;
        ++drawn;
        // Right and bottom are exclusive, as in a Windows RECT: a 1-wide rectangle whose right
        // side is at x = 60 needs bounds.right of at least 61.
        EXPECT_TRUE(x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom) << x << "," << y;
        bool inBand = false;
        // Bands may overlap or leave gaps between them; a pixel needs to lie in just one.
        for (const Rect& b : bands) inBand |= x >= b.left && x < b.right && y >= b.top && y < b.bottom;
        EXPECT_TRUE(inBand) << "outside every band: " << x << "," << y;
      }
    }
    // Without this a Draw() that left the bitmap white would pass the scan, since the checks
    // inside it would not run.
    EXPECT_GT(drawn, 0u);
  }
}

TEST(MarkKinds, TheTableHasEachKindOnceAndEachMakerMakesItsKind) {
  std::set<MarkKind> seen;
  for (const MarkKindRow& row : MarkKinds()) {
    SCOPED_TRACE(row.name);
    // insert().second is false when the kind is already in the set, so a second row for the same
    // kind fails here.
    EXPECT_TRUE(seen.insert(row.kind).second);
    EXPECT_EQ(row.make(CMarkPen{})->Kind(), row.kind);
    // Compares addresses, not contents: the lookup has to return the table's own row. A copy would
    // fail, and so would the later of two rows with one kind if the lookup stops at the first.
    EXPECT_EQ(&MarkKindOf(row.kind), &row);
  }
}

TEST(MarkHitTest, ThePointerTouchesAMarkNearItsLineAndNotInsideIt) {
  struct Row {
    const char* name;
    MarkKind kind;
    std::vector<Point> drag;
    int width;
    Point at;
    // Pixels allowed between the pointer and the ink, on top of the pen's own half width.
    int reach;
    bool touches;
  };
  // Worked on the stroke along y = 10: (30, 14) is 4 away and touches with reach 4, so the limit
  // itself counts, while (30, 16) is 6 away and does not. A 13-wide pen covers 6 pixels on either
  // side of its line, so the same (30, 16) touches with reach 0.
  const Row rows[] = {
      {"on a freehand stroke's corner", MarkKind::Freehand, {{10, 10}, {50, 10}, {50, 50}}, 1, {50, 10}, 0, true},
      {"beside it, within reach", MarkKind::Freehand, {{10, 10}, {50, 10}}, 1, {30, 14}, 4, true},
      {"beside it, beyond reach", MarkKind::Freehand, {{10, 10}, {50, 10}}, 1, {30, 16}, 4, false},
      {"a wide pen reaches further", MarkKind::Freehand, {{10, 10}, {50, 10}}, 13, {30, 16}, 0, true},
      {"a one-point stroke leaves nothing to touch", MarkKind::Freehand, {{10, 10}}, 9, {10, 10}, 3, false},
      {"a line between its ends", MarkKind::Line, {{10, 10}, {90, 90}, {50, 50}}, 1, {30, 31}, 2, true},
      {"a line where it went before the pointer moved on", MarkKind::Line, {{10, 10}, {90, 10}, {50, 50}}, 1,
       {80, 10}, 2, false},
      {"a rectangle's far side", MarkKind::Rectangle, {{10, 10}, {60, 40}}, 1, {60, 25}, 1, true},
      {"the inside of a rectangle", MarkKind::Rectangle, {{10, 10}, {60, 40}}, 1, {35, 25}, 5, false},
      {"an ellipse at its right end", MarkKind::Ellipse, {{10, 20}, {70, 60}}, 1, {70, 40}, 1, true},
      {"the box corner outside the ellipse", MarkKind::Ellipse, {{10, 20}, {70, 60}}, 1, {12, 22}, 2, false},
      {"an arrow's barb", MarkKind::Arrow, {{10, 40}, {60, 40}}, 1, {52, 36}, 1, true},
      {"beside an arrow's head", MarkKind::Arrow, {{10, 40}, {60, 40}}, 1, {52, 30}, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Made(row.kind, row.drag, row.width)->Touches(row.at, row.reach), row.touches);
  }
  std::unique_ptr<CMark> none = MakeMark(MarkKind::Rectangle, CMarkPen{3, PS_NULL, kRed});
  // The points are set directly, without a drag. (60, 25) lies on the right side of this rectangle
  // and touches in the solid-pen row above, so the pen style alone makes the difference.
  none->m_points = {{10, 10}, {60, 40}};
  EXPECT_FALSE(none->Touches(Point{60, 25}, 3)) << "the null pen draws nothing to touch";
}

// The rows fix an order of precedence. Control with Shift gives the arrow, not the rectangle or
// the line, so the pair has to be tested before the single keys; after that the rectangle beats
// the ellipse, and the ellipse beats the line.
TEST(MarkKeysTest, TheKeysHeldAtThePressPickTheKind) {
  const KeyBindings eight{'C', 'Q', 'W', 'R', 'G', 'B', 'Y', 'X'};
  const MarkKeys marks;
  struct Row {
    const char* name;
    std::vector<int> held;
    MarkKind want;
    KeyBindings keys;
    MarkKeys bound;
  };
  // Moves the rectangle alone. The arrow has to stay on Control and Shift, so it must not be
  // worked out from the rectangle's key.
  MarkKeys onJ;
  onJ.rectangle = 'J';
  KeyBindings tabIsRed = eight;
  // 0x09 is Tab, which draws the ellipse in the default marks. Once it is also the red key, the
  // colour wins and holding it at a press leaves the stroke freehand.
  tabIsRed.red = 0x09;
  const Row rows[] = {
      {"nothing held", {}, MarkKind::Freehand, eight, marks},
      {"Shift", {VK_SHIFT}, MarkKind::Line, eight, marks},
      {"Control", {VK_CONTROL}, MarkKind::Rectangle, eight, marks},
      {"Tab", {0x09}, MarkKind::Ellipse, eight, marks},
      {"Control and Shift", {VK_CONTROL, VK_SHIFT}, MarkKind::Arrow, eight, marks},
      {"Control and Tab: the rectangle comes first", {VK_CONTROL, 0x09}, MarkKind::Rectangle, eight, marks},
      {"Tab and Shift", {0x09, VK_SHIFT}, MarkKind::Ellipse, eight, marks},
      {"the rectangle moved to J", {'J'}, MarkKind::Rectangle, eight, onJ},
      {"Control no longer draws it then", {VK_CONTROL}, MarkKind::Freehand, eight, onJ},
      {"Control and Shift still draw the arrow", {VK_CONTROL, VK_SHIFT}, MarkKind::Arrow, eight, onJ},
      {"a key bound to one of the eight picks nothing", {0x09}, MarkKind::Freehand, tabIsRed, marks},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Stands in for the keyboard: a key is down exactly when the row lists it, so the decision is
    // tested without a desktop or messages.
    auto down = [&](int vk) { return std::find(row.held.begin(), row.held.end(), vk) != row.held.end(); };
    EXPECT_EQ(DecideMarkKind(row.bound, row.keys, down), row.want);
  }
}

// A pixel's centre is half a unit in from its corner, so pixel 10 becomes 10.5. The ellipse from
// (10, 20) to (71, 60) gets cx = (10.5 + 71.5) / 2 = 41.0 and rx = 61 / 2 = 30.5; an odd width
// must keep its half.
TEST(MarkSvg, EachKindIsAnElementOfItsOwnThroughThePixelCentres) {
  const std::unique_ptr<CMark> marks[] = {
      Made(MarkKind::Rectangle, {{60, 40}, {10, 10}}, 3, kRed),
      Made(MarkKind::Ellipse, {{10, 20}, {71, 60}}, 1, kGreen),
      Made(MarkKind::Arrow, {{10, 40}, {60, 40}}, 1, kBlue),
      Made(MarkKind::Line, {{5, 5}, {9, 9}, {20, 5}}, 2, kYellow),
      Made(MarkKind::Rectangle, {{30, 30}}, 3, kRed),  // a press without a move leaves no mark
  };
  // Borrowed pointers in drawing order; the array above owns the marks and outlives the call.
  std::vector<const CMark*> all;
  for (const auto& m : marks) all.push_back(m.get());
  const std::string svg = WriteSvg(96, 96, {1, 2, 3}, all);
  // Dragged up and to the left, yet x and y are the top left corner and the size is positive: SVG
  // does not draw a rect of negative width. The text is matched exactly, so the order of
  // attributes and the number format count too.
  EXPECT_NE(svg.find("<rect stroke=\"#ff0000\" stroke-width=\"3\" x=\"10.5\" y=\"10.5\" width=\"50\" height=\"30\"/>"),
            std::string::npos) << svg;
  EXPECT_NE(svg.find("<ellipse shape-rendering=\"crispEdges\" stroke=\"#00ff00\" stroke-width=\"1\" cx=\"41.0\" cy=\"40.5\" rx=\"30.5\" ry=\"20.0\"/>"),
            std::string::npos) << svg;
  // The shaft, then the barbs through the tip.
  EXPECT_NE(svg.find("<path stroke=\"#0000ff\" stroke-width=\"1\" d=\"M10.5 40.5 L60.5 40.5 M50.5 35.5 L60.5 40.5 L50.5 45.5\"/>"),
            std::string::npos) << svg;
  EXPECT_NE(svg.find("<path stroke=\"#ffff00\" stroke-width=\"2\" d=\"M5.5 5.5 L20.5 5.5\"/>"), std::string::npos) << svg;
  // Two rectangles went in and one may come out, the one that was dragged. The count covers the
  // whole document, so a background written as a rect would fail here as well.
  std::size_t rects = 0;
  for (std::size_t at = svg.find("<rect"); at != std::string::npos; at = svg.find("<rect", at + 1)) ++rects;
  EXPECT_EQ(rects, 1u);
}

// The overlay on a small desktop of its own, drawn on with keys held as a person holds them.
class MarkDrawTest : public SimFixture {
 protected:
  MarkDrawTest() : desk(sim::SimConfig{240, 160}) {
    owner.Create(WS_OVERLAPPEDWINDOW);
    app.m_pMainWnd = &dialog;
  }
  // The keys are let go straight after the press, before the first move. The kind therefore has to
  // be settled at the press and kept for the drag; asking for the keys again during a move would
  // turn the shape into a freehand stroke. One point alone gives a press and release in place.
  void DragHolding(std::vector<UINT> keys, std::vector<Point> points) {
    for (UINT vk : keys) desk.windows().KeyDown(vk);
    desk.MouseDown(points.front());
    for (UINT vk : keys) desk.windows().KeyUp(vk);
    for (std::size_t i = 1; i < points.size(); ++i) desk.MouseMove(points[i]);
    desk.MouseUp(points.back());
  }
  // Control with a key, and with Shift as well when asked: Z undoes, and Z with Shift redoes.
  void Control(UINT vk, bool shift = false) {
    desk.windows().KeyDown(VK_CONTROL);
    if (shift) desk.windows().KeyDown(VK_SHIFT);
    desk.KeyTap(vk);
    if (shift) desk.windows().KeyUp(VK_SHIFT);
    desk.windows().KeyUp(VK_CONTROL);
  }
  // The whole screen row by row, so pixel (x, y) is at y * 240 + x. The sizes must match those
  // given to the desktop in the constructor.
  Screen Shot() {
    Screen s;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 240; ++x) s.push_back(desk.ScreenPixel(x, y));
    return s;
  }
  // Counts positions whose colours differ and stops at the end of the shorter one. Two results of
  // Shot() both hold 240 * 160 = 38400 pixels, so nothing is cut off.
  static std::size_t Differences(const Screen& a, const Screen& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
  }
  // Declared first so that it is built before the two windows below and destroyed after them.
  sim::SimDesktop desk;
  CFrameWnd owner;
  COverlayDlg dialog{&owner};
};

// The steps are queued here and run inside DoModal() at the end. Input goes in one step and its
// result is checked in a later one. The lambdas hold references, so the rows and the screens have
// to live until DoModal() returns, which is why they are locals of the test and not of the loop.
TEST_F(MarkDrawTest, EachKind_IsOneStepWhoseRecordHoldsTheChangedPixelsThatUndoAndRedoWriteBack) {
  struct Row {
    const char* name;
    std::vector<UINT> held;
    MarkKind kind;
    std::vector<Point> drag;
  };
  const Row rows[] = {
      {"freehand", {}, MarkKind::Freehand, {{20, 20}, {120, 40}, {60, 120}}},
      {"Shift: a line", {VK_SHIFT}, MarkKind::Line, {{20, 20}, {200, 20}, {120, 140}}},
      {"Control: a rectangle", {VK_CONTROL}, MarkKind::Rectangle, {{30, 30}, {220, 150}, {150, 100}}},
      {"Tab: an ellipse", {0x09}, MarkKind::Ellipse, {{30, 30}, {220, 150}, {150, 100}}},
      {"Control and Shift: an arrow", {VK_CONTROL, VK_SHIFT}, MarkKind::Arrow, {{20, 140}, {100, 20}, {200, 60}}},
  };
  Screen before, drawn, under;
  desk.Then([&] {
    // A stroke beneath every row's mark: its pixels are the picture the marks cover.
    DragHolding({}, {{10, 80}, {230, 80}});
  });
  desk.Then([&] { under = Shot(); });
  std::size_t marks = 0, steps = 0;
  for (const Row& row : rows) {
    desk.Then([&] {
      before = Shot();
      marks = dialog.Marks().size();
      steps = dialog.UndoSteps();
      DragHolding(row.held, row.drag);
    });
    desk.Then([&] {
      // Set again in each step, because the loop that queued the step has long ended when it runs.
      SCOPED_TRACE(row.name);
      // A failed ASSERT leaves this step alone, not the test. It keeps back() from being called
      // without a new mark.
      ASSERT_EQ(dialog.Marks().size(), marks + 1);
      EXPECT_EQ(dialog.UndoSteps(), steps + 1);
      const CMark& mark = dialog.Marks().back();
      EXPECT_EQ(mark.Kind(), row.kind);
      ASSERT_NE(mark.Record(), nullptr);
      drawn = Shot();
      // The record must hold exactly what changed. Where a mark crosses the stroke beneath in the
      // same colour, the pixels stay as they were and belong in neither count.
      EXPECT_EQ(mark.Record()->Pixels(), Differences(before, drawn));
      // Equal counts would also hold if nothing had been drawn; this rules that out.
      EXPECT_GT(mark.Record()->Pixels(), 50u);
      Control('Z');
    });
    desk.Then([&] {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(Differences(Shot(), before), 0u) << "undone";
      Control('Z', /*shift=*/true);
    });
    desk.Then([&] {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(Differences(Shot(), drawn), 0u) << "redone";
      // Until now the screen came from the drag and the redo. Invalidating the window makes the
      // paint code draw the marks afresh, and that has to give the same pixels.
      desk.windows().RedrawWindow(dialog.m_hWnd, RDW_INVALIDATE);
    });
    desk.Then([&] {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(Differences(Shot(), drawn), 0u) << "a repaint draws it as the drag left it";
      // Takes the mark off again, so the next row starts from the base stroke alone and the last
      // step finds the screen as it was in `under`.
      Control('Z');
    });
  }
  desk.Then([&] {
    EXPECT_EQ(Differences(Shot(), under), 0u);
    // Return closes the dialog, which lets DoModal() come back and the test end.
    desk.KeyTap(VK_RETURN);
  });
  dialog.DoModal();
}

TEST_F(MarkDrawTest, ARubberBandLeavesNoTraceWhereTheShapeWasOnTheWay) {
  Screen start;
  desk.Then([&] {
    start = Shot();
    // The rectangle first grows to (220, 150) and then shrinks to (40, 40), so the large outline
    // has to be taken off the screen during the drag.
    DragHolding({VK_CONTROL}, {{20, 20}, {220, 150}, {40, 40}});
  });
  desk.Then([&] {
    const CMark& mark = dialog.Marks().back();
    EXPECT_EQ(mark.m_points, (std::vector<Point>{{20, 20}, {40, 40}}));
    // Outside the last rectangle nothing differs from the picture.
    const Screen now = Shot();
    std::size_t outside = 0;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 240; ++x)
        outside += (x > 41 || y > 41) && now[static_cast<std::size_t>(y) * 240 + x] != start[static_cast<std::size_t>(y) * 240 + x];
    EXPECT_EQ(outside, 0u);
    desk.KeyTap(VK_RETURN);
  });
  dialog.DoModal();
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The expected colour of a highlighted pixel, channel by channel: the product over 255, with 127
// added to round to nearest. 100 under a tint of 191 gives (19100 + 127) / 255 = 75, where plain
// division gives 74. A COLORREF keeps red in the low byte, so shifts 0, 8 and 16 are red, green
// and blue.
COLORREF Multiplied(COLORREF under, COLORREF tint) {
  auto channel = [&](int shift) {
    return static_cast<int>((((under >> shift) & 0xFF) * ((tint >> shift) & 0xFF) + 127) / 255);
  };
  return Rgb(channel(0), channel(8), channel(16));
}

TEST_F(MarkDrawTest, ShiftAndAColour_HighlightOnceWhereTheStrokeCrossesItself_AndTheColourAloneGoesBackToThePen) {
  // Red multiplied at half strength: white beneath becomes (255, 128, 128).
  const COLORREF tint = Rgb(255, 128, 128);
  // The last leg runs down x = 120 and crosses the first at (120, 80). Tinting each leg in turn
  // would multiply twice there: on white, green would fall to 64 instead of 128.
  const std::vector<Point> crossing = {{20, 80}, {200, 80}, {120, 20}, {120, 140}};
  Screen drawn;
  desk.Then([&] {
    desk.windows().KeyDown(VK_SHIFT);
    desk.KeyTap('R');
    // Shift has to be up before the drag, since Shift held at the press picks the straight line.
    desk.windows().KeyUp(VK_SHIFT);
    DragHolding({}, crossing);
  });
  desk.Then([&] {
    ASSERT_EQ(dialog.Marks().size(), 1u);
    EXPECT_EQ(dialog.Marks().back().Kind(), MarkKind::Highlight);
    EXPECT_GE(dialog.Marks().back().Width(), 15) << "wide";
    // One point on each leg, the crossing itself, and (120, 86), which is 6 below the first leg's
    // centre and so within the reach of a pen 15 wide, where the two legs overlap.
    for (const Point p : {Point{60, 80}, Point{120, 80}, Point{120, 86}, Point{160, 50}, Point{120, 130}}) {
      EXPECT_EQ(desk.ScreenPixel(p.x, p.y), Multiplied(sim::SimGdi::TestPattern(p.x, p.y), tint))
          << "tinted once at " << p.x << "," << p.y;
    }
    EXPECT_EQ(desk.ScreenPixel(60, 120), sim::SimGdi::TestPattern(60, 120)) << "away from it";
    drawn = Shot();
    desk.windows().RedrawWindow(dialog.m_hWnd, RDW_INVALIDATE);
  });
  desk.Then([&] {
    EXPECT_EQ(Differences(Shot(), drawn), 0u) << "a repaint tints as the drag did";
    Control('Z');
  });
  desk.Then([&] {
    EXPECT_EQ(desk.ScreenPixel(120, 80), sim::SimGdi::TestPattern(120, 80)) << "undone";
    Control('Z', /*shift=*/true);
  });
  desk.Then([&] {
    EXPECT_EQ(Differences(Shot(), drawn), 0u) << "redone";
    // R without Shift chooses the colour and ends the highlighter. The drag waits for the next
    // step.
    desk.KeyTap('R');
  });
  desk.Then([&] { DragHolding({}, {{20, 150}, {200, 150}}); });
  desk.Then([&] {
    EXPECT_EQ(dialog.Marks().back().Kind(), MarkKind::Freehand);
    EXPECT_EQ(desk.ScreenPixel(100, 150), kRed) << "the opaque pen again";
    desk.KeyTap(VK_RETURN);
  });
  dialog.DoModal();
}

// The switch (and so the setting) sets how strongly the highlighter tints: on screen and in
// the SVG, kept within 1 to 100.
TEST(HighlightOpacity, TheStrengthTintsTheScreenAndTheSvgAlike) {
  struct Row {
    const char* line;
    // 255 * (1 - strength), rounded: 25 percent gives 191 and 7 percent gives 237. Out of range
    // values are held at the ends, so 0 acts as 1 (252) and 500 as 100 (0).
    COLORREF tint;  // what white beneath red becomes
    const char* svg;
  } rows[] = {
      {"", Rgb(255, 128, 128), "stroke-opacity=\"0.5\""},
      {"-highlightopacity:25", Rgb(255, 191, 191), "stroke-opacity=\"0.25\""},
      {"-highlightopacity:100", Rgb(255, 0, 0), "stroke-opacity=\"1\""},
      {"-highlightopacity:7", Rgb(255, 237, 237), "stroke-opacity=\"0.07\""},
      {"-highlightopacity:0", Rgb(255, 252, 252), "stroke-opacity=\"0.01\""},
      {"-highlightopacity:500", Rgb(255, 0, 0), "stroke-opacity=\"1\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Each row has a desktop, application and dialog of its own, so no strength or pen carries
    // over. The desktop comes first because the windows are created on it.
    sim::SimDesktop desk(sim::SimConfig{240, 160});
    RegisterKeyDownMessage();
    COverlayApp app;
    CFrameWnd owner;
    owner.Create(WS_OVERLAPPEDWINDOW);
    COverlayDlg dialog(&owner);
    app.m_pMainWnd = &dialog;
    // Set before DoModal(), so that the dialog runs with the row's switch.
    app.m_lpCmdLine = row.line;
    // Outside the steps because it is filled while the dialog is open and searched after it has
    // closed.
    std::string svg;
    desk.Then([&] {
      desk.windows().KeyDown(VK_SHIFT);
      desk.KeyTap('R');
      desk.windows().KeyUp(VK_SHIFT);
      desk.MouseDown({20, 80});
      desk.MouseMove({200, 80});
      desk.MouseUp({200, 80});
    });
    desk.Then([&] {
      ASSERT_EQ(dialog.Marks().size(), 1u);
      EXPECT_EQ(desk.ScreenPixel(100, 80), Multiplied(sim::SimGdi::TestPattern(100, 80), row.tint));
      dialog.Marks().back().AppendSvg(svg);
      desk.KeyTap(VK_RETURN);
    });
    dialog.DoModal();
    EXPECT_NE(svg.find(row.svg), std::string::npos) << svg;
  }
}

// DecideHighlighter gets a key's code and must tell press from release by whether that key is
// down. 'R' with R among the held keys is a press and settles the mode by Shift; 'R' without it is
// a release and returns the mode unchanged.
TEST(MarkKeysTest, TheHighlighterFollowsTheFirstMessageOfAColourKeysPress) {
  const KeyBindings eight{'C', 'Q', 'W', 'R', 'G', 'B', 'Y', 'X'};
  MarkKeys onJ;
  onJ.highlight = 'J';
  MarkKeys onW;
  // With W held as the highlight key, G still chooses the plain pen.
  onW.highlight = 'W';  // the wider pen's key keeps only its meaning
  struct Row {
    const char* name;
    MarkKeys marks;
    WPARAM code;
    std::vector<int> held;
    bool before;
    bool after;
  };
  const Row rows[] = {
      {"Shift and R", MarkKeys{}, 'R', {'R', VK_SHIFT}, false, true},
      {"Shift and Y", MarkKeys{}, 'Y', {'Y', VK_SHIFT}, false, true},
      {"R alone", MarkKeys{}, 'R', {'R'}, true, false},
      {"R let go with Shift down: a key-up changes nothing", MarkKeys{}, 'R', {VK_SHIFT}, false, false},
      {"R let go after Shift: nothing", MarkKeys{}, 'R', {}, true, true},
      {"Shift and W: no colour", MarkKeys{}, 'W', {'W', VK_SHIFT}, false, false},
      {"the highlight key moved to J", onJ, 'G', {'G', 'J'}, false, true},
      {"Shift no longer does it then", onJ, 'G', {'G', VK_SHIFT}, true, false},
      {"a highlight key that is one of the eight never does", onW, 'G', {'G', 'W'}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto down = [&](int vk) { return std::find(row.held.begin(), row.held.end(), vk) != row.held.end(); };
    EXPECT_EQ(DecideHighlighter(row.marks, eight, row.code, row.before, down), row.after);
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST_F(MarkDrawTest, Eraser_TakesTheTopmostMarkTouched_EachOneStep_AndLeavesTheScreenARepaintWouldShow) {
  Screen three, withoutRectangle, repainted;
  std::size_t steps = 0;
  // The kinds from the bottom mark to the top one, read when called, so a check sees both which
  // marks are left and how they are stacked.
  auto kinds = [&] {
    std::vector<MarkKind> out;
    for (const CMark& mark : dialog.Marks().Each()) out.push_back(mark.Kind());
    return out;
  };
  desk.Then([&] {
    desk.KeyTap('W');  // a wider pen, whose record covers more than its centre line
    // A line along y = 80, a rectangle from (60, 40) to (160, 120) over it and a vertical line at
    // x = 100 on top; the first and the last cross at (100, 80).
    DragHolding({}, {{20, 80}, {220, 80}});
    DragHolding({VK_CONTROL}, {{60, 40}, {160, 120}});
    DragHolding({VK_SHIFT}, {{100, 20}, {100, 150}});
    // Apart from the others and newest: the marks taken off and put on again lie beneath it.
    DragHolding({}, {{185, 20}, {230, 30}});
  });
  desk.Then([&] {
    three = Shot();
    steps = dialog.UndoSteps();
    desk.KeyTap('E');
  });
  // Where the rectangle's side meets the line beneath it the line is nearer; at (60, 100) only
  // the rectangle is. Then (100, 80), where all three meet: the line on top goes first.
  desk.Then([&] { DragHolding({}, {{60, 100}}); });
  desk.Then([&] {
    EXPECT_EQ(kinds(), (std::vector<MarkKind>{MarkKind::Freehand, MarkKind::Line, MarkKind::Freehand}));
    EXPECT_EQ(dialog.UndoSteps(), steps + 1);
    withoutRectangle = Shot();
    desk.windows().RedrawWindow(dialog.m_hWnd, RDW_INVALIDATE);
  });
  desk.Then([&] {
    // The line above the rectangle must come out whole. Writing back the rectangle's record alone
    // would also put old pixels where the line crosses its sides.
    EXPECT_EQ(Differences(Shot(), withoutRectangle), 0u) << "the rectangle beneath the line taken out whole";
    Control('Z');
  });
  desk.Then([&] {
    // Undo returns the rectangle to its old place, second from the bottom, and not to the top;
    // otherwise it would cover the line where they cross.
    EXPECT_EQ(kinds(), (std::vector<MarkKind>{MarkKind::Freehand, MarkKind::Rectangle, MarkKind::Line,
                                              MarkKind::Freehand}));
    EXPECT_EQ(Differences(Shot(), three), 0u) << "the rectangle back beneath the line";
    Control('Z', /*shift=*/true);
  });
  desk.Then([&] {
    EXPECT_EQ(Differences(Shot(), withoutRectangle), 0u) << "erased again";
    // The press takes the line on top and the move to (101, 81) takes the stroke beneath it, so
    // one drag erases two marks.
    DragHolding({}, {{100, 80}, {101, 81}});
  });
  desk.Then([&] {
    // A drag takes every mark it passes, one step each, topmost first.
    EXPECT_EQ(kinds(), (std::vector<MarkKind>{MarkKind::Freehand}));
    // One step for the rectangle, erased again by the redo, and one for each of the two marks of
    // the drag.
    EXPECT_EQ(dialog.UndoSteps(), steps + 3);
    std::size_t marked = 0;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 180; ++x) marked += desk.ScreenPixel(x, y) != sim::SimGdi::TestPattern(x, y);
    EXPECT_EQ(marked, 0u) << "the picture as it was frozen, but for the mark apart";
    // Undo runs backwards through the drag: first the stroke along y = 80 returns, then the
    // vertical line.
    Control('Z');
  });
  desk.Then([&] {
    EXPECT_EQ(kinds(), (std::vector<MarkKind>{MarkKind::Freehand, MarkKind::Freehand}));
    Control('Z');
  });
  desk.Then([&] {
    EXPECT_EQ(Differences(Shot(), withoutRectangle), 0u);
    desk.KeyTap('E');  // the pen again
  });
  desk.Then([&] { DragHolding({}, {{20, 140}, {200, 140}}); });
  desk.Then([&] {
    EXPECT_EQ(dialog.Marks().size(), 4u) << "E again draws";
    desk.KeyTap('E');
  });
  desk.Then([&] { desk.KeyTap('B'); });
  desk.Then([&] { DragHolding({}, {{20, 150}, {200, 150}}); });
  desk.Then([&] {
    EXPECT_EQ(dialog.Marks().size(), 5u) << "a colour key ends the eraser";
    EXPECT_EQ(desk.ScreenPixel(100, 150), kBlue);
    desk.KeyTap(VK_RETURN);
  });
  dialog.DoModal();
}

TEST(MarkKeysTest, TheEraserKeyTurnsItOnAndOffOncePerPressAndAColourEndsIt) {
  const KeyBindings eight{'C', 'Q', 'W', 'R', 'G', 'B', 'Y', 'X'};
  // The wipe moves to E, the eraser's key in the default marks. The eight bindings win, so E must
  // not turn the eraser on.
  KeyBindings clearOnE = eight;
  clearOnE.clear = 'E';
  struct Row {
    const char* name;
    KeyBindings keys;
    WPARAM code;
    std::vector<int> held;
    // True for the first message of a press. One press can arrive more than once; if each message
    // toggled, E would turn the eraser on and straight off again.
    bool first;
    bool before;
    bool after;
  };
  const Row rows[] = {
      {"E turns it on", eight, 'E', {'E'}, true, false, true},
      {"E again turns it off", eight, 'E', {'E'}, true, true, false},
      {"the hook's second message of the press, or a repeat", eight, 'E', {'E'}, false, true, true},
      {"Control and E: no eraser", eight, 'E', {'E', VK_CONTROL}, true, false, false},
      {"a colour key ends it", eight, 'G', {'G'}, true, true, false},
      {"a colour key's release does not", eight, 'G', {}, false, true, true},
      {"W leaves it", eight, 'W', {'W'}, true, true, true},
      {"E bound to the wipe keeps only that", clearOnE, 'E', {'E'}, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto down = [&](int vk) { return std::find(row.held.begin(), row.held.end(), vk) != row.held.end(); };
    // `before` is passed ahead of `first`, the reverse of the row's fields. Both are bool, so the
    // compiler would not notice a swap.
    EXPECT_EQ(DecideEraser(MarkKeys{}, row.keys, row.code, row.before, row.first, down), row.after);
  }
}

}  // namespace
}  // namespace qv
