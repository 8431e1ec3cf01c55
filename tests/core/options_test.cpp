// Applying the command line to the overlay, and the keystroke path from the hook to the commands.
#include "tests/core/SimFixture.h"

namespace qv {
namespace {

using sim::SimCall;

// The defaults describe the dialog after an empty command line, so a row states just what its
// switches change. The starts field is compared with the number of GetWindowDC calls, and closed
// marks a line that ends the dialog by itself.
struct Expect {
  int width = 1;
  COLORREF color = kRed;
  int style = PS_SOLID;
  std::string cursor;
  KeyBindings keys{'C', 'Q', 'W', 'R', 'G', 'B', 'Y', 'X'};
  int starts = 1;
  bool closed = false;
};

// The braces are filled by position, so this order must match the one in Expect: clear, narrower,
// wider, red, green, blue, yellow, exit. Swapping two entries in one place alone would compare the
// wrong keys.
KeyBindings Keys(const COverlayDlg& d) {
  return {d.m_chClearKey, d.m_chNarrowerKey, d.m_chWiderKey, d.m_chRedKey,
          d.m_chGreenKey, d.m_chBlueKey,     d.m_chYellowKey, d.m_chExitKey};
}

TEST_F(SimFixture, ApplyCommandLine_SetsTheDialogsStateInItsFixedOrder) {
  const auto with = [](auto change) {
    Expect e;
    change(e);
    return e;
  };
  // Colour parts keep their low byte, so 300,-1,256 becomes 44,255,0; a lone number sets blue, and
  // two numbers give black. With a repeated switch the first one counts. The -thinkness spelling
  // beats -thickness in either order, even without a value, which gives 0. Pen types run one above
  // the Windows style, so 2 is PS_DASH (1) and 7 is PS_INSIDEFRAME (6); 0, 8 and -1 leave the pen
  // solid.
  struct Row {
    const char* line;
    Expect expect;
  } rows[] = {
      {"", {}},
      {"-color:0,0,255 -thinkness:3 -Pclear:E", with([](Expect& e) {
         e.color = kBlue;
         e.width = 3;
         e.keys.clear = 'E';
       })},
      {"-color 255,0,0", with([](Expect& e) { e.color = 0; })},
      {"-color:0,255", with([](Expect& e) { e.color = 0; })},
      {"-color:255", with([](Expect& e) { e.color = kBlue; })},
      {"-color:300,-1,256", with([](Expect& e) { e.color = Rgb(44, 255, 0); })},
      {"-color:255,0,0 -color:0,255,0", with([](Expect& e) { e.color = kRed; })},
      {"-COLOR:0,255,0", with([](Expect& e) { e.color = kGreen; })},
      {"-thinkness:0", with([](Expect& e) { e.width = 0; })},
      {"-thinkness:-3", with([](Expect& e) { e.width = -3; })},
      {"-thinkness:12px", with([](Expect& e) { e.width = 12; })},
      {"-thinkness:abc", with([](Expect& e) { e.width = 0; })},
      {"-thinkness", with([](Expect& e) { e.width = 0; })},
      {"-thinkness:99999999999", with([](Expect& e) { e.width = 2147483647; })},
      {"-thickness:9", with([](Expect& e) { e.width = 9; })},
      {"-THICKNESS:5", with([](Expect& e) { e.width = 5; })},
      {"-thinkness:3 -thickness:9", with([](Expect& e) { e.width = 3; })},
      {"-thickness:9 -thinkness:3", with([](Expect& e) { e.width = 3; })},
      {"-thickness:9 -thinkness", with([](Expect& e) { e.width = 0; })},
      {"-pentype:0", {}},
      {"-pentype:8", {}},
      {"-pentype:-1", {}},
      {"-pentype:2", with([](Expect& e) { e.style = PS_DASH; })},
      {"-pentype:7", with([](Expect& e) { e.style = PS_INSIDEFRAME; })},
      {"-pentype:6", with([](Expect& e) { e.style = PS_NULL; })},
      {"-cursor:\"C:\\My Files\\pen.cur\"", with([](Expect& e) { e.cursor = "C:\\My Files\\pen.cur"; })},
      {"-cursor:", {}},
      {"-start", with([](Expect& e) { e.starts = 2; })},
      {"-Pred:r", with([](Expect& e) { e.keys.red = 'r'; })},
      {"-Pred:Rx -PGREEN:5 -pblue:\" \"", with([](Expect& e) {
         // Switch names ignore case, but a key keeps the case it was typed in. Just the first
         // character counts, so Rx binds R, and quotes allow a space as the key.
         e.keys.red = 'R';
         e.keys.green = '5';
         e.keys.blue = ' ';
       })},
      {"-Pred -Pexit:", with([](Expect& e) {
         // A key switch without a character does not keep the default; it sets the binding to 0,
         // with or without the colon.
         e.keys.red = 0;
         e.keys.exit = 0;
       })},
      {"-Pincrw:\xe9 -Pdecrq:a -Pyellow:` -Pexit:q",
       with([](Expect& e) {
         // As a signed char, 0xE9 is -23, so the cast makes the expected value the sign-extended
         // one.
         e.keys.wider = static_cast<signed char>(0xE9);
         e.keys.narrower = 'a';
         e.keys.yellow = '`';
         e.keys.exit = 'q';
       })},
      {"-exit -Pred:g -thinkness:4", with([](Expect& e) {
         // The exit switch does not stop the rest of the line from being applied: the key and the
         // width still change.
         e.closed = true;
         e.keys.red = 'g';
         e.width = 4;
       })},
      {"/unknown:1 -other", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    sim::SimDesktop desk;
    RegisterKeyDownMessage();
    COverlayApp rowApp;
    CFrameWnd frame;
    frame.Create(WS_OVERLAPPEDWINDOW);
    COverlayDlg dlg(&frame);
    rowApp.m_pMainWnd = &dlg;
    rowApp.m_lpCmdLine = row.line;
    // It stays at -1 if the step never runs, which no expected count can match. The count is taken
    // before Enter, so that it covers the starts made up to then.
    int startsBeforeEnd = -1;
    desk.Then([&] {
      startsBeforeEnd = desk.CallCount(SimCall::GetWindowDC);
      desk.KeyTap(VK_RETURN);  // the exit key may be rebound
    });
    const LRESULT result = dlg.DoModal();

    const Expect& e = row.expect;
    EXPECT_EQ(dlg.m_nPenWidth, e.width);
    EXPECT_EQ(dlg.m_crPenColor, e.color);
    EXPECT_EQ(dlg.m_nPenStyle, e.style);
    EXPECT_EQ(dlg.m_strCursorFile, e.cursor);
    const KeyBindings k = Keys(dlg);
    // The two sets are compared as raw bytes, which covers all the bindings at once and makes a
    // failure print both.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&k), sizeof k),
              std::string(reinterpret_cast<const char*>(&e.keys), sizeof e.keys));
    if (e.closed) {
      // The close ran inside the send; the dialog ended as soon as its loop handled the Cancel.
      EXPECT_EQ(result, IDCANCEL);
      EXPECT_EQ(desk.CallCount(SimCall::UnInstallKBHook), 1);
      EXPECT_EQ(desk.CallCount(SimCall::GetWindowDC), 1);  // the final start still ran
    } else {
      EXPECT_EQ(result, IDOK);
      EXPECT_EQ(startsBeforeEnd, e.starts);
      EXPECT_TRUE(dlg.m_bOverlayActive);
    }
    EXPECT_TRUE(desk.MessageBoxes().empty());
  }
}

TEST_F(DialogFixture, StartSwitch_FirstStartUsesTheArrowEvenWithACursorFile) {
  sim.cursors().RegisterCursorFile("pen.cur");
  sim.Then([&] { sim.KeyTap('X'); });
  Run("-start -cursor:pen.cur");
  // The start the switch asks for comes before the cursor switch is applied; the final one after.
  const std::vector<CursorHandle>& set = sim.cursors().SetCursorCalls();
  // With two or more calls, front and back are different calls, so the arrow and the file cursor
  // are each checked on their own start.
  ASSERT_GE(set.size(), 2u);
  EXPECT_EQ(set.front(), sim.cursors().Arrow());
  ASSERT_NE(sim.cursors().Cursor(set.back()), nullptr);
  EXPECT_EQ(sim.cursors().Cursor(set.back())->file, "pen.cur");
}

TEST_F(DialogFixture, ClearSwitch_OnlyAsksForARepaint) {
  sim.Then([&] { sim.KeyTap('X'); });
  Run("-clear");
  ASSERT_FALSE(windows().Redraws().empty());
  EXPECT_EQ(windows().Redraws().front().flags, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// The whole keystroke path: the key is retrieved, the hook library posts the key message, the
// loop hands it to the overlay.
TEST_F(SimFixture, Keystrokes_ReachTheCommandsAsOftenAsTheHookPostsThem) {
  // A tap normally runs its command twice, on press and release, so W goes from 1 to 5, but the
  // digit 5 adds only 2. Virtual key codes explain the keypad and F3 rows: 0x63 is keypad 3 and
  // equals 'c', 0x72 is F3 and equals 'r'. A binding of 0xE9 is held as -23 and the tapped key is
  // 233, so the width stays 1.
  struct Row {
    const char* name;
    const char* line;
    std::vector<UINT> taps;
    int width;
    COLORREF color;
    int clears;  // redraw requests from clearing, beyond the start's own
  } rows[] = {
      {"one tap of W widens by 4", "", {'W'}, 5, kRed, 0},
      {"Q from 3 stops at 0", "-thinkness:3", {'Q'}, 0, kRed, 0},
      {"wider on the digit 5 widens by 2", "-Pincrw:5", {'5'}, 3, kRed, 0},
      {"a lower-case binding fires on its keypad key", "-Pclear:c", {'C', 0x63}, 1, kRed, 4},
      {"red bound to F3", "-Pred:r -color:0,255,0", {'R', 0x72}, 1, kRed, 0},
      {"red stays unbound to R then", "-Pred:r -color:0,255,0", {'R'}, 1, kGreen, 0},
      {"colour keys", "", {'G', 'B', 'Y'}, 1, kYellow, 0},
      {"Escape changes nothing", "", {VK_ESCAPE}, 1, kRed, 0},
      {"a binding of 0x80 or more never fires", "-Pincrw:\xe9", {0xE9}, 1, kRed, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::SimDesktop desk;
    RegisterKeyDownMessage();
    COverlayApp rowApp;
    COverlayDlg dlg(nullptr);
    rowApp.m_pMainWnd = &dlg;
    rowApp.m_lpCmdLine = row.line;
    std::size_t redrawsBefore = 0;
    desk.Then([&] {
      // The count is taken inside the step, after the start has made its own requests, so the
      // difference below belongs to the taps.
      redrawsBefore = desk.windows().Redraws().size();
      for (UINT vk : row.taps) desk.KeyTap(vk);
    });
    desk.Then([&] {
      EXPECT_EQ(dlg.m_nPenWidth, row.width);
      EXPECT_EQ(dlg.m_crPenColor, row.color);
      EXPECT_EQ(desk.windows().Redraws().size() - redrawsBefore, static_cast<std::size_t>(row.clears));
      EXPECT_EQ(desk.windows().ModalDialog(), dlg.GetSafeHwnd());
      // No row here rebinds the exit key, so X can end the loop; the table of command lines has to
      // use Enter.
      desk.KeyTap('X');
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
  }
}

// One press, three repeats and one release make five key messages, each widening by 2: 1 + 2 * 5 =
// 11.
TEST_F(DialogFixture, AutoRepeat_RunsTheCommandForEveryRepeat) {
  sim.Then([&] {
    windows().KeyDown('W');
    windows().KeyRepeat('W', 3);
    windows().KeyUp('W');
  });
  sim.Then([&] {
    EXPECT_EQ(dlg.m_nPenWidth, 1 + 2 * 5);
    sim.KeyTap('X');
  });
  Run();
}

TEST_F(DialogFixture, KeysTypedIntoAnotherProgram_NeverReachTheOverlay) {
  sim.Then([&] {
    windows().FocusOtherProgram();
    sim.KeyTap('W');
  });
  sim.Then([&] {
    EXPECT_EQ(dlg.m_nPenWidth, 1);
    // Focus has to return to the overlay before X is tapped; otherwise the exit key would go to
    // the other program too and the dialog would not end.
    windows().FocusWindow(dlg.GetSafeHwnd());
    sim.KeyTap('X');
  });
  Run();
}

}  // namespace
}  // namespace qv
