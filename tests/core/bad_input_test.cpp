// Every bad input the program knows of, in one table: what the user types or what goes wrong
// around the program, and what the user gets. Each row runs the whole dialog on a small in-memory
// desktop and ends with a clear behaviour, nothing lost, nothing crashed, and no pen, device
// context, bitmap or cursor of the window system left alive.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/OverlayApp.h"
#include "overlay/KeyCommand.h"
#include "overlay/OverlayDlg.h"
#include "platform/sim/SimDesktop.h"

namespace qv {
namespace {

using sim::SimCall;

// One program on a desktop of its own: the row decides the desktop's size.
struct Session {
  // The members are already built when this body runs. It gives the frame its window and makes the
  // dialog the main window, and both must be in place before a row calls DoModal.
  explicit Session(int width, int height) : sim(sim::SimConfig{width, height}) {
    RegisterKeyDownMessage();
    frame.Create(WS_OVERLAPPEDWINDOW);
    app.m_pMainWnd = dlg.get();
  }
  COverlayDlg& d() { return *dlg; }
  // Valid only once a stroke has been recorded, since back() needs at least one element.
  const CMark& Last() { return dlg->Marks().back(); }
  bool Started() { return dlg->m_bOverlayActive == TRUE; }
  // Destroys the dialog while the desktop lives on, so that what it kept is given back too.
  void EndDialogObject() {
    // The application holds a plain pointer to the dialog, so it is cleared before the dialog is
    // destroyed.
    app.m_pMainWnd = nullptr;
    dlg.reset();
  }

  // The order of these members matters. They are destroyed in reverse, so the dialog goes first,
  // then the frame it points to, and the desktop that counts their objects goes last.
  sim::SimDesktop sim;
  COverlayApp app;
  CFrameWnd frame;
  std::unique_ptr<COverlayDlg> dlg = std::make_unique<COverlayDlg>(&frame);
};

// A file of the test's own under the temporary folder, with the given bytes.
std::string TempFile(const char* name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + name;
  // The stream is a temporary that closes at the end of this statement, so the bytes are in the
  // file before its path is handed out. Binary mode keeps line ends as given.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A drag through the points, with the button let go where the last one is.
void Drag(Session& s, const std::vector<Point>& points) {
  // Needs at least one point. One point alone gives a press and a release with no move between
  // them.
  s.sim.MouseDown(points.front());
  for (std::size_t i = 1; i < points.size(); ++i) s.sim.MouseMove(points[i]);
  s.sim.windows().MouseUp();
}

// One row of the table. The test runs arrange before DoModal, queues use as a step of the dialog's
// loop, and calls check after the loop has ended but before the dialog is destroyed.
struct BadInput {
  const char* input;  // what the user gives, or what goes wrong
  const char* gets;   // what the user gets
  std::string commandLine;
  std::function<void(Session&)> arrange;  // before the program starts; may be empty
  std::function<void(Session&)> use;      // once the dialog runs; must end it
  std::function<void(Session&)> check;    // after the end, while the dialog object exists
  // Not compared when the simulated process itself has ended, as there is then no meaningful
  // dialog result.
  LRESULT result = IDOK;
  // The exact texts expected, in order. Empty means that a single unexpected message box fails the
  // row.
  std::vector<std::string> boxes;
  int width = 160;
  int height = 120;
};

// Ends the dialog with X, the default exit key, so it does not suit a row that binds that command
// to another key.
void TapAndEnd(Session& s, UINT vk) {
  s.sim.KeyTap(vk);
  s.sim.KeyTap('X');
}

// With "-thinkness:6 -" in front: 32,767 characters, the longest command line there is.
const std::string kLongTail(32767 - 14, 'q');

// Building the table has a side effect: the cursor rows write their files through TempFile here,
// before the first row runs.
std::vector<BadInput> Table() {
  std::vector<BadInput> rows;
  auto add = [&](BadInput row) { rows.push_back(std::move(row)); };
  using Step = std::function<void(Session&)>;
  // A row with the usual end: IDOK, no message box, a desktop of 160 by 120.
  auto Row = [](const char* input, const char* gets, std::string commandLine, Step arrange,
                Step use, Step check, LRESULT result = IDOK, std::vector<std::string> boxes = {},
                int width = 160, int height = 120) {
    return BadInput{input,
                    gets,
                    std::move(commandLine),
                    std::move(arrange),
                    std::move(use),
                    std::move(check),
                    result,
                    std::move(boxes),
                    width,
                    height};
  };

  // Widths.
  add(Row(
      "width 0", "strokes one pixel wide; the narrower key stays at 0", "-thinkness:0", {},
      [](Session& s) {
        Drag(s, {{10, 10}, {40, 10}});
        TapAndEnd(s, 'Q');
      },
      [](Session& s) {
        // The narrower key must leave 0 alone instead of counting down to a negative width. The
        // two pixel checks show a line on row 10 that does not spread to row 11.
        EXPECT_EQ(s.d().m_nPenWidth, 0);
        EXPECT_EQ(s.Last().Width(), 0);
        EXPECT_EQ(s.sim.ScreenPixel(20, 10), kRed);
        EXPECT_NE(s.sim.ScreenPixel(20, 11), kRed);
      }));
  add(Row(
      "negative width", "taken as typed; narrower does nothing below 1, wider counts up",
      "-thinkness:-5", {},
      [](Session& s) {
        Drag(s, {{10, 10}, {40, 10}});
        // Q has no effect below 1, so W counts up from -5 itself: four steps give -1.
        s.sim.KeyTap('Q');
        TapAndEnd(s, 'W');
      },
      [](Session& s) {
        EXPECT_EQ(s.Last().Width(), -5);
        EXPECT_EQ(s.Last().m_points.size(), 2u);
        EXPECT_EQ(s.d().m_nPenWidth, -5 + 4);  // a tap posts W four times
      }));
  add(Row(
      "width past INT_MAX", "the largest width; the wider key does not wrap it to negative",
      "-thinkness:99999999999999999999", {},
      [](Session& s) {
        Drag(s, {{10, 10}, {12, 10}});
        TapAndEnd(s, 'W');
      },
      [](Session& s) {
        // The typed number is too large even for 64 bits and is held at INT_MAX. The W tap must
        // then add nothing, as one step more would overflow.
        EXPECT_EQ(s.Last().Width(), INT_MAX);
        EXPECT_EQ(s.d().m_nPenWidth, INT_MAX);
      },
      IDOK, {}, 32, 24));
  // The first of the tap's four steps reaches INT_MAX, and the other three must leave it there.
  add(Row(
      "width INT_MAX - 1 and the wider key", "stops at INT_MAX", "-thinkness:2147483646", {},
      [](Session& s) { TapAndEnd(s, 'W'); },
      [](Session& s) { EXPECT_EQ(s.d().m_nPenWidth, INT_MAX); }, IDOK, {}, 32, 24));
  // The typed number is held at INT_MIN, where one step narrower would overflow.
  add(Row(
      "width below INT_MIN and the narrower key", "the smallest width, left as it is",
      "-thinkness:-99999999999", {}, [](Session& s) { TapAndEnd(s, 'Q'); },
      [](Session& s) { EXPECT_EQ(s.d().m_nPenWidth, INT_MIN); }));
  add(Row(
      "empty width", "width 0", "-thinkness:", {}, [](Session& s) { s.sim.KeyTap('X'); },
      [](Session& s) { EXPECT_EQ(s.d().m_nPenWidth, 0); }));
  add(Row(
      "width that is not a number", "width 0", "-thinkness:wide", {},
      [](Session& s) { s.sim.KeyTap('X'); }, [](Session& s) { EXPECT_EQ(s.d().m_nPenWidth, 0); }));
  add(Row(
      "width given twice", "the first one", "-thinkness:3 -THINKNESS:9", {},
      [](Session& s) { s.sim.KeyTap('X'); }, [](Session& s) { EXPECT_EQ(s.d().m_nPenWidth, 3); }));

  // Colours and pen types.
  add(Row(
      "empty colour", "black", "-color:", {}, [](Session& s) { s.sim.KeyTap('X'); },
      [](Session& s) { EXPECT_EQ(s.d().m_crPenColor, 0u); }));
  // By low byte, 300 becomes 44, -1 becomes 255 and 99999 becomes 159.
  add(Row(
      "colour parts out of 0..255", "the low byte of each", "-color:300,-1,99999", {},
      [](Session& s) { s.sim.KeyTap('X'); },
      [](Session& s) { EXPECT_EQ(s.d().m_crPenColor, Rgb(300 & 0xFF, 0xFF, 99999 & 0xFF)); }));
  add(Row(
      "colour that is not numbers", "black", "-color:red,green,blue", {},
      [](Session& s) { s.sim.KeyTap('X'); },
      [](Session& s) { EXPECT_EQ(s.d().m_crPenColor, 0u); }));
  // The values just outside the range on both sides, a negative one, and one too large for an int.
  for (const char* type : {"-pentype:0", "-pentype:8", "-pentype:-1", "-pentype:99999999999"}) {
    add(Row(
        "pen type out of 1..7", "a solid pen", type, {}, [](Session& s) { s.sim.KeyTap('X'); },
        [](Session& s) { EXPECT_EQ(s.d().m_nPenStyle, PS_SOLID); }));
  }

  // Switches and the command line as text.
  add(Row(
      "unknown switches and stray text", "ignored: every default holds",
      "-frobnicate:1 /zz stray \"words\" -:5 - /", {}, [](Session& s) { s.sim.KeyTap('X'); },
      [](Session& s) {
        // These are the defaults that other rows count from: width 1, red, and X to exit.
        EXPECT_TRUE(s.Started());
        EXPECT_EQ(s.d().m_nPenWidth, 1);
        EXPECT_EQ(s.d().m_crPenColor, kRed);
        EXPECT_EQ(s.d().m_chExitKey, 'X');
      }));
  add(Row(
      "unterminated quote",
      "the value runs to the end of the line; the file is not there, so "
      "the standard arrow",
      "-thinkness:4 -cursor:\"C:\\My Cursors\\pen.cur", {},
      [](Session& s) {
        s.sim.MouseMove({50, 50});
        s.sim.KeyTap('X');
      },
      [](Session& s) {
        // The path contains a space, so keeping it whole shows that the opening quote took effect
        // without a closing one.
        EXPECT_EQ(s.d().m_strCursorFile, "C:\\My Cursors\\pen.cur");
        EXPECT_EQ(s.d().m_nPenWidth, 4);
        EXPECT_EQ(s.sim.cursors().Current(), s.sim.cursors().Arrow());
      }));
  add(Row(
      "empty key binding", "that command has no key (byte 0); the others work",
      "-Pclear: -Pred:", {},
      [](Session& s) {
        Drag(s, {{10, 10}, {40, 10}});
        s.sim.KeyTap('C');
        // The pen starts red, so a dead R key would not show by itself. G turns it green first,
        // and green at the end proves that R did nothing. In the same way, the stroke drawn above
        // survives only if C no longer wipes.
        s.sim.KeyTap('G');
        s.sim.KeyTap('R');
        s.sim.KeyTap('X');
      },
      [](Session& s) {
        EXPECT_EQ(s.d().Marks().size(), 1u);
        EXPECT_EQ(s.d().m_crPenColor, kGreen);
      }));
  add(Row(
      "key bindings of bytes 0x80 and above", "no key matches them: X no longer ends, Enter does",
      "-Pexit:\xE9 -Pgreen:\xFF", {},
      [](Session& s) {
        s.sim.KeyTap('X');
        s.sim.KeyTap(0xE9);
        s.sim.KeyTap(0xFF);
        // Runs after the three taps have been handled and shows that none of them ended the
        // dialog. X is no longer the exit key here, so Enter has to end the row.
        s.sim.Then([&s] {
          EXPECT_EQ(s.sim.windows().ModalDialog(), s.d().GetSafeHwnd());
          s.sim.KeyTap(VK_RETURN);
        });
      },
      [](Session& s) {
        // The key is kept as a signed char: 0xE9 is 233, stored as -23, which does not equal the
        // key code 233 that the tap sends.
        EXPECT_EQ(s.d().m_chExitKey, static_cast<signed char>(0xE9));
        EXPECT_EQ(s.d().m_crPenColor, kRed);
      }));
  add(Row(
      "text bytes 0x80 and above in values", "used as typed",
      "-cursor:\xC3\xA9t\xE9.cur -color:\xB5,2,3", {}, [](Session& s) { s.sim.KeyTap('X'); },
      [](Session& s) {
        EXPECT_EQ(s.d().m_strCursorFile, "\xC3\xA9t\xE9.cur");
        // The byte 0xB5 is no digit, so the first part reads as 0 while the other two keep their
        // values.
        EXPECT_EQ(s.d().m_crPenColor, Rgb(0, 2, 3));
        EXPECT_EQ(s.sim.cursors().Current(), s.sim.cursors().Arrow());
      }));
  add(Row(
      "a command line of 32,767 characters", "parsed to its end; the switch before the tail holds",
      "-thinkness:6 -" + kLongTail, {}, [](Session& s) { s.sim.KeyTap('X'); },
      [](Session& s) {
        EXPECT_EQ(s.d().m_nPenWidth, 6);
        EXPECT_TRUE(s.Started());
      }));
  // The use step is empty because the switch ends the program by itself. The blue pen shows that
  // the other switches on the line are still applied.
  add(Row(
      "the exit switch with others", "the program ends before it is seen; no message",
      "-exit -color:0,0,255 -thinkness:3", {}, [](Session&) {},
      [](Session& s) { EXPECT_EQ(s.d().m_crPenColor, kBlue); }, IDCANCEL));

  // Cursor files. The pointer is chosen again at every move over the overlay.
  const Step pointAndEnd = [](Session& s) {
    s.sim.MouseMove({50, 50});
    s.sim.KeyTap('X');
  };
  const Step arrowShown = [](Session& s) {
    EXPECT_EQ(s.sim.cursors().Current(), s.sim.cursors().Arrow());
  };
  add(Row("cursor file that does not exist", "the standard arrow", "-cursor:C:\\nowhere\\pen.cur",
          {}, pointAndEnd, arrowShown));
  add(Row("empty cursor file", "the standard arrow", "-cursor:" + TempFile("qv_empty.cur", ""), {},
          pointAndEnd, arrowShown));
  add(Row("cursor file that is not a cursor", "the standard arrow",
          "-cursor:" + TempFile("qv_text.cur", "GIF89a, or so it says\n"), {}, pointAndEnd,
          arrowShown));
  // The control for the rows above: it proves that a file can be accepted, so the arrow in those
  // rows comes from their bad files. The length is given explicitly because the bytes contain
  // zeros, at which a plain literal would be cut.
  add(Row("a real cursor file (control)", "that cursor",
          "-cursor:" + TempFile("qv_real.cur", std::string("\0\0\2\0\1\0", 6)), {}, pointAndEnd,
          [](Session& s) {
            const sim::SimCursor* shown = s.sim.cursors().Cursor(s.sim.cursors().Current());
            // Guards the dereference below. A failed ASSERT returns from this lambda only, so the
            // test still goes on to its count of live objects.
            ASSERT_NE(shown, nullptr);
            EXPECT_FALSE(shown->shared);
          }));

  // Drawing under stress.
  add(Row(
      "pen creation refused", "the drag is recorded, nothing is drawn, no message", "",
      [](Session& s) { s.sim.FailAlways(SimCall::CreatePen); },
      [](Session& s) {
        Drag(s, {{10, 10}, {40, 10}, {40, 40}});
        s.sim.KeyTap('X');
      },
      [](Session& s) {
        // The stroke's points do not depend on the pen: the press and both moves are recorded
        // although no line could be drawn.
        EXPECT_EQ(s.Last().m_points.size(), 3u);
        EXPECT_EQ(s.sim.ScreenPixel(20, 10), sim::SimGdi::TestPattern(20, 10));
      }));
  // Each move is a message of its own, so the limit on messages is raised to four million; the
  // test fails if the loop is abandoned before the row ends.
  add(Row(
      "a million points in one stroke", "every point kept, in order", "",
      [](Session& s) { s.sim.windows().SetMessageLimit(4000000); },
      [](Session& s) {
        s.sim.MouseDown({0, 0});
        // In batches, each of which forgets the call log of the last one.
        for (int batch = 0; batch < 100; ++batch) {
          s.sim.Then([&s, batch] {
            s.sim.ClearLog();
            s.sim.gdi().ClearDrawCalls();
            for (int i = 0; i < 10000; ++i) {
              // Runs from 1 to 1,000,000 over the batches. The press is point 0, so n is also the
              // index of its point in the stroke, 1,000,001 points in all. Point 500,000 is {0,
              // 1}: 500000 / 32 = 15625, and 15625 % 24 = 1.
              const int n = batch * 10000 + i + 1;
              s.sim.MouseMove({n % 32, (n / 32) % 24});
            }
          });
        }
        // Queued behind the batches, so the button is let go only after the last move.
        s.sim.Then([&s] {
          s.sim.windows().MouseUp();
          s.sim.KeyTap('X');
        });
      },
      [](Session& s) {
        ASSERT_EQ(s.d().Marks().size(), 1u);
        const std::vector<Point>& points = s.Last().m_points;
        ASSERT_EQ(points.size(), 1000001u);
        EXPECT_EQ(points[500000], (Point{500000 % 32, (500000 / 32) % 24}));
        EXPECT_EQ(points.back(), (Point{1000000 % 32, (1000000 / 32) % 24}));
      },
      IDOK, {}, 32, 24));
  add(Row(
      "ten thousand strokes", "every stroke kept; a repaint shows them all, drawing none again", "",
      [](Session& s) { s.sim.windows().SetMessageLimit(1000000); },
      [](Session& s) {
        // The strokes share 24 rows, so each row is drawn over more than 400 times and every row
        // of the desktop ends up red from x = 0.
        for (int i = 0; i < 10000; ++i) {
          const int y = i % 24;
          Drag(s, {{0, y}, {8, y}, {16, y}});
        }
        // Clears the log and causes the repaint in one step; the next step looks at the result
        // once the repaint has been handled. A LineTo in the log by then could only come from
        // drawing strokes again.
        s.sim.Then([&s] {
          s.sim.ClearLog();
          s.sim.windows().FocusOtherProgram();  // the lost focus repaints the desktop
        });
        s.sim.Then([&s] {
          // The annotated screen holds them: one copy of it, however many strokes.
          EXPECT_EQ(s.sim.CallCount(SimCall::LineTo), 0);
          for (int y = 0; y < 24; ++y) {
            for (int x : {0, 8, 15}) ASSERT_EQ(s.sim.ScreenPixel(x, y), Rgb(255, 0, 0)) << x << "," << y;
            // A line leaves out its end point, so a stroke to x = 16 paints 0 to 15 and the
            // desktop still shows at 16.
            ASSERT_EQ(s.sim.ScreenPixel(16, y), sim::SimGdi::TestPattern(16, y)) << y;
          }
          // The focus went to the other program above, and the dialog must have it back for the X
          // key to reach it.
          s.sim.windows().FocusWindow(s.d().GetSafeHwnd());
          s.sim.KeyTap('X');
        });
      },
      [](Session& s) {
        ASSERT_EQ(s.d().Marks().size(), 10000u);
        for (const CMark& stroke : s.d().Marks().Each()) ASSERT_EQ(stroke.m_points.size(), 3u);
      },
      IDOK, {}, 32, 24));
  add(Row(
      "key taps between press and release",
      "later segments in the new pen; the stroke keeps "
      "the pen it began with",
      "", {},
      [](Session& s) {
        s.sim.MouseDown({10, 10});
        s.sim.MouseMove({30, 10});
        s.sim.KeyTap('B');
        s.sim.KeyTap('W');
        s.sim.MouseMove({30, 40});
        s.sim.windows().MouseUp();
        // The checks wait in a step of their own, so that the queued moves and keys have been
        // handled before pixels are read.
        s.sim.Then([&s] {
          EXPECT_EQ(s.sim.ScreenPixel(20, 10), kRed);
          EXPECT_EQ(s.sim.ScreenPixel(30, 25), kBlue);
          s.sim.KeyTap('X');
        });
      },
      [](Session& s) {
        EXPECT_EQ(s.Last().Color(), kRed);
        EXPECT_EQ(s.Last().Width(), 1);
        EXPECT_EQ(s.Last().m_points.size(), 3u);
        // 1 plus the four steps of one W tap.
        EXPECT_EQ(s.d().m_nPenWidth, 5);
      }));
  add(Row(
      "the wipe key in the middle of a drag",
      "the rest of that drag is not recorded; the next "
      "press makes a new stroke",
      "", {},
      [](Session& s) {
        s.sim.MouseDown({10, 10});
        s.sim.MouseMove({30, 10});
        // The wipe also drops the stroke in progress. The moves that follow have no stroke to
        // join, although the button is still down.
        s.sim.KeyTap('C');
        s.sim.MouseMove({30, 40});
        s.sim.MouseMove({60, 40});
        s.sim.windows().MouseUp();
        Drag(s, {{70, 70}, {90, 70}});
        s.sim.KeyTap('X');
      },
      [](Session& s) {
        ASSERT_EQ(s.d().Marks().size(), 1u);
        EXPECT_EQ(s.Last().m_points, (std::vector<Point>{{70, 70}, {90, 70}}));
        // This pixel lies on the move from (30, 40) to (60, 40), made after the wipe, so red here
        // would mean that the rest of the drag was still drawn.
        EXPECT_NE(s.sim.ScreenPixel(45, 40), kRed);
      }));
  add(Row(
      "a close request in the middle of a drag", "the strokes go, the hook goes, the dialog ends",
      "", {},
      [](Session& s) {
        s.sim.MouseDown({10, 10});
        s.sim.MouseMove({30, 10});
        s.sim.Then([&s] {
          // Posted ahead of the last move, so that move is queued behind the close request and
          // must not bring a stroke back.
          s.sim.windows().PostMessage(s.d().GetSafeHwnd(), WM_CLOSE, 0, 0);
          s.sim.MouseMove({30, 40});
        });
      },
      [](Session& s) {
        EXPECT_TRUE(s.d().Marks().empty());
        EXPECT_EQ(s.d().Marks().Current(), nullptr);
        EXPECT_FALSE(s.sim.hook().Library().IsInstalled());
      },
      IDCANCEL));
  add(Row(
      "Escape, and a key held down a long time",
      "Escape does nothing; each repeat of W widens "
      "by two",
      "", {},
      [](Session& s) {
        s.sim.KeyTap(VK_ESCAPE);
        s.sim.windows().KeyDown('W');
        // The width is 1 to begin with; the press adds 2, the 1,000 repeats add 2,000 and the
        // release adds 2, which makes 2,005.
        s.sim.windows().KeyRepeat('W', 1000);
        s.sim.windows().KeyUp('W');
        s.sim.KeyTap('X');
      },
      [](Session& s) { EXPECT_EQ(s.d().m_nPenWidth, 1 + 2 + 2 * 1000 + 2); }));

  // The clipboard and the system around the program.
  add(Row(
      "another program holds the clipboard the whole time",
      "nothing shows, no message; keys "
      "still work",
      "",
      [](Session& s) {
        s.sim.clipboard().OtherProgramCopiesBitmap(30, 20, Rgb(1, 2, 3));
        s.sim.clipboard().HoldOpen();
      },
      [](Session& s) { TapAndEnd(s, 'W'); },
      [](Session& s) {
        EXPECT_FALSE(s.Started());
        EXPECT_EQ(s.d().m_nPenWidth, 5);
      }));
  add(Row(
      "another program held the clipboard during the capture only",
      "its older picture, at its "
      "size",
      "",
      [](Session& s) {
        s.sim.clipboard().OtherProgramCopiesBitmap(30, 20, Rgb(1, 2, 3));
        // Refuses the capture's attempt to open the clipboard. The later open, for reading,
        // succeeds and finds the 30 by 20 picture that is still there.
        s.sim.Fail(SimCall::OpenClipboard);
      },
      [](Session& s) {
        // The window takes the size of the picture, not that of the 160 by 120 desktop.
        EXPECT_EQ(s.sim.windows().Window(s.d().GetSafeHwnd())->rect, (Rect{0, 0, 30, 20}));
        EXPECT_EQ(s.sim.ScreenPixel(15, 10), Rgb(1, 2, 3));
        s.sim.KeyTap('X');
      },
      [](Session& s) { EXPECT_TRUE(s.Started()); }));
  add(Row(
      "only text on a clipboard held open", "nothing shows, no message; keys still work", "",
      [](Session& s) {
        s.sim.clipboard().OtherProgramCopiesText();
        s.sim.clipboard().HoldOpen();
      },
      [](Session& s) { TapAndEnd(s, 'W'); },
      [](Session& s) {
        EXPECT_FALSE(s.Started());
        // The other program's text must survive, since the capture could not open the clipboard to
        // replace it.
        EXPECT_TRUE(s.sim.clipboard().HasText());
        EXPECT_EQ(s.d().m_nPenWidth, 5);
      }));
  add(Row(
      "an empty clipboard held open", "nothing shows, no message", "",
      [](Session& s) { s.sim.clipboard().HoldOpen(); },
      [](Session& s) {
        // Without a started overlay a drag must leave no stroke behind.
        Drag(s, {{10, 10}, {40, 10}});
        s.sim.KeyTap('X');
      },
      [](Session& s) {
        EXPECT_FALSE(s.Started());
        EXPECT_TRUE(s.d().Marks().empty());
      }));
  // This row and the next two refuse one step each on the way from the clipboard to the overlay:
  // getting the bitmap, attaching it, and asking for its description. Each has a message of its
  // own, and X still ends the dialog with IDOK.
  add(Row(
      "the clipboard gives no bitmap", "one message; keys still work", "",
      [](Session& s) { s.sim.Fail(SimCall::GetClipboardBitmap); },
      [](Session& s) { s.sim.KeyTap('X'); }, [](Session& s) { EXPECT_FALSE(s.Started()); }, IDOK,
      {"Failed: Read data from clipboard."}));
  add(Row(
      "the clipboard's bitmap cannot be taken", "one message", "",
      [](Session& s) { s.sim.Fail(SimCall::AttachBitmap); }, [](Session& s) { s.sim.KeyTap('X'); },
      [](Session& s) { EXPECT_FALSE(s.Started()); }, IDOK, {"Failed: Attach Clipboard image."}));
  add(Row(
      "the clipboard's bitmap cannot be described", "one message", "",
      [](Session& s) { s.sim.Fail(SimCall::GetBitmapInfo); }, [](Session& s) { s.sim.KeyTap('X'); },
      [](Session& s) { EXPECT_FALSE(s.Started()); }, IDOK, {"Failed: GetBitmap"}));
  // A failed capture shows no message. The program goes on to whatever is on the clipboard, which
  // is empty on a new desktop.
  add(Row(
      "the capture cannot make its bitmap",
      "whatever the clipboard held: here nothing, so "
      "nothing shows",
      "", [](Session& s) { s.sim.Fail(SimCall::CreateCompatibleBitmap); },
      [](Session& s) { s.sim.KeyTap('X'); }, [](Session& s) { EXPECT_FALSE(s.Started()); }));
  add(Row(
      "the keyboard hook is refused", "one message, exit status 1, nothing else", "-color:0,0,255",
      [](Session& s) { s.sim.Fail(SimCall::SetWindowsHookEx); }, [](Session&) {},
      [](Session& s) {
        EXPECT_EQ(s.sim.ExitStatus(), 1);
        EXPECT_FALSE(s.Started());
        // The command line asks for blue, so a pen that is still red shows that startup stopped
        // before the switches were applied.
        EXPECT_EQ(s.d().m_crPenColor, kRed);
      },
      IDCANCEL, {"Failed: Hook keyboard event"}));
  return rows;
}

TEST(BadInput, EachGetsAClearBehaviourNothingLostAndNoObjectLeftAlive) {
  for (const BadInput& row : Table()) {
    SCOPED_TRACE(std::string(row.input) + " -> " + row.gets);
    Session s(row.width, row.height);
    if (row.arrange) row.arrange(s);
    // Queued before DoModal, because that call returns only when the dialog has ended. The loop
    // runs the step once its queue is empty, after the dialog has started.
    s.sim.Then([&] { row.use(s); });
    s.app.m_lpCmdLine = row.commandLine;
    const LRESULT result = s.d().DoModal();

    EXPECT_FALSE(s.sim.windows().LoopAbandoned()) << "the row never ended the program";
    // A row that ends the simulated process is judged by its message boxes and its own check
    // instead.
    if (!s.sim.ProcessEnded()) {
      EXPECT_EQ(result, row.result);
    }
    std::vector<std::string> boxes;
    for (const auto& box : s.sim.MessageBoxes()) boxes.push_back(box.text);
    EXPECT_EQ(boxes, row.boxes);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(s.sim.Misuses().empty()) << s.sim.Misuses().front();
    row.check(s);

    // Must come after check, which reads the dialog, and before the counts, because the dialog
    // holds window-system objects until it is destroyed.
    s.EndDialogObject();
    EXPECT_EQ(s.sim.gdi().LivePens(), 0);
    EXPECT_EQ(s.sim.gdi().LiveDcs(), 0);
    EXPECT_EQ(s.sim.gdi().LiveBitmaps(), 0);
    EXPECT_EQ(s.sim.cursors().LiveCursors(), 0);
  }
}

// The sim's side of the long run under Wine: the live objects of the program before and after
// strokes, wipes and repaints, printed as figures.
TEST(BadInput, LongRun_LeavesTheLiveObjectCountsWhereTheyWere) {
  Session s(64, 48);
  struct Counts {
    int pens, dcs, bitmaps, cursors;
    bool operator==(const Counts&) const = default;
  };
  // Beside the picture, the bitmap of the annotated screen lives from the first stroke's end to
  // the window's end: it is not counted while the dialog runs.
  auto counts = [&s] {
    // Counts as 1 while the dialog keeps that bitmap and 0 otherwise. The null test comes first
    // because counts() is called again after the dialog has been destroyed, when nothing may be
    // subtracted.
    const int screen = s.dlg != nullptr && s.d().Marks().KeepsScreenBitmap();
    return Counts{s.sim.gdi().LivePens(), s.sim.gdi().LiveDcs(), s.sim.gdi().LiveBitmaps() - screen,
                  s.sim.cursors().LiveCursors()};
  };
  auto print = [](const char* when, const Counts& c) {
    std::printf("live objects %s: %d pens, %d device contexts, %d bitmaps, %d cursors\n", when,
                c.pens, c.dcs, c.bitmaps, c.cursors);
  };
  Counts before{}, after{};
  // Makes the name known to the simulated cursors, so the switch below loads a cursor without a
  // file on disk.
  s.sim.cursors().RegisterCursorFile("pen.cur");
  s.app.m_lpCmdLine = "-cursor:pen.cur -pentype:3";
  s.sim.Then([&] {
    // Taken inside the loop, once the dialog is up, so that what it holds while running appears in
    // both figures and cancels out.
    before = counts();
    for (int round = 0; round < 200; ++round) {
      // The round number is captured by value: the step runs later, when the loop variable has
      // moved on or is gone.
      s.sim.Then([&s, round] {
        // Back from the other program that took the focus in an earlier round, as a click would.
        if (s.sim.windows().Focus() != s.d().GetSafeHwnd()) {
          s.sim.windows().FocusWindow(s.d().GetSafeHwnd());
        }
        for (int i = 0; i < 10; ++i) {
          const int y = (round + i) % 48;
          Drag(s, {{0, y}, {20, (y + 7) % 48}, {63, y}});
        }
        // Goes through four colours, then wider and narrower, so that the pen changes from one
        // round to the next.
        s.sim.KeyTap("RGBYWQ"[round % 6]);
        // True in rounds 9, 19 and so on up to 199, which makes 20 wipes. The line below picks 4,
        // 14 and so on up to 194, for 20 repaints.
        if (round % 10 == 9) s.sim.KeyTap('C');
        if (round % 10 == 4) s.sim.windows().FocusOtherProgram();  // the desktop repaints
        s.sim.ClearLog();
      });
    }
    // Queued after the 200 rounds, so the second count is taken when the last of them is done and
    // the dialog is still running.
    s.sim.Then([&] {
      after = counts();
      s.sim.windows().FocusWindow(s.d().GetSafeHwnd());
      s.sim.KeyTap('X');
    });
  });
  EXPECT_EQ(s.d().DoModal(), IDOK);
  print("after the start", before);
  print("after 2,000 strokes, 20 wipes and 20 repaints", after);
  EXPECT_EQ(after, before);
  s.EndDialogObject();
  print("after the end", counts());
  // With the dialog destroyed nothing is excused any longer: even the bitmap of the annotated
  // screen must be gone.
  EXPECT_EQ(counts(), (Counts{0, 0, 0, 0}));
}

}  // namespace
}  // namespace qv
