// Text marks: their box in the in-memory desktop's stand-in font, what they draw and where, the
// eraser's test, their SVG, and typing on the overlay: text mode, every key typing its
// character (the command keys too), Enter, Backspace, Escape, a click elsewhere, Control with
// W and Q, and the text as one step of undo whose record holds the pixels it changed.
#include <string>

#include "marks/SvgWriter.h"
#include "marks/TextMark.h"
#include "tests/core/SimFixture.h"

namespace qv {
namespace {

using Screen = std::vector<COLORREF>;
constexpr COLORREF kWhite = Rgb(255, 255, 255);

std::unique_ptr<CTextMark> Text(Point at, const std::u32string& typed, int width = 1, COLORREF color = kBlue) {
  auto text = std::make_unique<CTextMark>(CMarkPen{width, PS_SOLID, color}, "DejaVu Sans");
  text->m_points.push_back(at);
  for (char32_t c : typed) {
    if (c == U'\n') {
      text->NewLine();
    } else {
      text->Type(c);
    }
  }
  return text;
}

class TextMarkTest : public SimFixture {
 protected:
  static constexpr int kSide = 160;
  TextMarkTest() {
    screenDC = gdi().GetWindowDC(windows().Desktop());
    dc = gdi().CreateCompatibleDC(screenDC);
    bitmap = gdi().CreateCompatibleBitmap(screenDC, kSide, kSide);
    old = gdi().SelectBitmap(dc, bitmap);
    gdi().Fill(dc, {0, 0, kSide, kSide}, kWhite);
  }
  ~TextMarkTest() override {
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
};

TEST_F(TextMarkTest, TheBoxIsEveryLinesAdvanceAndTheLinesHeight_AndNothingIsDrawnOutsideTheBounds) {
  // The stand-in font: an advance of 3/5 of the em, an ascent of 4/5, the rest the descent.
  struct Row {
    const char* name;
    std::u32string typed;
    int width;
    Rect box;
  };
  const Row rows[] = {
      {"two characters at width 1 (em 16)", U"ab", 1, {10, 20, 30, 36}},
      {"the widest of two lines", U"abc\nd", 1, {10, 20, 40, 52}},
      {"width 5 (em 24)", U"ab", 5, {10, 20, 38, 44}},
      {"an empty last line still counts", U"a\n", 1, {10, 20, 20, 52}},
      {"non-ASCII characters are one advance each", U"\u00e9\U0001F600", 1, {10, 20, 30, 36}},
      {"width 0 and below keep a legible size (em 14)", U"a", -3, {10, 20, 18, 34}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gdi().Fill(dc, {0, 0, kSide, kSide}, kWhite);
    auto textp = Text({10, 20}, row.typed, row.width, kRed);
    CTextMark& text = *textp;
    text.Measure(gdi(), dc);
    EXPECT_EQ(text.Box(), row.box);
    EXPECT_TRUE(text.Draw(gdi(), dc));
    const Rect bounds = text.Bounds();
    int inked = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        if (Pixel(x, y) == kWhite) continue;
        ++inked;
        EXPECT_TRUE(x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom) << x << "," << y;
        EXPECT_EQ(Pixel(x, y), kRed);
      }
    }
    EXPECT_GT(inked, 20);
    // The first glyph's middle is ink: the text lies where the click was, in the pen colour.
    EXPECT_EQ(Pixel(row.box.left + 3, row.box.top + text.Ascent() - 2), kRed);
    // Bands, which undo records cover, take in the whole box.
    int banded = 0;
    for (const Rect& band : text.Bands(Rect{0, 0, kSide, kSide}, 8)) {
      EXPECT_LE(band.left, bounds.left);
      EXPECT_GE(band.right, bounds.right);
      banded += band.bottom - band.top;
    }
    EXPECT_GE(banded, bounds.bottom - bounds.top);
  }
}

TEST_F(TextMarkTest, TheCaretShowsOnlyWhileTyping_AndAMeasureThatFailsStillGivesABox) {
  auto textp = Text({10, 20}, U"ab");
  CTextMark& text = *textp;
  text.Measure(gdi(), dc);
  const int caretX = text.Box().right + 1;
  text.Draw(gdi(), dc);
  EXPECT_EQ(Pixel(caretX, 28), kWhite);
  text.SetEditing(true);
  text.Draw(gdi(), dc);
  EXPECT_EQ(Pixel(caretX, 28), kBlue);

  sim.Fail(sim::SimCall::MeasureFontText);
  text.Measure(gdi(), dc);
  const Rect box = text.Box();
  EXPECT_EQ(box.left, 10);
  EXPECT_GE(box.right - box.left, 16);
  EXPECT_GE(box.bottom - box.top, 16);
}

TEST(TextMark, TypingRefusesWhatIsNoText_AndBackspaceTakesCharactersThenLineBreaks) {
  auto textp = Text({0, 0}, U"");
  CTextMark& text = *textp;
  EXPECT_TRUE(text.Empty());
  for (char32_t refused : {U'\b', U'\r', U'\t', char32_t{0x7F}, char32_t{0x85}, char32_t{0xD800}, char32_t{0xFFFE},
                           char32_t{0xFDD0}, char32_t{0x110000}}) {
    EXPECT_FALSE(text.Type(refused)) << static_cast<unsigned>(refused);
  }
  EXPECT_TRUE(text.Empty());
  EXPECT_FALSE(text.Backspace());
  for (char32_t c : U"a\u00e9") {
    if (c != 0) {
      EXPECT_TRUE(text.Type(c));
    }
  }
  text.NewLine();
  text.Type(U'\U0001F600');
  EXPECT_EQ(text.LineUtf8(0), "a\xc3\xa9");
  EXPECT_EQ(text.LineUtf8(1), "\xf0\x9f\x98\x80");
  EXPECT_TRUE(text.Backspace());  // the emoji, whole
  EXPECT_EQ(text.Lines().size(), 2u);
  EXPECT_TRUE(text.Backspace());  // the line break
  EXPECT_EQ(text.Lines().size(), 1u);
  EXPECT_TRUE(text.Backspace());
  EXPECT_EQ(text.LineUtf8(0), "a");
}

TEST_F(TextMarkTest, TheEraserTouchesTheWholeBoxAndNothingBeyondItsReach) {
  auto textp = Text({10, 20}, U"abc\nd");
  CTextMark& text = *textp;
  text.Measure(gdi(), dc);  // {10, 20, 40, 52}
  struct Row {
    Point at;
    bool touches;
  };
  const Row rows[] = {{{25, 36}, true},  {{10, 20}, true},  {{39, 51}, true},  {{6, 30}, true},
                      {{44, 30}, true},  {{25, 56}, true},  {{4, 30}, false},  {{46, 30}, false},
                      {{25, 14}, false}, {{25, 58}, false}};
  for (const Row& row : rows) {
    EXPECT_EQ(text.Touches(row.at, 5), row.touches) << row.at.x << "," << row.at.y;
  }
  auto emptyp = Text({10, 20}, U"");
  CTextMark& empty = *emptyp;
  empty.Measure(gdi(), dc);
  EXPECT_FALSE(empty.Touches({10, 20}, 5));
}

TEST_F(TextMarkTest, TheSvgIsOneTextWithATspanALineAtItsBaseline_EverythingEscaped) {
  auto textp = Text({10, 20}, U"<a & \"b\">\n\n\u00e9'", 1, kRed);
  CTextMark& text = *textp;
  CTextMark family(CMarkPen{1, PS_SOLID, kBlue}, "Odd \"Sans\" & <Co>");
  family.m_points.push_back({0, 0});
  family.Type(U'x');
  auto emptyp = Text({10, 20}, U"");
  CTextMark& empty = *emptyp;
  for (CTextMark* mark : {&text, &family, &empty}) mark->Measure(gdi(), dc);
  const std::string svg = WriteSvg(96, 96, {1, 2, 3}, {&text, &family, &empty});
  // Baselines an ascent (13) below each line's top; the empty second line keeps its place, as
  // an empty <tspan>.
  EXPECT_NE(svg.find("<text fill=\"#ff0000\" stroke=\"none\" font-family=\"DejaVu Sans\" font-size=\"16\" "
                     "xml:space=\"preserve\"><tspan x=\"10\" y=\"33\">&lt;a &amp; &quot;b&quot;&gt;</tspan>"
                     "<tspan x=\"10\" y=\"49\"></tspan><tspan x=\"10\" y=\"65\">\xc3\xa9&apos;</tspan></text>"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find("font-family=\"Odd &quot;Sans&quot; &amp; &lt;Co&gt;\""), std::string::npos) << svg;
  std::size_t texts = 0;
  for (std::size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) ++texts;
  EXPECT_EQ(texts, 2u) << "an empty text is no element";
}

// The overlay on a small desktop, typed into as a person types.
class TextTypingTest : public SimFixture {
 protected:
  TextTypingTest() : desk(sim::SimConfig{240, 160}) {
    owner.Create(WS_OVERLAPPEDWINDOW);
    app.m_pMainWnd = &dialog;
  }
  void Click(Point at) {
    desk.MouseDown(at);
    desk.MouseUp(at);
  }
  // A letter key typing its lower-case letter, as TranslateMessage gives it.
  void Type(const std::string& letters) {
    for (char c : letters) {
      const UINT vk = c >= 'a' && c <= 'z' ? static_cast<UINT>(c - 'a' + 'A') : static_cast<UINT>(c);
      desk.KeyTapTyping(vk, std::u16string(1, static_cast<char16_t>(c)));
    }
  }
  void Control(UINT vk, bool shift = false) {
    desk.windows().KeyDown(VK_CONTROL);
    if (shift) desk.windows().KeyDown(VK_SHIFT);
    desk.KeyTap(vk);
    if (shift) desk.windows().KeyUp(VK_SHIFT);
    desk.windows().KeyUp(VK_CONTROL);
  }
  Screen Shot() {
    Screen s;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 240; ++x) s.push_back(desk.ScreenPixel(x, y));
    return s;
  }
  static std::size_t Differences(const Screen& a, const Screen& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
  }
  const CTextMark& LastText() {
    static const CTextMark none(CMarkPen{}, "");
    if (dialog.Marks().empty() || dialog.Marks().back().Kind() != MarkKind::Text) {
      ADD_FAILURE() << "the last mark is no text";
      return none;
    }
    return static_cast<const CTextMark&>(dialog.Marks().back());
  }
  sim::SimDesktop desk;
  CFrameWnd owner;
  COverlayDlg dialog{&owner};
};

TEST_F(TextTypingTest, TheCommandKeysTypeTheirLetters_EnterAndBackspaceEdit_EscapeEndsTheTextAndTextMode) {
  Screen picture, typed;
  desk.Then([&] {
    picture = Shot();
    desk.KeyTap('T');
    Click({40, 40});
    // Every one of the eight command keys, and the eraser's, types: none wipes, ends, resizes
    // or recolours.
    Type("xcwqrgbyeht");
    desk.KeyTap(VK_RETURN);
    desk.KeyTapTyping('2', u"\u00e9");
    desk.KeyTapTyping('3', u"\U0001F600");  // a pair of UTF-16 units, one character
    desk.KeyTapTyping('4', u"!");
    desk.KeyTap(VK_BACK);
  });
  desk.Then([&] {
    EXPECT_TRUE(dialog.Typing());
    EXPECT_EQ(dialog.m_nPenWidth, 1);
    EXPECT_EQ(dialog.m_crPenColor, kRed);
    const CTextMark& text = LastText();
    ASSERT_EQ(text.Lines().size(), 2u);
    EXPECT_EQ(text.LineUtf8(0), "xcwqrgbyeht");
    EXPECT_EQ(text.LineUtf8(1), "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(desk.ScreenPixel(43, 40 + text.Ascent() - 2), kRed);
    desk.KeyTap(VK_ESCAPE);
  });
  desk.Then([&] {
    EXPECT_FALSE(dialog.Typing());
    EXPECT_FALSE(dialog.m_bTextMode);
    EXPECT_EQ(dialog.UndoSteps(), 1u);
    typed = Shot();
    const CTextMark& text = LastText();
    ASSERT_NE(text.Record(), nullptr);
    EXPECT_EQ(text.Record()->Pixels(), Differences(picture, typed));
    // Nothing outside the text's bounds changed, and the caret is gone.
    const Rect b = text.Bounds();
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 240; ++x)
        if (x < b.left || x >= b.right || y < b.top || y >= b.bottom) {
          ASSERT_EQ(typed[y * 240 + x], picture[y * 240 + x]) << x << "," << y;
        }
    const int caretX = text.Box().right + 1, caretY = text.Box().bottom - 4;
    EXPECT_EQ(typed[caretY * 240 + caretX], picture[caretY * 240 + caretX]);
    Control('Z');
  });
  desk.Then([&] {
    EXPECT_EQ(Differences(Shot(), picture), 0u) << "undone";
    Control('Z', /*shift=*/true);
  });
  desk.Then([&] {
    EXPECT_EQ(Differences(Shot(), typed), 0u) << "redone";
    desk.windows().RedrawWindow(dialog.m_hWnd, RDW_INVALIDATE);
  });
  desk.Then([&] {
    EXPECT_EQ(Differences(Shot(), typed), 0u) << "a repaint draws it as typed, without a caret";
    // Text mode is off: a drag draws a stroke again, and X ends the program.
    desk.MouseDown({20, 140});
    desk.MouseMove({200, 140});
    desk.MouseUp({200, 140});
    desk.KeyTap('X');
  });
  dialog.DoModal();
  EXPECT_EQ(dialog.Marks().size(), 2u);
  EXPECT_EQ(dialog.Marks().back().Kind(), MarkKind::Freehand);
}

TEST_F(TextTypingTest, AClickElsewhereEndsTheTextAndPlacesTheNext_AnEmptyTextLeavesNoStep_ControlWAndQSizeIt) {
  Rect before;
  desk.Then([&] {
    desk.KeyTap('T');
    // W before a text is placed: the pen, and so the next text, is wider.
    desk.KeyTap('W');
    Click({20, 20});
    Type("ab");
    Click({25, 25});  // on the text: typing goes on
    Type("c");
  });
  desk.Then([&] {
    EXPECT_EQ(dialog.m_nPenWidth, 5);
    EXPECT_EQ(LastText().LineUtf8(0), "abc");
    EXPECT_EQ(LastText().Pixels(), TextPixels(5));
    before = LastText().Box();
    Control('W');
  });
  desk.Then([&] {
    EXPECT_EQ(dialog.m_nPenWidth, 9) << "one tap, four messages, as W alone";
    EXPECT_EQ(LastText().Pixels(), TextPixels(9));
    EXPECT_GT(LastText().Box().right, before.right);
    Control('Q');
    Click({150, 100});
  });
  desk.Then([&] {
    ASSERT_EQ(dialog.Marks().size(), 2u);
    EXPECT_EQ(dialog.UndoSteps(), 2u) << "the second text, open, is a step already";
    EXPECT_TRUE(dialog.Typing());
    EXPECT_EQ(static_cast<const CTextMark&>(dialog.Marks()[0]).Pixels(), TextPixels(5));
    EXPECT_NE(dialog.Marks()[0].Record(), nullptr);
    // Left empty, the second text is no mark and no step.
    Click({200, 140});
  });
  desk.Then([&] {
    EXPECT_EQ(dialog.Marks().size(), 2u);
    desk.KeyTap(VK_ESCAPE);
  });
  desk.Then([&] {
    EXPECT_EQ(dialog.Marks().size(), 1u);
    EXPECT_EQ(dialog.UndoSteps(), 1u);
    // Enter, with no text typed, ends the program as before.
    desk.KeyTap(VK_RETURN);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST_F(TextTypingTest, ControlKWhileTypingCopiesTheTextWithoutItsCaret_AndTheTextKeyRebindsWithoutChangingTheEight) {
  Screen typed;
  desk.Then([&] {
    dialog.m_markKeys.text = 'E';  // as -Ptext:E does: E no longer turns the eraser on here
    desk.KeyTap('T');
    Click({30, 30});
    Type("t");
  });
  desk.Then([&] {
    EXPECT_FALSE(dialog.Typing()) << "T turns no text mode on once the text key is E";
    desk.KeyTap('E');
    Click({30, 30});
    Type("hi");
    Control('K');
  });
  desk.Then([&] {
    EXPECT_FALSE(dialog.Typing()) << "the copy ended the text";
    typed = Shot();
    const BitmapHandle copy = desk.clipboard().Bitmap();
    ASSERT_NE(copy, nullptr);
    // The screen, but for the note that says the copy was made.
    const Rect note = dialog.NoteRect();
    std::size_t differ = 0, same = 0;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 240; ++x) {
        if (x >= note.left && x < note.right && y >= note.top && y < note.bottom) continue;
        (desk.gdi().BitmapPixel(copy, x, y) == typed[y * 240 + x] ? same : differ) += 1;
      }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(same, 30000u);
    desk.KeyTap(VK_RETURN);
  });
  dialog.DoModal();
  ASSERT_FALSE(dialog.Marks().empty());
  EXPECT_EQ(dialog.Marks().back().Kind(), MarkKind::Text);
}

// The text's font and size from the command line (the settings file takes the same names).
class TextSettingsTest : public DialogFixture {};

TEST_F(TextSettingsTest, TheFontAndTheSizeAtWidthOneComeFromTheirSwitches_TheSizeWithinItsBounds) {
  struct Row {
    const char* commandLine;
    std::string family;
    int pixels;
  };
  const Row rows[] = {
      {"", kDefaultTextFont, 16},
      {"-textfont:\"Odd Face\" -textsize:30 -thinkness:3", "Odd Face", 34},
      {"-textsize:2", kDefaultTextFont, kMinTextSize},
      {"-textsize:100000 -thinkness:0", kDefaultTextFont, kMaxTextSize - 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commandLine);
    sim::SimDesktop desk;
    CFrameWnd owner;
    owner.Create(WS_OVERLAPPEDWINDOW);
    COverlayDlg dialog(&owner);
    app.m_pMainWnd = &dialog;
    app.m_lpCmdLine = row.commandLine;
    desk.Then([&] {
      desk.KeyTap('T');
      desk.MouseDown({50, 50});
      desk.MouseUp({50, 50});
      desk.KeyTapTyping('A', u"a");
      desk.KeyTap(VK_ESCAPE);
    });
    desk.Then([&] { desk.KeyTap(VK_RETURN); });
    dialog.DoModal();
    ASSERT_EQ(dialog.Marks().size(), 1u);
    ASSERT_EQ(dialog.Marks().back().Kind(), MarkKind::Text);
    const auto& text = static_cast<const CTextMark&>(dialog.Marks().back());
    EXPECT_EQ(text.Family(), row.family);
    EXPECT_EQ(text.Pixels(), row.pixels);
  }
}

}  // namespace
}  // namespace qv
