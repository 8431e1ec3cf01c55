// Undo and redo, straight lines, saving and copying the annotated picture, and every monitor, on
// the in-memory desktop's pixels.
#include <cstring>
#include <functional>
#include <set>

#include "marks/Stroke.h"
#include "marks/PngWriter.h"
#include "marks/Redaction.h"
#include "marks/SvgWriter.h"
#include "tests/core/ReadPng.h"
#include "tests/core/SimFixture.h"

namespace qv {
namespace {

using sim::SimCall;

using Screen = std::vector<COLORREF>;

TEST(PngWriter, RoundTripsPicturesOfEveryKind) {
  struct Row {
    const char* name;
    int width, height;
    COLORREF (*pixel)(int x, int y);
  };
  const Row rows[] = {
      {"one pixel", 1, 1, [](int, int) { return Rgb(1, 2, 3); }},
      {"flat", 300, 7, [](int, int) { return Rgb(32, 48, 80); }},
      {"noise", 97, 61, [](int x, int y) {
         // Unsigned products wrap around by definition, so this noise is the same on every run,
         // and it has few repeats for a compressor to use.
         const unsigned v = static_cast<unsigned>(x * 2654435761u ^ y * 40503u);
         return Rgb(v, v >> 8, v >> 16);
       }},
      {"test pattern", 640, 480, [](int x, int y) { return sim::SimGdi::TestPattern(x, y); }},
      // Long runs and repeats farther back than the longest match and the window.
      {"stripes", 20000, 3, [](int x, int y) { return (x / 9000 + y) % 2 ? Rgb(255, 0, 0) : Rgb(0, 0, 255); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows from the top down without padding: pixel (x, y) is at y * width + x. The screens
    // compared in the tests below are laid out the same way.
    Screen in(static_cast<std::size_t>(row.width) * row.height);
    for (int y = 0; y < row.height; ++y)
      for (int x = 0; x < row.width; ++x) in[static_cast<std::size_t>(y) * row.width + x] = row.pixel(x, y);
    int w = 0, h = 0;
    Screen out;
    // Width, height and pixels come back through the reader, so the writer is tested by what its
    // file decodes to, not by its bytes.
    ASSERT_TRUE(ReadPng(EncodePng(in, row.width, row.height), &w, &h, &out));
    EXPECT_EQ(w, row.width);
    EXPECT_EQ(h, row.height);
    EXPECT_TRUE(out == in);
  }
  EXPECT_TRUE(EncodePng(Screen(5), 2, 2).empty());  // the size does not fit the pixels
}

TEST(SvgWriter, EachStrokeIsAPathInItsPenThroughThePixelCentres) {
  struct Row {
    int width;
    int style;
    COLORREF color;
    std::vector<Point> points;
  };
  const Row rows[] = {
      {1, PS_SOLID, Rgb(255, 0, 0), {{10, 20}, {30, 20}}},
      {5, PS_DASH, Rgb(0, 0, 255), {{-3, 4}, {8, 9}, {12, 1}}},  // wide styled pens draw solid
      {0, PS_DOT, Rgb(0, 128, 0), {{1, 1}, {9, 1}}},
      {3, PS_NULL, Rgb(0, 0, 0), {{1, 1}, {9, 1}}},  // the null pen draws nothing
      {3, PS_SOLID, Rgb(0, 0, 0), {{7, 7}}},          // one point leaves no mark
  };
  // The strokes are owned here and `marks` only points at them. A growing vector moves the
  // unique_ptrs, not the strokes, so the pointers already stored stay valid.
  std::vector<std::unique_ptr<CStroke>> strokes;
  std::vector<const CMark*> marks;
  for (const Row& row : rows) {
    strokes.push_back(std::make_unique<CStroke>(row.width, row.style, row.color));
    strokes.back()->m_points = row.points;
    marks.push_back(strokes.back().get());
  }
  // The picture is handed over as ready bytes and embedded unread, so three arbitrary bytes will
  // do: 1, 2, 3 become "AQID" in base64.
  const std::string svg = WriteSvg(64, 32, {1, 2, 3}, marks);
  EXPECT_NE(svg.find("width=\"64\" height=\"32\" viewBox=\"0 0 64 32\""), std::string::npos);
  EXPECT_NE(svg.find("href=\"data:image/png;base64,AQID\""), std::string::npos);
  // A pixel's centre lies half a unit from its corner, so (10, 20) becomes 10.5 20.5, and the
  // negative -3 in the next path becomes -2.5.
  EXPECT_NE(svg.find("<path stroke=\"#ff0000\" stroke-width=\"1\" d=\"M10.5 20.5 L30.5 20.5\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<path stroke=\"#0000ff\" stroke-width=\"5\" d=\"M-2.5 4.5 L8.5 9.5 L12.5 1.5\"/>"),
            std::string::npos);
  // A pen of width 0 is written as 1, the thin line it draws. Only this thin pen has dashes; the
  // wide dashed one above has no stroke-dasharray.
  EXPECT_NE(svg.find("<path stroke=\"#008000\" stroke-width=\"1\" stroke-dasharray=\"3 3\""),
            std::string::npos);
  // Five marks but three paths: the null pen and the single point must leave no element at all,
  // not an empty one.
  std::size_t paths = 0;
  for (std::size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) ++paths;
  EXPECT_EQ(paths, 3u);
  // Padding fills the last group of four: two bytes give three characters and one "=", one byte
  // gives two characters and two.
  EXPECT_EQ(Base64({'M', 'a'}), "TWE=");
  EXPECT_EQ(Base64({'M'}), "TQ==");
}

TEST(EditKeys, ControlKeysFireOnlyWhereNoneOfTheEightIsBound) {
  const KeyBindings eight{'C', 'Q', 'W', 'R', 'G', 'B', 'Y', 'X'};
  const EditKeys edit;
  struct Row {
    const char* name;
    KeyBindings keys;
    EditKeys edit;
    WPARAM code;
    bool control, shift;
    EditCommand want;
  };
  KeyBindings redOnZ = eight;
  // Puts one of the eight on a default edit key: Ctrl+Z must then decide nothing here, whatever
  // the modifiers say.
  redOnZ.red = 'Z';
  EditKeys undoOnC = edit;
  undoOnC.undo = 'C';
  EditKeys highByte = edit;
  // As a signed char this byte is -45, while the key code in the row arrives as 211. The command
  // must not fire, however the two are converted for the comparison.
  highByte.save = static_cast<signed char>(0xD3);
  const Row rows[] = {
      {"Ctrl+Z undoes", eight, edit, 'Z', true, false, EditCommand::Undo},
      {"Ctrl+Shift+Z redoes", eight, edit, 'Z', true, true, EditCommand::Redo},
      {"Z alone is nothing", eight, edit, 'Z', false, false, EditCommand::None},
      {"Shift+Z alone is nothing", eight, edit, 'Z', false, true, EditCommand::None},
      {"Ctrl+S saves", eight, edit, 'S', true, false, EditCommand::Save},
      {"Ctrl+Shift+S is nothing", eight, edit, 'S', true, true, EditCommand::None},
      {"Ctrl+K copies", eight, edit, 'K', true, false, EditCommand::Copy},
      {"a key bound to red stays red", redOnZ, edit, 'Z', true, false, EditCommand::None},
      {"undo bound to the wipe key never undoes", eight, undoOnC, 'C', true, false, EditCommand::None},
      {"a byte of 0x80 or more never fires", eight, highByte, 0xD3, true, false, EditCommand::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DecideEditCommand(row.edit, row.keys, row.code, row.control, row.shift), row.want);
  }
}

// The desktop as it was before the overlay, pixel for pixel.
Screen DesktopPattern(sim::SimDesktop& desk) {
  const int w = desk.gdi().ScreenWidth(), h = desk.gdi().ScreenHeight();
  Screen s(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s[static_cast<std::size_t>(y) * w + x] = sim::SimGdi::TestPattern(x, y);
  return s;
}

// Copies what is shown at this moment, a note included. A test that compares screens after a save
// must therefore let the note go first.
Screen Shot(sim::SimDesktop& desk) {
  const int w = desk.gdi().ScreenWidth(), h = desk.gdi().ScreenHeight();
  Screen s(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s[static_cast<std::size_t>(y) * w + x] = desk.ScreenPixel(x, y);
  return s;
}

// Screens of different sizes give the larger size, which is never 0. So a screen that was never
// filled cannot pass as equal to a real one of 1024 x 768: it gives 786432.
std::size_t Differences(const Screen& a, const Screen& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// A change records only the pixels that differ and puts either side back exactly, wherever the
// block lies and however long its runs, colours of one run of paint or of many.
TEST(InkChange, PutsBackEitherSideOfTheChangedPixelsOnly) {
  struct Row {
    const char* name;
    int cx, cy;
    Point at;
    // Coordinates within the block, not on the screen; `at` is where the block's top left corner
    // lies on the screen.
    std::function<bool(int x, int y)> changed;
    std::function<COLORREF(int x, int y)> paint;
  };
  const Row rows[] = {
      {"nothing", 40, 30, {5, 7}, [](int, int) { return false; }, nullptr},
      {"one pixel in a corner", 40, 30, {0, 0}, [](int x, int y) { return x == 39 && y == 29; },
       [](int, int) { return Rgb(255, 0, 0); }},
      {"a diagonal line of one colour", 64, 64, {100, 200}, [](int x, int y) { return x == y; },
       [](int, int) { return Rgb(0, 0, 255); }},
      {"whole rows, stretches of 16 and more", 97, 5, {3, 3}, [](int, int y) { return y != 2; },
       [](int, int) { return Rgb(1, 2, 3); }},
      {"scattered, many colours", 50, 50, {17, 1}, [](int x, int y) { return (x * 7 + y * 3) % 5 == 0; },
       [](int x, int y) { return Rgb(static_cast<unsigned>(x), static_cast<unsigned>(y), 9); }},
  };
  // Large enough for each block at its place: the diagonal one reaches x = 164 and y = 264.
  constexpr int kScreenCx = 300, kScreenCy = 300;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Screen screen(kScreenCx * kScreenCy);
    for (int i = 0; i < kScreenCx * kScreenCy; ++i) screen[i] = sim::SimGdi::TestPattern(i % kScreenCx, i / kScreenCx);
    const Screen original = screen;
    Screen before(static_cast<std::size_t>(row.cx) * row.cy), after(before.size());
    // Stays an empty rectangle at zero when nothing differs, and that is what Bounds must then
    // return.
    Rect bounds{};
    std::size_t count = 0;
    for (int y = 0; y < row.cy; ++y) {
      for (int x = 0; x < row.cx; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * row.cx + x;
        before[i] = screen[static_cast<std::size_t>(y + row.at.y) * kScreenCx + x + row.at.x];
        // The paint of the first row is null, and calling an empty std::function throws. It is
        // never called, because `changed` is false everywhere in that row.
        after[i] = row.changed(x, y) ? row.paint(x, y) : before[i];
        // A pixel painted in the colour it already had is no change, so it goes into neither the
        // count nor the bounds.
        if (after[i] == before[i]) continue;
        ++count;
        // A rectangle of one pixel, its right and bottom edges excluded. The first one replaces
        // the zero rectangle; joining it to that would pull the bounds to the screen's corner.
        const Rect p{row.at.x + x, row.at.y + y, row.at.x + x + 1, row.at.y + y + 1};
        bounds = count == 1 ? p : Rect{std::min(bounds.left, p.left), std::min(bounds.top, p.top),
                                       std::max(bounds.right, p.right), std::max(bounds.bottom, p.bottom)};
      }
    }
    const CInkChange change = CInkChange::Between(before.data(), after.data(), row.cx, row.cy, row.cx, row.at);
    EXPECT_EQ(change.Pixels(), count);
    EXPECT_EQ(change.Empty(), count == 0);
    EXPECT_EQ(change.Bounds(), bounds);
    // The screen still holds the old colours, since `before` and `after` are copies, so the new
    // ones can only come from the record.
    change.Redo(screen, kScreenCx);
    std::size_t wrong = 0;
    for (int y = 0; y < kScreenCy; ++y) {
      for (int x = 0; x < kScreenCx; ++x) {
        // Pixels outside the block are checked against the original, so a run written one pixel
        // too far, or into the next row, is counted as wrong.
        const bool inside = x >= row.at.x && x < row.at.x + row.cx && y >= row.at.y && y < row.at.y + row.cy;
        const COLORREF want = inside ? after[static_cast<std::size_t>(y - row.at.y) * row.cx + x - row.at.x]
                                     : original[static_cast<std::size_t>(y) * kScreenCx + x];
        wrong += screen[static_cast<std::size_t>(y) * kScreenCx + x] != want;
      }
    }
    EXPECT_EQ(wrong, 0u) << "after redo";
    // Kept without the new colours (a wipe's, whose new colours are the picture's).
    const CInkChange oldOnly =
        CInkChange::Between(before.data(), after.data(), row.cx, row.cy, row.cx, row.at, /*keepAfter=*/false);
    EXPECT_EQ(oldOnly.Pixels(), count);
    // Not strictly less: a change without pixels has no new colours to save.
    EXPECT_LE(oldOnly.Bytes(), change.Bytes());
    // A copy, so that both records undo from the same redone screen; the second would prove
    // nothing on a screen already put back.
    Screen redone = screen;
    oldOnly.Undo(redone, kScreenCx);
    EXPECT_EQ(Differences(redone, original), 0u) << "after undo of the old colours only";
    change.Undo(screen, kScreenCx);
    EXPECT_EQ(Differences(screen, original), 0u) << "after undo";
  }
}

// Needs at least one point. A key that must be held for the drag, such as Shift or H, is pressed
// and released by the caller around this call.
void Drag(sim::SimDesktop& desk, std::vector<Point> points) {
  desk.MouseDown(points.front());
  for (std::size_t i = 1; i < points.size(); ++i) desk.MouseMove(points[i]);
  desk.MouseUp(points.back());
}

// Control goes down first and comes up last, so the key arrives with both modifiers held. They are
// up again at the end, and the next plain tap is not taken as a command.
void Control(sim::SimDesktop& desk, UINT vk, bool shift = false) {
  desk.windows().KeyDown(VK_CONTROL);
  if (shift) desk.windows().KeyDown(VK_SHIFT);
  desk.KeyTap(vk);
  if (shift) desk.windows().KeyUp(VK_SHIFT);
  desk.windows().KeyUp(VK_CONTROL);
}

// A desktop and a dialog of its own, for rows that each need a fresh one.
struct CFreshDialog {
  // The app belongs to the fixture and is shared by the rows, so its main window and command line
  // are set anew for each one. The command line must be there before DoModal.
  explicit CFreshDialog(COverlayApp& app, const std::string& commandLine, sim::SimConfig config = {})
      : desk(config) {
    owner.Create(WS_OVERLAPPEDWINDOW);
    app.m_pMainWnd = &dialog;
    app.m_lpCmdLine = commandLine;
  }
  // The whole overlay drawn again from the picture and the strokes.
  void Repaint() { desk.windows().RedrawWindow(dialog.m_hWnd, RDW_INVALIDATE); }
  // The order of these members matters. The desktop is built first and destroyed last, because the
  // frame and the dialog live on it; the dialog needs its owner for its whole life.
  sim::SimDesktop desk;
  CFrameWnd owner;
  COverlayDlg dialog{&owner};
};

class EditTest : public DialogFixture {
 protected:
  // Only marks the window as needing paint; the painting comes with a later message. So tests take
  // their shot in the step after this call.
  void Repaint() { windows().RedrawWindow(dlg.m_hWnd, RDW_INVALIDATE); }
};

// Strokes that each cross the whole screen from side to side, every one under every other.
std::vector<std::vector<Point>> Crossings(int count, int width, int height) {
  std::vector<std::vector<Point>> strokes;
  for (int i = 0; i < count; ++i) {
    std::vector<Point> points;
    // Seven points from edge to edge. For a width of 1024, x is 0, 170, 341, 511, 682, 852 and
    // 1023.
    for (int k = 0; k <= 6; ++k) {
      const int x = (k * (width - 1)) / 6;
      // Alternates between a height near one edge and one counted from the bottom, so each stroke
      // zigzags. Stroke 0 goes between 0 and 767 on a screen of 768 rows; stroke 1 between 714 and
      // 37.
      const int y = ((k + i) % 2 == 0) ? (i * 37) % height : height - 1 - (i * 53) % height;
      // Odd strokes run from right to left, so both directions are covered.
      points.push_back(Point{i % 2 == 0 ? x : width - 1 - x, y});
    }
    strokes.push_back(points);
  }
  return strokes;
}

TEST_F(EditTest, UndoAndRedo_GiveThePixelsOfTheScreenThatNeverHadTheStroke) {
  const std::vector<std::vector<Point>> two = {{{100, 100}, {300, 140}, {320, 300}}, {{90, 250}, {400, 120}}};
  const std::vector<Point> over = {{80, 120}, {350, 260}, {200, 90}, {210, 320}};  // over both
  struct Row {
    const char* name;
    const char* pen;
    std::vector<std::vector<Point>> older;
    std::vector<Point> last;
    bool wipeBetween;  // wiped after the last stroke, and the wipe undone before its undo
    // Drawn on the wiped screen, then undone before the wipe's undo, and redone after its redo.
    std::vector<Point> afterWipe = {};
    std::string penKeys = "";  // tapped in turn before each older stroke
  };
  // Crossings depends only on the index, so Crossings(61, ...).back() is stroke 60, the one that
  // would follow the sixty older ones and is not among them.
  const Row rows[] = {
      {"default pen", "", two, over, false},
      {"wide pen", "-thinkness:9", two, over, false},
      {"dashed pen", "-pentype:2", two, over, false},
      {"dotted blue pen", "-pentype:3 -color:0,0,255", two, over, false},
      {"every stroke across the whole screen", "", Crossings(60, 1024, 768), Crossings(61, 1024, 768).back(), false},
      {"wide strokes across the whole screen", "-thinkness:7", Crossings(20, 1024, 768), Crossings(21, 1024, 768).back(), false},
      {"across a wipe", "", two, over, true},
      {"across a wipe, every stroke across the screen", "-thinkness:3", Crossings(30, 1024, 768), Crossings(31, 1024, 768).back(), true},
      {"a stroke on the wiped screen", "", two, over, true, {{60, 200}, {380, 180}, {250, 60}}, "BG"},
      {"a stroke on the wiped screen, four strokes of four colours across the screen", "", Crossings(4, 1024, 768),
       Crossings(5, 1024, 768).back(), true, Crossings(6, 1024, 768).back(), "RGBY"},
      {"a stroke on the wiped screen, wide strokes of four colours across the screen", "-thinkness:3",
       Crossings(30, 1024, 768), Crossings(31, 1024, 768).back(), true, Crossings(32, 1024, 768).back(), "RGBY"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CFreshDialog t(app, row.pen);
    Screen withoutLast, withLast, withAfterWipe;
    t.desk.Then([&] {
      for (std::size_t i = 0; i < row.older.size(); ++i) {
        // Tapped before the stroke, which takes its pen at the press. With "RGBY" stroke 0 is red,
        // stroke 1 green, and stroke 4 red again.
        if (!row.penKeys.empty()) t.desk.KeyTap(static_cast<UINT>(row.penKeys[i % row.penKeys.size()]));
        Drag(t.desk, row.older[i]);
      }
      // The reference screens are taken after a full repaint. Undo is thus measured against a
      // picture drawn from the strokes, not against pixels that the undo itself relies on.
      t.Repaint();
    });
    t.desk.Then([&] {
      withoutLast = Shot(t.desk);
      Drag(t.desk, row.last);
    });
    t.desk.Then([&] { t.Repaint(); });
    t.desk.Then([&] {
      withLast = Shot(t.desk);
      // Guards the test itself: if the last stroke hardly showed, the equal screens below would
      // prove little.
      EXPECT_GT(Differences(withLast, withoutLast), 100u);
      if (row.wipeBetween) t.desk.KeyTap('C');
    });
    if (!row.afterWipe.empty()) {
      // This stroke's undo must restore the bare picture, while the undo of the wipe after it must
      // restore the strokes. The two steps cover the same pixels with different old colours.
      t.desk.Then([&] { Drag(t.desk, row.afterWipe); });
      t.desk.Then([&] { t.Repaint(); });
      t.desk.Then([&] {
        withAfterWipe = Shot(t.desk);
        EXPECT_GT(Differences(withAfterWipe, DesktopPattern(t.desk)), 100u);
        Control(t.desk, 'Z');
      });
      t.desk.Then([&] {
        EXPECT_EQ(Differences(Shot(t.desk), DesktopPattern(t.desk)), 0u) << "the stroke on the wiped screen undone";
      });
    }
    if (row.wipeBetween) {
      t.desk.Then([&] {
        EXPECT_TRUE(t.dialog.Marks().empty());
        Control(t.desk, 'Z');
      });
      t.desk.Then([&] { EXPECT_EQ(Differences(Shot(t.desk), withLast), 0u) << "the wipe undone"; });
    }
    // The histories of the rows meet here: any wipe, and any stroke on the wiped screen, has been
    // undone, so this undo takes the last stroke.
    t.desk.Then([&] { Control(t.desk, 'Z'); });
    t.desk.Then([&] {
      EXPECT_EQ(Differences(Shot(t.desk), withoutLast), 0u);
      EXPECT_EQ(t.dialog.Marks().size(), row.older.size());
      Control(t.desk, 'Z', /*shift=*/true);
    });
    t.desk.Then([&] {
      EXPECT_EQ(Differences(Shot(t.desk), withLast), 0u);
      EXPECT_EQ(t.dialog.Marks().size(), row.older.size() + 1);
      if (row.wipeBetween) Control(t.desk, 'Z', /*shift=*/true);  // the wipe again
    });
    if (row.wipeBetween) {
      t.desk.Then([&] {
        EXPECT_TRUE(t.dialog.Marks().empty());
        EXPECT_EQ(Differences(Shot(t.desk), DesktopPattern(t.desk)), 0u) << "the wipe redone";
        // With a stroke on the wiped screen there is still a step to redo, so Shift is held and
        // that stroke returns. Without one, this is a plain undo of the wipe. Both ways end at the
        // screen with the last stroke.
        Control(t.desk, 'Z', /*shift=*/!row.afterWipe.empty());
      });
      if (!row.afterWipe.empty()) {
        t.desk.Then([&] {
          EXPECT_EQ(Differences(Shot(t.desk), withAfterWipe), 0u) << "the stroke on the wiped screen redone";
          Control(t.desk, 'Z');
        });
        t.desk.Then([&] {
          EXPECT_EQ(Differences(Shot(t.desk), DesktopPattern(t.desk)), 0u) << "that stroke undone again";
          Control(t.desk, 'Z');
        });
      }
      t.desk.Then([&] { EXPECT_EQ(Differences(Shot(t.desk), withLast), 0u) << "the wipe undone again"; });
    }
    t.desk.Then([&] { t.desk.KeyTap('X'); });
    t.dialog.DoModal();
    EXPECT_TRUE(t.desk.Misuses().empty()) << t.desk.Misuses().front();
    EXPECT_EQ(t.desk.gdi().LiveBitmaps(), 1);  // the kept picture only
  }
}

TEST_F(EditTest, Wipe_IsOneStepThatUndoBringsBack) {
  Screen twoStrokes;
  sim.Then([&] {
    Drag(sim, {{100, 100}, {300, 100}});
    Drag(sim, {{100, 200}, {300, 260}});
    Repaint();
  });
  sim.Then([&] {
    twoStrokes = Shot(sim);
    sim.KeyTap('C');  // four wipes: the three after the first find nothing
  });
  sim.Then([&] {
    EXPECT_TRUE(dlg.Marks().empty());
    EXPECT_TRUE(ScreenShowsPattern({0, 0, 1024, 768}));
    // Two strokes and one wipe. A wipe that finds no marks adds no step, or one undo would not
    // bring the strokes back.
    EXPECT_EQ(dlg.UndoSteps(), 3u);
    Control(sim, 'Z');
  });
  sim.Then([&] {
    EXPECT_EQ(dlg.Marks().size(), 2u);
    EXPECT_EQ(Differences(Shot(sim), twoStrokes), 0u);
    Control(sim, 'Z');  // the next undo takes the second stroke
  });
  sim.Then([&] {
    EXPECT_EQ(dlg.Marks().size(), 1u);
    // Two steps were undone, so the first redo returns the second stroke and the next one wipes
    // again.
    Control(sim, 'Z', true);
    Control(sim, 'Z', true);  // the wipe again
  });
  sim.Then([&] {
    EXPECT_TRUE(dlg.Marks().empty());
    EXPECT_TRUE(ScreenShowsPattern({0, 0, 1024, 768}));
    EXPECT_EQ(dlg.RedoSteps(), 0u);
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(EditTest, EachPressRunsItsCommandOnce) {
  struct Row {
    const char* name;
    // Null only in the last row, which is run with another command line and sends Ctrl+Z itself.
    std::function<void(sim::SimDesktop&)> keys;
    std::size_t strokesLeft;  // of five
  };
  const Row rows[] = {
      {"one tap", [](sim::SimDesktop& d) { Control(d, 'Z'); }, 4},
      {"two taps", [](sim::SimDesktop& d) { Control(d, 'Z'); Control(d, 'Z'); }, 3},
      {"held with ten repeats",
       [](sim::SimDesktop& d) {
         d.windows().KeyDown(VK_CONTROL);
         d.windows().KeyRepeat('Z', 10);
         d.windows().KeyUp('Z');
         d.windows().KeyUp(VK_CONTROL);
       },
       4},
      {"two taps, Control held throughout",
       [](sim::SimDesktop& d) {
         d.windows().KeyDown(VK_CONTROL);
         d.KeyTap('Z');
         d.KeyTap('Z');
         d.windows().KeyUp(VK_CONTROL);
       },
       3},
      {"Z without Control", [](sim::SimDesktop& d) { d.KeyTap('Z'); }, 5},
      {"Control let go while Z repeats",
       [](sim::SimDesktop& d) {
         d.windows().KeyDown(VK_CONTROL);
         d.windows().KeyDown('Z');
         // The repeats that follow come without Control, and the press has already had its one
         // undo, so four of the five strokes stay.
         d.windows().KeyUp(VK_CONTROL);
         d.windows().KeyRepeat('Z', 3);
         d.windows().KeyUp('Z');
       },
       4},
      {"three undos, two redos",
       [](sim::SimDesktop& d) {
         // From five strokes down to two, then back up to four.
         for (int i = 0; i < 3; ++i) Control(d, 'Z');
         for (int i = 0; i < 2; ++i) Control(d, 'Z', true);
       },
       4},
      {"-Pred:Z: Ctrl+Z only chooses red", nullptr, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The last row starts with a green pen, so that red afterwards can only come from the Z key.
    CFreshDialog t(app, row.keys ? "" : "-Pred:Z -color:0,255,0");
    t.desk.Then([&] {
      for (int i = 0; i < 5; ++i) Drag(t.desk, {{100, 100 + 10 * i}, {200, 100 + 10 * i}});
    });
    t.desk.Then([&] {
      if (row.keys) {
        row.keys(t.desk);
      } else {
        Control(t.desk, 'Z');
      }
    });
    t.desk.Then([&] {
      EXPECT_EQ(t.dialog.Marks().size(), row.strokesLeft);
      if (!row.keys) {
        EXPECT_EQ(t.dialog.m_crPenColor, kRed);
      }
      t.desk.KeyTap('X');
    });
    t.dialog.DoModal();
  }
}

TEST_F(EditTest, UndoDuringTheDrag_TakesTheStrokeAndTheDragDrawsNoMore) {
  sim.Then([&] {
    sim.MouseDown({100, 100});
    sim.MouseMove({200, 100});
  });
  sim.Then([&] { Control(sim, 'Z'); });
  sim.Then([&] {
    EXPECT_TRUE(dlg.Marks().empty());
    // Undo took the stroke that was still being drawn. With no current stroke, the moves sent next
    // have nothing to extend, although the button is still down.
    EXPECT_EQ(dlg.Marks().Current(), nullptr);
    sim.MouseMove({300, 200});
    sim.MouseUp({300, 200});
  });
  sim.Then([&] {
    EXPECT_TRUE(ScreenShowsPattern({0, 0, 1024, 768}));
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(EditTest, ShiftDrag_IsOneStraightSegmentRubberBandedToThePointer) {
  Screen live;
  sim.Then([&] {
    Drag(sim, {{500, 500}, {700, 520}});  // an older stroke that the band crosses
    // Shift is down before the press and stays down until after the release, so the whole drag is
    // a straight one.
    windows().KeyDown(VK_SHIFT);
    sim.MouseDown({100, 100});
    sim.MouseMove({400, 600});  // a band that must leave no trace
    sim.MouseMove({600, 300});
  });
  sim.Then([&] {
    // Two moves but still two points: each move replaces the end point instead of adding one, and
    // the start stays where the press was.
    EXPECT_EQ(dlg.Marks().back().m_points, (std::vector<Point>{{100, 100}, {600, 300}}));
    sim.MouseMove({900, 700});
    sim.MouseUp({900, 700});
    windows().KeyUp(VK_SHIFT);
  });
  sim.Then([&] {
    ASSERT_EQ(dlg.Marks().size(), 2u);
    EXPECT_EQ(dlg.Marks().back().m_points, (std::vector<Point>{{100, 100}, {900, 700}}));
    // Halfway along the segment from (100, 100) to (900, 700).
    EXPECT_EQ(sim.ScreenPixel(500, 400), kRed);  // on the final segment
    EXPECT_TRUE(ScreenShowsPattern({240, 390, 260, 410}));  // on the first band only
    EXPECT_TRUE(ScreenShowsPattern({340, 220, 360, 240}));  // on the second band only
    live = Shot(sim);
    Repaint();
  });
  sim.Then([&] {
    EXPECT_EQ(Differences(Shot(sim), live), 0u);  // the live band is what a repaint shows
    Drag(sim, {{100, 600}, {150, 650}, {100, 700}});  // without Shift: freehand again
  });
  sim.Then([&] {
    EXPECT_EQ(dlg.Marks().back().m_points.size(), 3u);
    sim.KeyTap('X');
  });
  Run();
  EXPECT_TRUE(sim.Misuses().empty()) << sim.Misuses().front();
}

TEST_F(EditTest, UndoMemory_AtItsBoundTheOldestStepsGo_TheRestUndoExactly_AndTheScreenAndTheSaveStay) {
  // Wide strokes of four colours across each other and the whole screen, with wipes between:
  // far more than one megabyte of undo, which keeps one.
  CFreshDialog t(app, "-undomemory:1 -thinkness:15");
  const std::vector<std::vector<Point>> strokes = Crossings(48, 1024, 768);
  std::vector<Screen> before;  // the screen before each step, oldest first
  // The highest use seen before any stroke. The limit has to hold all along, not only at the end.
  std::size_t most = 0;
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    // The index is copied because the step runs after the loop is over; by reference it would name
    // a variable that no longer exists.
    t.desk.Then([&, i] {
      most = std::max(most, t.dialog.Marks().HistoryBytes());
      // One screen is stored per undo step, strokes and wipes alike: 48 strokes and 3 wipes make
      // 51. Choosing a colour is no step, so the tap after it needs no entry.
      before.push_back(Shot(t.desk));
      t.desk.KeyTap(static_cast<UINT>("RGBY"[i % 4]));
      Drag(t.desk, strokes[i]);
    });
    if (i % 16 == 15) {
      t.desk.Then([&] {
        before.push_back(Shot(t.desk));
        t.desk.KeyTap('C');
      });
    }
  }
  Screen last;
  std::size_t undoable = 0;
  t.desk.Then([&] {
    EXPECT_EQ(t.dialog.Marks().HistoryLimit(), std::size_t{1} << 20);
    EXPECT_LE(std::max(most, t.dialog.Marks().HistoryBytes()), t.dialog.Marks().HistoryLimit());
    undoable = t.dialog.UndoSteps();
    // Both bounds matter: some steps must have gone, yet more than two must remain, or the undo
    // loop below would check hardly anything.
    EXPECT_GT(undoable, 2u);
    EXPECT_LT(undoable, before.size()) << "the oldest steps went";
    last = Shot(t.desk);
    t.Repaint();
  });
  t.desk.Then([&] {
    EXPECT_EQ(Differences(Shot(t.desk), last), 0u) << "a repaint of the marks shows the screen as it was";
    Control(t.desk, 'S');
  });
  t.desk.Then([&] {
    const auto* file = t.desk.files().File(t.dialog.LastSaved());
    ASSERT_NE(file, nullptr);
    int w = 0, h = 0;
    Screen pixels;
    ASSERT_TRUE(ReadPng(*file, &w, &h, &pixels));
    EXPECT_EQ(Differences(pixels, last), 0u) << "the saved picture is the screen";
    // The note of the save must be gone before the next shots, which are compared with screens
    // that had none.
    t.desk.windows().AdvanceTime(COverlayDlg::kNoteMs);
  });
  // Every step still undoable, newest first: each gives the screen from before it.
  std::size_t undone = 0;
  // How many steps remain is known only once the overlay runs, so each step queues the next one
  // instead of a loop queuing them beforehand. The function and the counter are used by reference
  // and live until DoModal returns.
  std::function<void()> undoOne = [&] {
    if (undone == undoable) {
      EXPECT_EQ(t.dialog.UndoSteps(), 0u);
      Control(t.desk, 'Z');  // nothing left to undo: nothing changes
      t.desk.Then([&] {
        // With the history used up, the strokes whose steps were dropped are still on the screen:
        // they can no longer be undone, but they are not lost.
        EXPECT_EQ(Differences(Shot(t.desk), before[before.size() - undoable]), 0u);
        for (std::size_t i = 0; i < undoable; ++i) Control(t.desk, 'Z', /*shift=*/true);
      });
      t.desk.Then([&] {
        EXPECT_EQ(Differences(Shot(t.desk), last), 0u) << "every step redone";
        t.desk.KeyTap('X');
      });
      return;
    }
    Control(t.desk, 'Z');
    t.desk.Then([&] {
      ++undone;
      // Counted from the end: the first undo takes back the last wipe and must give before[50] of
      // the 51 screens.
      EXPECT_EQ(Differences(Shot(t.desk), before[before.size() - undone]), 0u) << "undo " << undone;
      undoOne();
    });
  };
  t.desk.Then([&] { undoOne(); });
  t.dialog.DoModal();
  EXPECT_TRUE(t.desk.Misuses().empty()) << t.desk.Misuses().front();
  EXPECT_EQ(t.desk.gdi().LiveBitmaps(), 1);
}

TEST_F(EditTest, UndoMemory_AStrokeOverThePictureKeepsNoOldColours_OneOverAnotherKeepsOnlyThoseBeneath) {
  CFreshDialog t(app, "-thinkness:9");
  Screen picture, first;
  t.desk.Then([&] {
    EXPECT_EQ(t.dialog.Marks().HistoryLimit(), std::size_t{256} << 20) << "the default";
    picture = Shot(t.desk);
    Drag(t.desk, {{100, 300}, {900, 300}});
  });
  t.desk.Then([&] {
    const CInkChange& record = *t.dialog.Marks().back().Record();
    EXPECT_EQ(record.Pixels(), Differences(Shot(t.desk), picture));
    // Nine pixels high and 800 long is about 7200.
    EXPECT_GT(record.Pixels(), 7000u);
    // The stroke lies on the bare picture only, so its old colours can be read from the picture
    // and need not be kept.
    EXPECT_EQ(record.KeptPixels(), 0u);
    // At four bytes for each colour, 7200 pixels would take 28800 bytes for one side alone; the
    // record must stay below 1800.
    EXPECT_LT(record.Bytes(), record.Pixels() / 4) << "runs alone, one colour";
    first = Shot(t.desk);
    t.desk.KeyTap('B');
    Drag(t.desk, {{500, 100}, {500, 600}});  // across the first
  });
  t.desk.Then([&] {
    const CInkChange& record = *t.dialog.Marks().back().Record();
    const Screen second = Shot(t.desk);
    std::size_t beneath = 0;  // pixels the second stroke changed where the first lay
    // Counts a pixel when the second stroke changed it and the first had changed it from the
    // picture. Elsewhere the picture still supplies the old colour.
    for (std::size_t i = 0; i < second.size(); ++i) beneath += second[i] != first[i] && first[i] != picture[i];
    // Two strokes nine pixels wide cross in a square of 9 x 9.
    EXPECT_GE(beneath, 81u);
    EXPECT_EQ(record.KeptPixels(), beneath) << "only the old colours of the first stroke beneath";
    EXPECT_EQ(record.Pixels(), Differences(second, first));
    Control(t.desk, 'Z');
  });
  t.desk.Then([&] {
    EXPECT_EQ(Differences(Shot(t.desk), first), 0u);
    Control(t.desk, 'Z');
  });
  t.desk.Then([&] {
    EXPECT_EQ(Differences(Shot(t.desk), picture), 0u);
    t.desk.KeyTap('X');
  });
  t.dialog.DoModal();
}

TEST_F(EditTest, UndoMemory_AStrokeOverMarksAWipesUndoBroughtBack_KeepsTheirColoursForItsUndo) {
  // Wide strokes across the screen: the wipe reads the picture whole and its undo brings the
  // screen back whole; a stroke over them then must keep their colours, not the picture's.
  CFreshDialog t(app, "-thinkness:15");
  const std::vector<std::vector<Point>> strokes = Crossings(8, 1024, 768);
  Screen marked;
  t.desk.Then([&] {
    for (const auto& stroke : strokes) Drag(t.desk, stroke);
  });
  t.desk.Then([&] { t.desk.KeyTap('C'); });
  t.desk.Then([&] { Control(t.desk, 'Z'); });
  t.desk.Then([&] {
    // Taken after the undo of the wipe, so this is the restored screen that the two new strokes
    // are drawn on and must give back.
    marked = Shot(t.desk);
    t.desk.KeyTap('B');
    Drag(t.desk, {{0, 384}, {1023, 384}});
    Drag(t.desk, {{512, 0}, {512, 767}});
  });
  t.desk.Then([&] {
    // The vertical stroke's record. If it kept nothing, its undo would put the picture's colours
    // where the older strokes had been.
    EXPECT_GT(t.dialog.Marks().back().Record()->KeptPixels(), 100u);
    Control(t.desk, 'Z');
    Control(t.desk, 'Z');
  });
  t.desk.Then([&] {
    EXPECT_EQ(Differences(Shot(t.desk), marked), 0u);
    t.desk.KeyTap('X');
  });
  t.dialog.DoModal();
}

TEST_F(EditTest, Save_WritesThePngOfTheScreenAndTheSvgBesideIt) {
  Screen screen;
  sim.Then([&] {
    Drag(sim, {{100, 100}, {300, 140}, {320, 300}});
    Repaint();
  });
  sim.Then([&] {
    // Taken before the command, so without the note. The saved PNG must equal this screen, not the
    // one that shows the note.
    screen = Shot(sim);
    Control(sim, 'S');
  });
  sim.Then([&] {
    const std::string png = "/home/user/Pictures/quorvane-2026-12-22-103005.png";
    EXPECT_EQ(dlg.LastSaved(), png);
    const auto* file = sim.files().File(png);
    ASSERT_NE(file, nullptr);
    int w = 0, h = 0;
    Screen pixels;
    ASSERT_TRUE(ReadPng(*file, &w, &h, &pixels));
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    EXPECT_EQ(Differences(pixels, screen), 0u);
    const auto* svg = sim.files().File("/home/user/Pictures/quorvane-2026-12-22-103005.svg");
    ASSERT_NE(svg, nullptr);
    const std::string text(svg->begin(), svg->end());
    EXPECT_NE(text.find("d=\"M100.5 100.5 L300.5 140.5 L320.5 300.5\""), std::string::npos);
    // The note with the path is on the screen over the picture, and goes without a trace.
    EXPECT_EQ(dlg.Note(), "Saved " + png);
    // Any difference will do: it proves that the note really was drawn, so its absence from the
    // file means something.
    EXPECT_GT(Differences(Shot(sim), screen), 0u);
    EXPECT_TRUE(windows().TimerSet(dlg.m_hWnd, COverlayDlg::kNoteTimer));
    // Moves the simulated clock on, so the timer fires without a real wait.
    windows().AdvanceTime(COverlayDlg::kNoteMs);
  });
  sim.Then([&] {
    EXPECT_TRUE(dlg.Note().empty());
    EXPECT_FALSE(windows().TimerSet(dlg.m_hWnd, COverlayDlg::kNoteTimer));
    EXPECT_EQ(Differences(Shot(sim), screen), 0u);
    sim.KeyTap('X');
  });
  Run();
  EXPECT_EQ(gdi().LiveBitmaps(), 1);
  EXPECT_TRUE(sim.Misuses().empty()) << sim.Misuses().front();
}

TEST_F(EditTest, Save_NeverOverwritesAFile) {
  struct Row {
    const char* name;
    // Put there before the overlay opens, with the bytes "old", which must still be there at the
    // end.
    std::vector<std::string> existing;  // names in the pictures folder before the save
    std::string want;                   // the stem saved
  };
  const std::string base = "/home/user/Pictures/quorvane-2026-12-22-103005";
  // The PNG and the SVG always share a stem, so one taken name moves both. In the last row the SVG
  // with "-1" is taken, and that alone rules out "-1" for the pair.
  const Row rows[] = {
      {"free", {}, base},
      {"the PNG is taken", {base + ".png"}, base + "-1"},
      {"the SVG is taken", {base + ".svg"}, base + "-1"},
      {"both and the first suffix", {base + ".png", base + ".svg", base + "-1.svg"}, base + "-2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CFreshDialog t(app, "");
    for (const std::string& name : row.existing) t.desk.files().Put(name, {'o', 'l', 'd'});
    t.desk.Then([&] {
      Drag(t.desk, {{10, 10}, {50, 50}});
      Control(t.desk, 'S');
    });
    t.desk.Then([&] { t.desk.KeyTap('X'); });
    t.dialog.DoModal();
    EXPECT_EQ(t.dialog.LastSaved(), row.want + ".png");
    for (const std::string& name : row.existing) {
      EXPECT_EQ(*t.desk.files().File(name), (std::vector<unsigned char>{'o', 'l', 'd'})) << name;
    }
    EXPECT_NE(t.desk.files().File(row.want + ".svg"), nullptr);
    // In the pictures folder; the end keeps the drawing elsewhere.
    std::size_t pictures = 0;
    // rfind with position 0 can match only at the start, so this tests for the prefix; the
    // comparison adds 0 or 1.
    for (const auto& [name, bytes] : t.desk.files().Files()) pictures += name.rfind("/home/user/Pictures/", 0) == 0;
    EXPECT_EQ(pictures, row.existing.size() + 2);
  }
}

TEST_F(EditTest, Save_FailingToWriteLeavesNoHalfAndSaysWhy) {
  struct Row {
    const char* name;
    int failingWrite;  // 1: the PNG, 2: the SVG; 0: none
    FileFailure failure;
    std::string folder;
    std::string want;  // the note
  };
  const std::string stem = "/home/user/Pictures/quorvane-2026-12-22-103005";
  const Row rows[] = {
      {"the PNG on a full disk", 1, FileFailure::NoSpace, "/home/user/Pictures",
       "Failed: save picture " + stem + ".png (no space left on the disk)"},
      {"the SVG in a read-only folder", 2, FileFailure::NoPermission, "/home/user/Pictures",
       "Failed: save picture " + stem + ".svg (no permission to write there)"},
      {"a folder gone meanwhile", 1, FileFailure::NoFolder, "/home/user/Pictures",
       "Failed: save picture " + stem + ".png (no such folder)"},
      {"another failure", 1, FileFailure::Other, "/home/user/Pictures",
       "Failed: save picture " + stem + ".png (it cannot be written)"},
      {"no folder to be trusted", 0, FileFailure::Other, "",
       "Failed: save picture (no folder to save in: the home folder is not known)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CFreshDialog t(app, "");
    t.desk.files().SetPicturesFolder(row.folder);
    t.desk.files().SetFailure(row.failure);
    t.desk.Then([&] {
      // The failure set above says why a write fails, this one says which. The PNG is written
      // first and the SVG second, so 2 lets the PNG succeed.
      if (row.failingWrite != 0) t.desk.FailNth(SimCall::WriteNewFile, row.failingWrite);
      Control(t.desk, 'S');
    });
    t.desk.Then([&] {
      // The hard row is the second: its PNG was already written when the SVG failed, and it must
      // be taken away again.
      EXPECT_TRUE(t.desk.files().Files().empty());
      EXPECT_EQ(t.dialog.Note(), row.want);
      // The reason is given in the note on the overlay; no message box may come up.
      EXPECT_TRUE(t.desk.MessageBoxes().empty());
      t.desk.KeyTap('X');
    });
    t.dialog.DoModal();
    EXPECT_TRUE(t.dialog.LastSaved().empty());
  }
}

TEST_F(EditTest, Copy_PutsTheAnnotatedPictureOnTheClipboard) {
  struct Row {
    const char* name;
    std::string args;
    std::function<void(EditTest&, CFreshDialog&)> action;
    bool annotated;  // the clipboard holds the strokes; otherwise the frozen picture
  };
  // In the first row the exit key follows the copy without -copyonexit. The end must then leave
  // the annotated copy in place and not put the bare picture over it.
  const Row rows[] = {
      {"Ctrl+K", "", [](EditTest&, CFreshDialog& t) { Control(t.desk, 'K'); t.desk.KeyTap('X'); }, true},
      {"exit key", "", [](EditTest&, CFreshDialog& t) { t.desk.KeyTap('X'); }, false},
      {"exit key with -copyonexit", "-copyonexit",
       [](EditTest&, CFreshDialog& t) { t.desk.KeyTap('X'); }, true},
      {"Enter with -copyonexit", "-copyonexit",
       [](EditTest&, CFreshDialog& t) { t.desk.KeyTap(VK_RETURN); }, true},
      {"close request with -copyonexit", "-copyonexit",
       [](EditTest&, CFreshDialog& t) { t.desk.windows().Post(t.dialog.m_hWnd, WM_CLOSE, 0, 0); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CFreshDialog t(app, row.args);
    Screen annotated, picture;
    t.desk.Then([&] {
      picture = Shot(t.desk);
      Drag(t.desk, {{100, 100}, {300, 140}});
      t.Repaint();
    });
    t.desk.Then([&] {
      annotated = Shot(t.desk);
      row.action(*this, t);
    });
    t.dialog.DoModal();
    // Read after the dialog has ended: the bitmap must outlive the overlay, as a user pastes it
    // later.
    const BitmapHandle held = t.desk.clipboard().Bitmap();
    ASSERT_NE(held, nullptr);
    const sim::SimBitmap* b = t.desk.gdi().Bitmap(held);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Differences(b->pixels, row.annotated ? annotated : picture), 0u);
  }
}

TEST_F(EditTest, AllScreens_FreezesTheRectangleAroundEveryMonitor) {
  struct Row {
    const char* name;
    std::string args;
    // The rectangle around the monitors. A monitor to the left of the primary one or above it
    // makes left or top negative, since the primary screen's corner is at (0, 0).
    Rect monitors;
    Rect want;  // the overlay's window
  };
  const Row rows[] = {
      {"default: the primary screen", "", {-200, -100, 1024, 768}, {0, 0, 1024, 768}},
      {"every monitor", "-allscreens", {0, 0, 1024, 384}, {0, 0, 1024, 384}},
      {"a monitor left of the primary one", "-allscreens", {-200, -100, 1024, 768}, {-200, -100, 1024, 768}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CFreshDialog t(app, row.args);
    t.desk.windows().SetVirtualScreen(row.monitors);
    t.desk.Then([&] { t.desk.KeyTap('X'); });
    t.dialog.DoModal();
    const sim::SimWindow* w = nullptr;
    for (WindowHandle h : t.desk.windows().CreatedWindows()) {
      const sim::SimWindow* c = t.desk.windows().Window(h);
      // The frame is among the created windows too, so the dialog is picked out by its kind.
      if (c != nullptr && c->kind == sim::SimWindowKind::Dialog) w = c;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->rect, row.want);
    BitmapInfo info;
    ASSERT_TRUE(t.desk.gdi().GetBitmapInfo(t.desk.clipboard().Bitmap(), &info));
    // The kept picture has the size of the whole rectangle: in the last row 1224 x 868, not the
    // 1024 x 768 of the primary screen.
    EXPECT_EQ(info.bmWidth, row.want.right - row.want.left);
    EXPECT_EQ(info.bmHeight, row.want.bottom - row.want.top);
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

std::vector<unsigned char> Unbase64(const std::string& text) {
  std::vector<unsigned char> out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(alphabet, c);
    // The zero character needs its own test, because strchr finds the string's terminator as well.
    // Decoding stops at the first character outside the alphabet, the padding included.
    if (c == '=' || c == '\0' || at == nullptr) break;
    value = (value << 6) | static_cast<unsigned>(at - alphabet);
    bits += 6;
    // Each character brings six bits, and a byte leaves as soon as eight are there. For "TWE=": T
    // and W give 12 bits, out goes "M" and 4 stay; E makes 10, out goes "a", and the last 2 bits
    // are dropped.
    if (bits >= 8) {
      bits -= 8;
      // Bits already used are never cleared from the value; they lie above the byte, and the mask
      // cuts them off.
      out.push_back(static_cast<unsigned char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// What the rectangle shows in a picture of the screen: how many of its pixels are the frozen
// desktop's own, and how many of its squares of the redaction's side hold more than one colour
// (rows in `skip` left out: a mark drawn over it may cross them).
struct CHidden {
  std::size_t original = 0;
  std::size_t mixedSquares = 0;
};
CHidden Hidden(const std::function<COLORREF(int, int)>& pixel, const Rect& r, std::pair<int, int> skip = {0, 0}) {
  CHidden h;
  // The squares are laid from the rectangle's own corner, not the screen's. Those at the right and
  // bottom edges are cut short where the rectangle's size is no multiple of the side.
  for (int top = r.top; top < r.bottom; top += kRedactionBlock) {
    for (int left = r.left; left < r.right; left += kRedactionBlock) {
      std::set<COLORREF> colours;
      for (int y = top; y < std::min(r.bottom, top + kRedactionBlock); ++y) {
        // Skipped rows count for neither number, so a square that lies wholly within them has no
        // colours and is not mixed.
        if (y >= skip.first && y < skip.second) continue;
        for (int x = left; x < std::min(r.right, left + kRedactionBlock); ++x) {
          colours.insert(pixel(x, y));
          h.original += pixel(x, y) == sim::SimGdi::TestPattern(x, y);
        }
      }
      h.mixedSquares += colours.size() > 1;
    }
  }
  return h;
}

TEST_F(EditTest, Redaction_HidesTheRectangleInEverythingThatLeaves_AndUndoShowsItOnlyOnTheScreen) {
  // Right and bottom are excluded, so the frame from (40, 40) to (140, 100) covers 101 x 61
  // pixels.
  const Rect hidden{40, 40, 141, 101};  // the frame's corners, its outline included
  // Five rows around the stroke at y = 70. Left out, they leave 101 * 56 = 5656 pixels to judge.
  const std::pair<int, int> strokeRows{68, 73};
  // Turns a stored screen into the pixel function that Hidden takes. It refers to the screen
  // without copying it, so the screen must outlive the call.
  auto on = [&](const Screen& s, int width) { return [&s, width](int x, int y) { return s[static_cast<std::size_t>(y) * width + x]; }; };
  Screen drawn;
  sim.Then([&] {
    Drag(sim, {{20, 70}, {300, 70}});  // a stroke beneath, crossing it: it stays over the hidden pixels
    windows().KeyDown('H');
    // The drag first goes out to (200, 200) and then back, so only the last point may decide the
    // rectangle. The pixel at (150, 50), checked below, was inside the larger frame.
    Drag(sim, {{40, 40}, {200, 200}, {140, 100}});
    windows().KeyUp('H');
  });
  sim.Then([&] {
    EXPECT_EQ(dlg.Marks().size(), 1u) << "the frame is no mark";
    const auto screen = [&](int x, int y) { return sim.ScreenPixel(x, y); };
    const CHidden onScreen = Hidden(screen, hidden, strokeRows);
    EXPECT_EQ(onScreen.mixedSquares, 0u);
    // Not zero, because the one colour of a square may happen to equal the desktop's own colour at
    // some pixel.
    EXPECT_LT(onScreen.original, 60u) << "of 5656";
    EXPECT_EQ(sim.ScreenPixel(100, 70), kRed) << "the stroke lies over it";
    EXPECT_EQ(sim.ScreenPixel(150, 50), sim::SimGdi::TestPattern(150, 50)) << "beside it";
    const auto picture = [&](int x, int y) { return gdi().BitmapPixel(dlg.PictureBitmap(), x, y); };
    // No rows are left out: the strokes are not part of this bitmap, so the squares must be whole
    // even where the stroke runs.
    EXPECT_EQ(Hidden(picture, hidden).mixedSquares, 0u) << "in the picture itself";
    const auto kept = [&](int x, int y) { return gdi().BitmapPixel(clipboard().Bitmap(), x, y); };
    const CHidden onClipboard = Hidden(kept, hidden);
    EXPECT_EQ(onClipboard.mixedSquares, 0u) << "the picture the clipboard keeps after the end";
    EXPECT_LT(onClipboard.original, 60u);
    drawn = Shot(sim);
    Control(sim, 'S');
  });
  sim.Then([&] {
    const auto* png = sim.files().File("/home/user/Pictures/quorvane-2026-12-22-103005.png");
    const auto* svg = sim.files().File("/home/user/Pictures/quorvane-2026-12-22-103005.svg");
    ASSERT_TRUE(png != nullptr && svg != nullptr);
    int w = 0, h = 0;
    Screen saved;
    ASSERT_TRUE(ReadPng(*png, &w, &h, &saved));
    const CHidden inPng = Hidden(on(saved, w), hidden, strokeRows);
    EXPECT_EQ(inPng.mixedSquares, 0u);
    EXPECT_LT(inPng.original, 60u);
    const std::string text(svg->begin(), svg->end());
    const std::size_t at = text.find("base64,");
    ASSERT_NE(at, std::string::npos);
    Screen embedded;
    // The data starts after the seven characters of "base64," and ends before the closing quote of
    // the attribute.
    ASSERT_TRUE(ReadPng(Unbase64(text.substr(at + 7, text.find('"', at) - at - 7)), &w, &h, &embedded));
    // The SVG keeps strokes as paths beside the picture, so here too the stroke's rows must be
    // hidden. The PNG above has the stroke drawn in and leaves them out.
    const CHidden inSvg = Hidden(on(embedded, w), hidden);
    EXPECT_EQ(inSvg.mixedSquares, 0u) << "the SVG's picture";
    EXPECT_LT(inSvg.original, 60u);
    Control(sim, 'K');
  });
  sim.Then([&] {
    const auto copied = [&](int x, int y) { return gdi().BitmapPixel(clipboard().Bitmap(), x, y); };
    // This copy includes the strokes, unlike the clipboard's picture checked earlier, so their
    // rows are skipped.
    EXPECT_EQ(Hidden(copied, hidden, strokeRows).mixedSquares, 0u) << "Ctrl+K";
    windows().AdvanceTime(COverlayDlg::kNoteMs);  // the note goes
    Control(sim, 'Z');
  });
  sim.Then([&] {
    EXPECT_EQ(Hidden([&](int x, int y) { return sim.ScreenPixel(x, y); }, hidden, strokeRows).original,
              static_cast<std::size_t>(101 * (61 - 5)))
        << "undone: every pixel but the stroke's rows back on the screen";
    EXPECT_EQ(sim.ScreenPixel(100, 70), kRed);
    Control(sim, 'Z', /*shift=*/true);
  });
  sim.Then([&] {
    EXPECT_EQ(Differences(Shot(sim), drawn), 0u) << "redone";
    // The redaction is the newer step, so it goes first although it is no mark in the list; the
    // stroke beneath needs an undo of its own.
    Control(sim, 'Z');  // the redaction
  });
  sim.Then([&] { Control(sim, 'Z'); });  // the stroke
  sim.Then([&] {
    EXPECT_EQ(Differences(Shot(sim), DesktopPattern(sim)), 0u);
    sim.KeyTap('X');
  });
  Run();
  EXPECT_TRUE(sim.Misuses().empty()) << sim.Misuses().front();
}

TEST_F(EditTest, Redaction_SolidFillsTheRectangleBlack) {
  sim.Then([&] {
    windows().KeyDown('H');
    Drag(sim, {{300, 300}, {340, 330}});
    windows().KeyUp('H');
  });
  sim.Then([&] {
    std::size_t black = 0;
    for (int y = 300; y <= 330; ++y)
      for (int x = 300; x <= 340; ++x) black += sim.ScreenPixel(x, y) == Rgb(0, 0, 0);
    // Both corners of the drag belong to the rectangle: columns 300 to 340 are 41, rows 300 to 330
    // are 31. The pixel checked next lies just outside the far corner.
    EXPECT_EQ(black, 41u * 31u);
    EXPECT_NE(sim.ScreenPixel(341, 331), Rgb(0, 0, 0));
    sim.KeyTap('X');
  });
  // The value is given in capitals and must be understood all the same.
  Run("-redact:SOLID");
}

}  // namespace
}  // namespace qv
