// The decisions that are plain functions of their inputs: the command-line tail, the switch
// parser, numbers and colours from the command line, pen types and the key commands.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "app/CommandLineTail.h"
#include "app/OverlayApp.h"
#include "app/SwitchParser.h"
#include "overlay/KeyCommand.h"

namespace qv {
namespace {

// Runs tables of inputs through the functions that interpret the command line and the keys.
// CommandLineTail cuts off the program name, CSwitchParser turns a tail into a map of names and
// values, AtoiSaturating and ParseColor turn text into numbers and colours, and DecideKeyCommand
// works out what a key press changes. Two tests also install their own lead-byte test, which would
// outlast them, so they set it back to null before checking results.
TEST(CommandLineTail, DropsTheProgramNameAndTheBlanksAfterIt) {
  struct Row {
    const char* line;
    const char* tail;
  } rows[] = {
      {"\"C:\\Program Files\\q\\quorvane.exe\"   -start", "-start"},
      {"quorvane.exe\t-exit", "-exit"},
      {"quorvane.exe", ""},
      {"", ""},
      {"\"C:\\no closing quote -start", ""},
      {"\"q.exe\"-start", "-start"},  // the closing quote ends the name even without a blank
      {"q.exe \x01\x1f -color:1,2,3 ", "-color:1,2,3 "},
      {"q\xe9.exe -a", "-a"},  // bytes above 0x7F belong to the name
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(CommandLineTail(row.line), row.tail);
  }
  // Null gives the same empty tail as an empty line.
  EXPECT_EQ(CommandLineTail(nullptr), "");
}

using Switches = std::map<std::string, std::string>;

// A switch starts at "-" or "/", even inside a word, and its name runs to a colon or a space, so
// "-a-b" is one switch and a tab does not separate two. Only a colon introduces a value, which
// ends at a space or, when quoted, at the closing quote or the end of the text. A switch without a
// name is dropped, and the first of two equal names wins: "-Pred:r -PRED:g" keeps "r" because
// names are lower-cased before they are compared.
TEST(SwitchParser, ParsesTextIntoSwitches) {
  struct Row {
    const char* text;
    Switches expected;
  } rows[] = {
      {"", {}},
      {"no switches here", {}},
      {"-start /exit", {{"start", ""}, {"exit", ""}}},
      {"-Color:0,0,255", {{"color", "0,0,255"}}},
      {"-color:1,2,3 -color:4,5,6", {{"color", "1,2,3"}}},
      {"-Pred:r -PRED:g", {{"pred", "r"}}},
      {"-cursor:C:\\My Files\\pen.cur", {{"cursor", "C:\\My"}}},
      {"-cursor:\"C:\\My Files\\pen.cur\" -start", {{"cursor", "C:\\My Files\\pen.cur"}, {"start", ""}}},
      {"-a:\"x -b", {{"a", "x -b"}}},
      {"-a:\"x\"-b", {{"a", "x"}, {"b", ""}}},
      {"-a:", {{"a", ""}}},
      {"-a: b", {{"a", ""}}},
      {"--start", {{"-start", ""}}},
      {"a/b", {{"b", ""}}},
      {"foo-bar", {{"bar", ""}}},
      {"-a-b", {{"a-b", ""}}},
      {"-start\t-exit", {{"start\t-exit", ""}}},
      {"-", {}},
      {"- x", {}},
      {"-:", {}},
      {"-:v", {}},
      {"-:v -b", {{"b", ""}}},
      {"-thinkness 5", {{"thinkness", ""}}},
      {"-cursor:C:/pens/a-b.cur", {{"cursor", "C:/pens/a-b.cur"}}},
      {"-a:\"\"", {{"a", ""}}},
      {"-a:\"", {{"a", ""}}},
      {"-Value:MiXeD", {{"value", "MiXeD"}}},  // values are never lower-cased
      {"-\xc3\x89t\xc3\xa9:\xc3\xa9", {{"\xc3\x89t\xc3\xa9", "\xc3\xa9"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    CSwitchParser parser(row.text);
    EXPECT_EQ(parser.Switches(), row.expected);
  }
}

// By default both the stored name and the name asked for are folded. With caseSensitive neither
// is, so only the exact spelling matches.
TEST(SwitchParser, LooksNamesUpWithoutCaseUnlessCaseSensitive) {
  CSwitchParser folded("-Color:0,0,255");
  for (const char* name : {"color", "Color", "COLOR"}) EXPECT_TRUE(folded.HasSwitch(name)) << name;
  EXPECT_STREQ(folded.GetSwitchValue("COLOR"), "0,0,255");

  CSwitchParser exact("-Color:0,0,255", /*caseSensitive=*/true);
  EXPECT_TRUE(exact.HasSwitch("Color"));
  EXPECT_FALSE(exact.HasSwitch("color"));
  EXPECT_FALSE(exact.HasSwitch("COLOR"));
}

// Callers can tell a missing switch from one given without a value: the first yields null, the
// second an empty string.
TEST(SwitchParser, AbsentIsNullAndNoValueIsEmpty) {
  CSwitchParser parser("-start");
  EXPECT_EQ(parser.GetSwitchValue("exit"), nullptr);
  // ASSERT ends the test here on null, before the string comparison uses the pointer.
  ASSERT_NE(parser.GetSwitchValue("start"), nullptr);
  EXPECT_STREQ(parser.GetSwitchValue("start"), "");
  EXPECT_FALSE(parser.HasSwitch(nullptr));
}

// Parse drops the switches of the text before it, so "a" is gone after "-b". A null text changes
// neither the switches nor the stored command line.
TEST(SwitchParser, ReparsingReplacesAndNullKeepsTheEarlierText) {
  CSwitchParser parser("-a");
  parser.Parse("-b");
  EXPECT_EQ(parser.Switches(), (Switches{{"b", ""}}));
  parser.Parse(nullptr);
  EXPECT_EQ(parser.Switches(), (Switches{{"b", ""}}));
  EXPECT_EQ(parser.CommandLine(), "-b");
}

TEST(SwitchParser, DoubleByteTrailBytesAreNeverDelimiters) {
  // As in a double-byte code page whose lead bytes are 0x81 to 0x9F: the trail byte 0x2D ("-")
  // and 0x3A (":") belong to their character.
  SetLeadByteTest([](unsigned char c) { return c >= 0x81 && c <= 0x9F; });
  // The 0x81 takes the "-" after it, so no switch starts at "y". In the second word 0x81 takes the
  // first colon, and the name runs on to the next one, giving "na\x81:me". The 0x82 takes the
  // space, so the value is "v\x82 w" and ends at the space before "-Q".
  CSwitchParser parser("x\x81-y -Na\x81:me:v\x82 w -Q");
  SetLeadByteTest(nullptr);
  EXPECT_EQ(parser.Switches(), (Switches{{"na\x81:me", "v\x82 w"}, {"q", ""}}));
}

TEST(SwitchParser, LowerCasingStepsOverDoubleByteCharacters) {
  SetLeadByteTest([](unsigned char c) { return c >= 0x81 && c <= 0x9F; });
  // The literal is split because a hex escape takes every hex digit that follows, and "C" and "D"
  // are hex digits.
  std::string text = "AB\x81" "CD";  // 0x81 0x43 is one character; its "C" must stay
  MakeLower(text);
  SetLeadByteTest(nullptr);
  EXPECT_EQ(text, "ab\x81" "Cd");
}

// Leading blanks and one sign are accepted, and reading stops at the first character that is no
// digit, so "12px" is 12 and "- 7" is 0. One past either end of the int range gives that end:
// 2147483648 becomes INT_MAX.
TEST(AtoiSaturating, ReadsAsAtoiAndSaturatesBeyond32Bits) {
  struct Row {
    const char* text;
    int value;
  } rows[] = {
      {"", 0},           {"abc", 0},           {"12px", 12},         {"  \t-3", -3},
      {"+7", 7},         {"- 7", 0},           {"0", 0},             {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},                 {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},                {"99999999999999999999999999", INT_MAX},
      {"-99999999999999999999999999", INT_MIN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(AtoiSaturating(row.text), row.value);
  }
}

// Each part is read as a number and cut to its low 8 bits, so 300 becomes 44, -1 becomes 255 and
// 256 becomes 0. Blue is the text after the second comma, read up to the next character that is no
// digit, so "3,4" gives 3. With fewer than two commas blue comes from the start of the whole text:
// "255,128" gives red 255, green 0 and blue 255.
TEST(ParseColor, SplitsAtCommasWithTheStringBoundsRules) {
  struct Row {
    const char* text;
    COLORREF color;
  } rows[] = {
      {"255,128,0", Rgb(255, 128, 0)},
      {"0,0,255", Rgb(0, 0, 255)},
      {"255,128", Rgb(255, 0, 255)},  // one comma: blue is read from the whole text
      {"0,255", Rgb(0, 0, 0)},
      {"255", Rgb(0, 0, 255)},
      {"", Rgb(0, 0, 0)},
      {"300,-1,256", Rgb(44, 255, 0)},
      {"1,2,3,4", Rgb(1, 2, 3)},
      {"99999999999,-99999999999,5", Rgb(0xFF, 0x00, 5)},  // saturated, then the low 8 bits
      {",,", Rgb(0, 0, 0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(COverlayApp::ParseColor(row.text), row.color);
  }
}

// The order is clear, narrower, wider, red, green, blue, yellow, exit; the rows below that spell
// out their own bindings rely on it.
constexpr KeyBindings kDefaults{'C', 'Q', 'W', 'R', 'G', 'B', 'Y', 'X'};

// One key may be bound to several commands, and all of them take effect, in a fixed order.
// Narrower comes before wider and acts only above 0, so a shared key takes width 5 to 4 and back
// to 5, but takes 0 to 1. Yellow is applied after red and replaces it, while clear and end are
// separate flags that can both be set.
TEST(KeyCommand, DecidesWidthColourClearAndEnd) {
  struct Row {
    const char* name;
    KeyBindings keys;
    int width;
    COLORREF color;
    // The key code is compared as a number with the signed binding: 0xE9 stored in a signed char
    // is -23, which never equals the code 233.
    WPARAM code;
    KeyCommandResult expected;
  } rows[] = {
      {"wider", kDefaults, 1, kRed, 'W', {2, kRed, false, false}},
      {"narrower", kDefaults, 3, kRed, 'Q', {2, kRed, false, false}},
      {"narrower stops at 0", kDefaults, 0, kRed, 'Q', {0, kRed, false, false}},
      {"narrower leaves a negative width", kDefaults, -3, kRed, 'Q', {-3, kRed, false, false}},
      {"wider raises a negative width", kDefaults, -3, kRed, 'W', {-2, kRed, false, false}},
      {"wider stays at the largest width", kDefaults, INT_MAX, kRed, 'W',
       {INT_MAX, kRed, false, false}},
      {"green", kDefaults, 1, kRed, 'G', {1, kGreen, false, false}},
      {"blue", kDefaults, 1, kRed, 'B', {1, kBlue, false, false}},
      {"yellow", kDefaults, 1, kBlue, 'Y', {1, kYellow, false, false}},
      {"red", kDefaults, 1, kBlue, 'R', {1, kRed, false, false}},
      {"clear", kDefaults, 1, kRed, 'C', {1, kRed, true, false}},
      {"exit", kDefaults, 1, kRed, 'X', {1, kRed, false, true}},
      {"no binding", kDefaults, 4, kGreen, 'Z', {4, kGreen, false, false}},
      {"lower-case binding is not the letter key", {'c', 'Q', 'W', 'R', 'G', 'B', 'Y', 'X'}, 1,
       kRed, 'C', {1, kRed, false, false}},
      {"lower-case binding is keypad 3", {'c', 'Q', 'W', 'R', 'G', 'B', 'Y', 'X'}, 1, kRed, 0x63,
       {1, kRed, true, false}},
      {"narrower and wider on one key above 0", {'C', 'K', 'K', 'R', 'G', 'B', 'Y', 'X'}, 5, kRed,
       'K', {5, kRed, false, false}},
      {"narrower and wider on one key at 0", {'C', 'K', 'K', 'R', 'G', 'B', 'Y', 'X'}, 0, kRed, 'K',
       {1, kRed, false, false}},
      {"red and yellow on one key: yellow wins", {'C', 'Q', 'W', 'K', 'G', 'B', 'K', 'X'}, 1, kBlue,
       'K', {1, kYellow, false, false}},
      {"clear and exit on one key", {'K', 'Q', 'W', 'R', 'G', 'B', 'Y', 'K'}, 1, kRed, 'K',
       {1, kRed, true, true}},
      {"binding of 0x80 or above never fires", {'C', 'Q', static_cast<signed char>(0xE9), 'R', 'G',
                                                'B', 'Y', 'X'},
       1, kRed, 0xE9, {1, kRed, false, false}},
      {"empty binding is byte 0", {0, 'Q', 'W', 'R', 'G', 'B', 'Y', 'X'}, 1, kRed, 0,
       {1, kRed, true, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const KeyCommandResult r = DecideKeyCommand(row.keys, row.width, row.color, row.code);
    // Fields are compared one at a time, so a failure names the one that differs.
    EXPECT_EQ(r.width, row.expected.width);
    EXPECT_EQ(r.color, row.expected.color);
    EXPECT_EQ(r.clear, row.expected.clear);
    EXPECT_EQ(r.end, row.expected.end);
  }
}

}  // namespace
}  // namespace qv
