// The requests answered before the overlay starts, and the one table that documents the switches
// and keys agreeing with what the program does.
#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/Usage.h"
#include "tests/core/SimFixture.h"

namespace qv {
namespace {

TEST(EarlyRequest, HelpVersionAndPrintConfigAreRecognisedAndEverythingElseIsLeftToTheOverlay) {
  struct Row {
    const char* tail;
    EarlyRequest expect;
  } rows[] = {
      {"", EarlyRequest::kNone},
      {"--help", EarlyRequest::kHelp},
      {"-h", EarlyRequest::kHelp},
      {"/?", EarlyRequest::kHelp},
      {"--HELP", EarlyRequest::kHelp},
      {"-H", EarlyRequest::kHelp},
      {"-color:0,0,255 /?", EarlyRequest::kHelp},
      {"--version", EarlyRequest::kVersion},
      {"-start --Version", EarlyRequest::kVersion},
      {"--version --help", EarlyRequest::kHelp},
      {"--print-config", EarlyRequest::kPrintConfig},
      {"-color:0,0,255 --PRINT-CONFIG", EarlyRequest::kPrintConfig},
      {"--print-config --version", EarlyRequest::kVersion},
      {"-print-config", EarlyRequest::kNone},
      // Other spellings stay unknown switches, which the program ignores.
      {"-help", EarlyRequest::kNone},
      {"-version", EarlyRequest::kNone},
      {"-hx", EarlyRequest::kNone},
      {"?", EarlyRequest::kNone},
      // Inside a value these are no switches.
      {"-cursor:/home/me/a-h", EarlyRequest::kNone},
      {"-Pred:h", EarlyRequest::kNone},
      {"-cursor:\"/tmp/x --help\"", EarlyRequest::kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tail);
    EXPECT_EQ(EarlyRequestOf(row.tail), row.expect);
  }
}

TEST_F(SimFixture, KeyTable_DefaultKeysAreTheDialogsOwn) {
  CFrameWnd frame;
  frame.Create(WS_OVERLAPPEDWINDOW);
  COverlayDlg dlg(&frame);
  std::set<std::string> bindSwitches;
  for (const KeyDoc& row : KeyTable()) {
    SCOPED_TRACE(row.bindSwitch);
    EXPECT_EQ(row.binding(dlg), DefaultKeyCode(row));
    EXPECT_TRUE(bindSwitches.insert(row.bindSwitch).second) << "bound twice";
  }
}

TEST(Usage, TerminalTextFitsEightyColumnsAndTheBoxTextHasNoBrokenParagraphs) {
  const std::string terminal = UsageText(UsageForm::kTerminal);
  std::size_t start = 0;
  while (start < terminal.size()) {
    const std::size_t end = terminal.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the text ends in a newline";
    EXPECT_LE(end - start, 80u) << terminal.substr(start, end - start);
    start = end + 1;
  }
  // The box breaks its own lines: each paragraph and each row is one line there.
  const std::string box = UsageText(UsageForm::kMessageBox);
  for (const char* paragraph : {kSummaryText, kSwitchSyntaxText, kKeysText, kSettingsText, kClipboardText}) {
    EXPECT_NE(box.find(std::string(paragraph) + '\n'), std::string::npos) << paragraph;
  }
  for (const SwitchDoc& row : SwitchTable()) {
    EXPECT_NE(box.find(SwitchSpelling(row) + "   " + row.effect + '\n'), std::string::npos);
  }
}

TEST(Usage, TheBindingSwitchesOfTheKeysStandInOneColumn) {
  const std::string terminal = UsageText(UsageForm::kTerminal);
  std::set<std::size_t> columns;
  for (const KeyDoc& row : KeyTable()) {
    SCOPED_TRACE(row.key);
    const std::size_t at = terminal.find(std::string("  ") + row.key + "  " + row.command);
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = terminal.find('\n', at);
    const std::size_t bind = terminal.find(BindSpelling(row), at);
    ASSERT_LT(bind, end) << "the binding is on the row's line";
    columns.insert(bind - at);
  }
  EXPECT_EQ(columns.size(), 1u);
}

// The version is written in three places: the build's project, the program's text and the
// Windows version block. --version must agree with the other two.
TEST(Usage, VersionIsTheBuildsVersion) {
  EXPECT_EQ(VersionLine(), std::string("quorvane ") + QV_PROJECT_VERSION);

  std::ifstream in(QV_RESOURCE_SCRIPT);
  ASSERT_TRUE(in) << QV_RESOURCE_SCRIPT;
  std::stringstream script;
  script << in.rdbuf();
  const std::string rc = script.str();
  std::string commas = QV_PROJECT_VERSION, spaced = QV_PROJECT_VERSION;  // 1,0,0,1 and "1, 0, 0, 1"
  std::replace(commas.begin(), commas.end(), '.', ',');
  spaced = std::regex_replace(spaced, std::regex("\\."), ", ");
  for (const std::string& line :
       {"FILEVERSION " + commas, "PRODUCTVERSION " + commas,
        "VALUE \"FileVersion\", \"" + spaced + '"', "VALUE \"ProductVersion\", \"" + spaced + '"'}) {
    EXPECT_NE(rc.find(line + '\n'), std::string::npos) << "the version block has: " << line;
  }
}

}  // namespace
}  // namespace qv
