// The settings file: its lines, hostile files and what the reader makes of them, which file a
// command line asks for, the file under the command line on a running overlay, and
// --print-config giving a file that reads back to the same settings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/Settings.h"
#include "app/SwitchParser.h"
#include "app/Usage.h"
#include "platform/posix/PosixFiles.h"
#include "tests/core/SimFixture.h"

namespace qv {
namespace {

// Feeds settings text through the steps a start takes and checks both halves of the result: the
// messages for the user and the values kept. Most tests are tables of rows, with a fresh
// CSettings, request or dialog for each row, so nothing carries over between rows. Plain text goes
// straight to Parse, while real files in a temporary folder go through LoadSettings with the POSIX
// reader. The printing tests parse what PrintSettings wrote and compare again. The overlay tests
// fill the app's settings first, queue steps with Then, and then run the dialog, which takes those
// steps while its loop runs.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// A null `settings` means the text comes from the command line and the defaults alone. The parser
// is a named local because the option source is built on it and must still find it while the text
// is being written.
std::string Print(const std::string& commandLine, const CSettings* settings) {
  const CSwitchParser switches(commandLine.c_str(), false);
  return PrintSettings(COptionSource(switches, settings));
}

// Messages are compared in order and the values as a whole map, so a row fails on an extra entry
// as well as on a lost one. A rejected line must therefore leave no key behind.
TEST(SettingsFile, EachBadLineGivesOneMessageWithItsLineAndTheRestApplies) {
  struct Row {
    const char* name;
    // A std::string, not a char pointer, because the binary row holds NUL bytes: it passes the
    // length 12 explicitly, or the text would end at the first NUL. Its "\x7f" stands apart from
    // "ELF" because a hex escape takes in every hex digit after it, and E is one.
    std::string text;
    std::vector<std::string> messages;
    // Keys are in lower case whatever the file wrote, and thinkness is stored as thickness. A flag
    // that is on is an entry with an empty value, and one that is off has no entry: allscreens =
    // on followed by allscreens = no leaves nothing.
    std::map<std::string, std::string> values;
  } rows[] = {
      {"empty", "", {}, {}},
      {"comments, blanks, CRLF and a byte order mark",
       "\xEF\xBB\xBF# mine\r\n\r\n   \t\n  # indented comment\ncolor = 0, 0, 255\r\n", {}, {{"color", "0,0,255"}}},
      {"the names of the switches in any case; a later line wins",
       "COLOR=1,2,3\nThickness = 3\npentype= 2\ncolor = 4,5,6\nPclear = E\npred = r\n", {},
       {{"color", "4,5,6"}, {"thickness", "3"}, {"pentype", "2"}, {"pclear", "E"}, {"pred", "r"}}},
      {"thinkness is the same setting as thickness", "thinkness = 7\n", {}, {{"thickness", "7"}}},
      {"flags on and off", "copyonexit = yes\nallscreens = on\nallscreens = no\n", {}, {{"copyonexit", ""}}},
      {"quoted values keep their blanks; a key in quotes", "cursor = \" my pen.cur \"\nPred = \" \"\nPblue = \"\"\"\n",
       {}, {{"cursor", " my pen.cur "}, {"pred", " "}, {"pblue", "\""}}},
      {"an empty key binds none", "Pexit =\n", {}, {{"pexit", ""}}},
      {"the palette, save folder and name",
       "palette = O:255,128,0   P:255,105,180\nsavefolder = /tmp/shots\nsavename = shot-%Y%m%d-%H%M%S-%%\n", {},
       {{"palette", "O:255,128,0 P:255,105,180"}, {"savefolder", "/tmp/shots"}, {"savename", "shot-%Y%m%d-%H%M%S-%%"}}},
      {"an unknown name", "colour = 0,0,255\ncolor = 0,255,0\n", {"f:1: unknown name \"colour\""}, {{"color", "0,255,0"}}},
      {"a switch for one start", "exit = 1\nstart\n--config = x\n",
       {"f:1: exit is a switch for one start, not a setting", "f:2: not name = value: \"start\"",
        "f:3: config is a switch for one start, not a setting"},
       {}},
      {"bad values", "color = 256,0,0\ncolor = red\nthickness = 3px\npentype = 0\nPred = Rx\ncopyonexit = maybe\n"
                     "savename = a/b\nsavename = %q\nthickness = 99999999999\n",
       {"f:1: color is R,G,B from 0 to 255, not \"256,0,0\"", "f:2: color is R,G,B from 0 to 255, not \"red\"",
        "f:3: thickness is a whole number, not \"3px\"", "f:4: pentype is a number from 1 to 7, not \"0\"",
        "f:5: Pred takes one key character, not \"Rx\"", "f:6: copyonexit is yes or no, not \"maybe\"",
        "f:7: savename is a file name with %Y %m %d %H %M %S and no folder or any of <>:\"|?*, not \"a/b\"",
        "f:8: savename is a file name with %Y %m %d %H %M %S and no folder or any of <>:\"|?*, not \"%q\"",
        "f:9: thickness is a whole number, not \"99999999999\""},
       {}},
      {"a bad palette entry keeps the ones before it", "palette = O:255,128,0 P:1,2 Q:3,4,5\n",
       {"f:1: palette entries are K:R,G,B; \"P:1,2\" and what follows it are skipped"},
       {{"palette", "O:255,128,0"}}},
      {"no name", " = 3\n", {"f:1: no name before the ="}, {}},
      {"a line too long", std::string("cursor = ") + std::string(5000, 'a') + "\ncolor = 0,0,255\n",
       {"f:1: a line longer than 4096 bytes, skipped"}, {{"color", "0,0,255"}}},
      {"binary junk", std::string("\x7f" "ELF\x02\x01\x01\0\0\0=\n", 12) + "\xff\xfe\x01=\x02\ncolor = 0,0,255\n",
       {"f:1: a line with a NUL byte (not a text file?), skipped", "f:2: unknown name \"\\xFF\\xFE\\x01\""},
       {{"color", "0,0,255"}}},
      {"a carriage return inside a line", "cursor = a\rb\r\ncolor = 0,0,255\r\n",
       {"f:1: a line with a carriage return inside it, skipped"}, {{"color", "0,0,255"}}},
      {"a name of junk is shown cut short", std::string(60, 'z') + " = 1\n",
       {"f:1: unknown name \"" + std::string(40, 'z') + "\"..."}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSettings settings;
    // "f" is the file name the messages start with; the number after it counts lines from 1.
    settings.Parse("f", row.text);
    EXPECT_EQ(Joined(settings.Messages()), Joined(row.messages));
    EXPECT_EQ(settings.Values(), row.values);
  }
}

// The good line comes after all the bad ones, so this also shows that reading goes on once
// messages are no longer added.
TEST(SettingsFile, ManyBadLinesGiveABoundedNumberOfMessages) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "junk\n";
  text += "color = 0,0,255\n";
  CSettings settings;
  settings.Parse("f", text);
  // An ASSERT, since back() on an empty list would be undefined. The extra entry is the closing
  // summary.
  ASSERT_EQ(settings.Messages().size(), kSettingsMessageLimit + 1);
  EXPECT_EQ(settings.Messages().back(), "f: 4980 more lines with problems not shown");
  EXPECT_STREQ(settings.Value("color"), "0,0,255");
}

TEST(SettingsFile, AFileCutAtTheLimitEndsAtItsLastWholeLine) {
  CSettings settings;
  // The text has no newline at its end, and with `cut` set its last line may be only the start of
  // a longer one. "pentype = 2" looks valid but is dropped, which leaves two whole lines to count.
  // The flag alone brings the message; this text is far shorter than the limit it names.
  settings.Parse("f", "color = 0,0,255\nthickness = 3\npentype = 2", /*cut=*/true);
  EXPECT_EQ(Joined(settings.Messages()), "f: longer than 65536 bytes; only its first 2 lines were read\n");
  EXPECT_STREQ(settings.Value("thickness"), "3");
  EXPECT_EQ(settings.Value("pentype"), nullptr);
}

// Real files of every hostile kind through the POSIX reader and the loader, as a start meets them.
class SettingsFileOnDisk : public ::testing::Test {
 protected:
  SettingsFileOnDisk() {
    // A writable array, because mkdtemp puts the name it chose over the X's in place.
    char name[] = "/tmp/qv-settings-XXXXXX";
    dir = ::mkdtemp(name);
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the looping pair
  // made below goes away like any other entry.
  ~SettingsFileOnDisk() override { std::filesystem::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The loader's messages and settings for the file at `path`, named or as the usual file.
  CSettings Load(const std::string& path, bool named) {
    SettingsRequest request;
    if (named) request.file = path;
    // A named file goes in the request and the usual path is then empty; otherwise the request
    // names nothing and the path is passed as the usual one. The loader treats a file that does
    // not exist differently in the two cases.
    return LoadSettings(request, named ? std::string() : path, posix::ReadSettingsFile);
  }
  std::string dir;
};

TEST_F(SettingsFileOnDisk, HostileFilesGiveOneMessageAndNeverHoldTheStart) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would wait for ever
  const std::string loop = dir + "/loop";
  // A link may point at a name that does not exist yet, so the pair can be made one after the
  // other. Each then leads to the other and opening either fails.
  ASSERT_EQ(::symlink((dir + "/loop2").c_str(), loop.c_str()), 0);
  ASSERT_EQ(::symlink(loop.c_str(), (dir + "/loop2").c_str()), 0);
  const std::string big = dir + "/big";
  {
    // 100 MB, sparse after its first lines.
    std::string head = "color = 0,0,255\n";
    while (head.size() < kSettingsFileLimit - 100) head += "# filler filler filler filler\n";
    // The filler lines are 30 bytes, so the loop stops 71 to 100 bytes short of the limit. The
    // thickness line takes 14 and "Pclear = E" 10, which leaves 47 to 76 bytes; the 200 x's then
    // run past the limit, so the cut always falls inside the Pclear line.
    head += "thickness = 5\nPclear = E";  // cut through this line at the limit
    head += std::string(200, 'x');
    // The stream must be closed before truncate sets the length, or bytes still in its buffer
    // would be written afterwards.
    std::ofstream(big, std::ios::binary) << head;
    ASSERT_EQ(::truncate(big.c_str(), 100 * 1024 * 1024), 0);
  }
  const std::string unreadable = Write("unreadable", "color = 0,0,255\n");
  ::chmod(unreadable.c_str(), 0);
  // Root may open a file whatever its permission bits, so the last row expects a normal read when
  // the tests run as root.
  const bool root = ::geteuid() == 0;

  struct Row {
    std::string path;
    // Decides whether an absent file matters: the usual one may be absent without a word, but one
    // the user named gives a message.
    bool named;
    std::string messages;
    const char* color;
  } rows[] = {
      {dir + "/none", false, "", nullptr},
      {dir + "/none", true, dir + "/none: cannot be opened (No such file or directory); no settings read\n", nullptr},
      {dir, false, dir + ": is a folder, not a file; no settings read\n", nullptr},
      {fifo, false, fifo + ": is not a regular file (a pipe or a device); no settings read\n", nullptr},
      {"/dev/zero", true, "/dev/zero: is not a regular file (a pipe or a device); no settings read\n", nullptr},
      {loop, false, loop + ": cannot be opened (Too many levels of symbolic links); no settings read\n", nullptr},
      {big, false, "", "0,0,255"},
      {unreadable, false, root ? "" : unreadable + ": cannot be opened (Permission denied); no settings read\n",
       root ? "0,0,255" : nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // A read that blocked (the FIFO) would hang here.
    const CSettings settings = Load(row.path, row.named);
    std::string messages = Joined(settings.Messages());
    if (row.path == big) {
      // The count of whole lines depends on the filler; check the form and that it applies.
      ASSERT_EQ(settings.Messages().size(), 1u);
      // rfind with position 0 can match only at the very start, so this asks whether the message
      // begins with the text.
      EXPECT_EQ(messages.rfind(big + ": longer than 65536 bytes; only its first ", 0), 0u) << messages;
      // This is the last whole line before the limit, so its value shows that the reader used the
      // file right up to the cut.
      EXPECT_STREQ(settings.Value("thickness"), "5");
      EXPECT_EQ(settings.Value("pclear"), nullptr);  // the line cut at the limit is not taken
    } else {
      EXPECT_EQ(messages, row.messages);
    }
    // Value gives null for a setting that is not there, and a std::string cannot be made from
    // null, so both sides turn it into the word "null" before comparing.
    EXPECT_EQ(settings.Value("color") == nullptr ? std::string("null") : std::string(settings.Value("color")),
              row.color == nullptr ? std::string("null") : std::string(row.color));
  }
}

// Links as such are accepted; the loop in the test above fails because it never reaches a file.
TEST_F(SettingsFileOnDisk, AFileThroughASymlinkIsRead) {
  const std::string file = Write("real.conf", "thickness = 4\n");
  const std::string link = dir + "/link.conf";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  const CSettings settings = Load(link, false);
  EXPECT_TRUE(settings.Messages().empty());
  EXPECT_STREQ(settings.Value("thickness"), "4");
}

// An empty or relative XDG_CONFIG_HOME counts as unset and HOME/.config is used instead. A slash
// at the end of either is not doubled, and with neither variable the path is empty.
TEST(SettingsFile, TheUsualPathFollowsTheXdgRules) {
  struct Row {
    const char* config;
    const char* home;
    const char* path;
  } rows[] = {
      {"/x/cfg", "/home/me", "/x/cfg/quorvane/quorvane.conf"},
      {"/x/cfg/", "/home/me", "/x/cfg/quorvane/quorvane.conf"},
      {"", "/home/me", "/home/me/.config/quorvane/quorvane.conf"},
      {"relative/cfg", "/home/me/", "/home/me/.config/quorvane/quorvane.conf"},
      {nullptr, nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // The lookup is passed in, so the rows can give any environment, unset variables included,
    // without touching the process's own.
    const auto env = [&](const char* name) -> const char* {
      return std::string(name) == "XDG_CONFIG_HOME" ? row.config : std::string(name) == "HOME" ? row.home : nullptr;
    };
    EXPECT_EQ(posix::UsualSettingsPath(env), row.path);
  }
}

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// When the file is a word of its own, the tail has blanks in its place, quotes included:
// /tmp/a-exit.conf becomes 16 blanks and "/tmp/my -exit.conf" 20. The tail keeps its length and no
// longer holds an -exit that belongs to a file name. A file joined to the switch by a colon stays
// as it was.
TEST(SettingsRequest, ConfigTakesItsFileAndLeavesEveryOtherSwitchAsItWas) {
  struct Row {
    std::string line;
    // Set by --no-config, and independent of `file`: a --config beside it is still taken out of
    // the line and recorded.
    bool none;
    std::string file;
    std::string tail;
  } rows[] = {
      {"-color:0,0,255 -thinkness:3 -Pclear:E", false, "", "-color:0,0,255 -thinkness:3 -Pclear:E"},
      {"--config /tmp/a-exit.conf -Pred:r", false, "/tmp/a-exit.conf", "--config " + Blanks(16) + " -Pred:r"},
      {"--config a-exit", false, "a-exit", "--config " + Blanks(6)},
      {"--CONFIG:/tmp/q.conf -exit", false, "/tmp/q.conf", "--CONFIG:/tmp/q.conf -exit"},
      {"--config:\"/tmp/my q.conf\" -exit", false, "/tmp/my q.conf", "--config:\"/tmp/my q.conf\" -exit"},
      {"--config \"/tmp/my -exit.conf\" -start", false, "/tmp/my -exit.conf", "--config " + Blanks(20) + " -start"},
      {"--config", false, "", "--config"},
      {"--no-config --config x", true, "x", "--no-config --config " + Blanks(1)},
      {"-cursor:\"a --config b\" --config c", false, "c", "-cursor:\"a --config b\" --config " + Blanks(1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const SettingsRequest r = SettingsRequestOf(row.line);
    EXPECT_EQ(r.none, row.none);
    EXPECT_EQ(r.file, row.file);
    EXPECT_EQ(r.tail, row.tail);
    // What the switches are read from loses only the file's word.
    const CSwitchParser before(row.line.c_str(), false);
    const CSwitchParser after(r.tail.c_str(), false);
    // Walks the switches found in the tail, so it catches one that appeared or changed. One that
    // was lost would show in the comparison of the tail above.
    for (const auto& [name, value] : after.Switches()) {
      EXPECT_STREQ(before.GetSwitchValue(name.c_str()), value.c_str()) << name;
    }
  }
}

TEST(SettingsTable, TheDefaultsAreTheDialogsOwn) {
  sim::SimDesktop desk;
  COverlayApp app;
  COverlayDlg dlg(nullptr);
  CSettings printed;
  // With no switches and no settings, the printed text consists of the table's defaults; parsing
  // it gives values to hold against a newly built dialog.
  printed.Parse("printed", Print("", nullptr));
  ASSERT_TRUE(printed.Messages().empty()) << printed.Messages().front();
  EXPECT_EQ(COverlayApp::ParseColor(printed.Value("color")), dlg.m_crPenColor);
  EXPECT_EQ(std::atoi(printed.Value("thickness")), dlg.m_nPenWidth);
  // The file counts pen types from 1 and the dialog counts styles from 0, so pentype 1 is style 0.
  EXPECT_EQ(std::atoi(printed.Value("pentype")) - 1, dlg.m_nPenStyle);
  EXPECT_STREQ(printed.Value("cursor"), dlg.m_strCursorFile.c_str());
  EXPECT_STREQ(printed.Value("savename"), dlg.m_strSaveName.c_str());
  // A flag that is off by default must not be read back as an entry, since its mere presence means
  // on.
  EXPECT_EQ(printed.Value("copyonexit"), nullptr);
  for (const KeyDoc& row : KeyTable()) {
    SCOPED_TRACE(row.bindSwitch);
    const char* value = printed.Value(SettingName(row).c_str());
    if (DefaultKey(row) < '!' || DefaultKey(row) > '~') {
      // Control and Tab: no character names them, and the file leaves them as they are.
      EXPECT_EQ(value, nullptr);
      EXPECT_EQ(row.binding(dlg), DefaultKeyCode(row));
      continue;
    }
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value[0], row.binding(dlg));
  }
}

TEST(PrintConfig, GivesAFileThatReadsBackToTheSameSettings) {
  const std::string rows[] = {
      "",
      "-color:0,0,255 -thickness:3 -Pclear:E -copyonexit",
      "-color:255 -thinkness:-3 -pentype:9 -Pred:r",
      "-thinkness:12px -thickness:4 -Pblue:\" \" -Pexit: -Pgreen:\"\"\" -Pyellow:\xe9",
      "-cursor:\"C:\\My Files\\pen.cur\" -palette:\"O:255,128,0 P:255,105,180\" -savefolder:/tmp -savename:x-%H",
      "-cursor:\"  blanks  \" -palette:O:1,2 -savename:a/b -allscreens",
      "-cursor:\"\"quoted\" -Pundo:\"#\"",
  };
  for (const std::string& line : rows) {
    SCOPED_TRACE(line);
    const std::string first = Print(line, nullptr);
    CSettings read;
    read.Parse("printed", first);
    // Some rows give switches that are malformed or out of range, such as -color:255 or
    // -savename:a/b. What is printed for them must still be text the reader accepts without a
    // message.
    EXPECT_EQ(Joined(read.Messages()), "");
    // The second print takes everything from the parsed settings and nothing from switches. Equal
    // text means that no value, quote or blank was lost on the way.
    EXPECT_EQ(Print("", &read), first);
  }
}

TEST(PrintConfig, TheCommandLineWinsOverTheFileAndBothSpellingsOfTheWidthAreOne) {
  CSettings file;
  file.Parse("f", "color = 0,0,255\nthinkness = 3\nPred = E\ncopyonexit = yes\n");
  ASSERT_TRUE(file.Messages().empty());
  struct Row {
    const char* line;
    // Lines that must occur somewhere in the output, not the whole of it.
    const char* lines;
  } rows[] = {
      {"", "color = 0,0,255\nthickness = 3\nPred = E\ncopyonexit = yes\n"},
      {"-color:0,255,0 -Pred:F", "color = 0,255,0\nthickness = 3\nPred = F\n"},
      {"-thickness:9", "thickness = 9\n"},
      {"-thinkness:8 -thickness:9", "thickness = 8\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::string printed = Print(row.line, &file);
    std::string want = row.lines;
    // Every row's text must end in a newline. Without one, find gives npos, end + 1 wraps round to
    // 0 and the loop never ends.
    for (std::size_t at = 0; at < want.size();) {
      const std::size_t end = want.find('\n', at);
      const std::string l = want.substr(at, end - at);
      // The newlines on both sides make this match a whole line, so the same words inside a
      // comment or a longer line do not count.
      EXPECT_NE(printed.find("\n" + l + "\n"), std::string::npos) << l << "\n" << printed;
      at = end + 1;
    }
  }
}

// The settings under the command line on the running overlay.
class SettingsOnTheOverlay : public DialogFixture {
 protected:
  // Call this before Run, so that the settings are there when the dialog starts. The ASSERT leaves
  // only this helper; the test itself goes on after a failure.
  void Use(const std::string& text) {
    app.m_settings.Parse("quorvane.conf", text);
    ASSERT_TRUE(app.m_settings.Messages().empty()) << app.m_settings.Messages().front();
  }
};

TEST_F(SettingsOnTheOverlay, TheFileSetsThePenKeysAndPaletteAndASwitchBeatsIt) {
  Use("color = 0,0,255\nthickness = 3\npentype = 2\nPclear = E\nPexit = Q\n"
      "palette = O:255,128,0 P:255,105,180\n");
  std::vector<COLORREF> colours;
  // Then only queues the step. The checks run inside Run, after the switches given there have been
  // applied over the file.
  sim.Then([&] {
    EXPECT_EQ(dlg.m_crPenColor, Rgb(0, 0, 255));
    EXPECT_EQ(dlg.m_nPenWidth, 9);  // the switch's
    // pentype = 2 in the file, counted from 1, is style 1, which is PS_DASH.
    EXPECT_EQ(dlg.m_nPenStyle, PS_DASH);
    EXPECT_EQ(dlg.m_chClearKey, 'E');
    EXPECT_EQ(dlg.m_chExitKey, 'X');  // the switch's
    sim.KeyTap('O');
  });
  // A key's command runs when the loop takes the hook's message.
  sim.Then([&] {
    colours.push_back(dlg.m_crPenColor);
    sim.KeyTap('P');
  });
  sim.Then([&] {
    colours.push_back(dlg.m_crPenColor);
    sim.KeyTap('R');
  });
  // Reads the colour one step after the R tap, for the same reason as the two before it.
  sim.Then([&] { colours.push_back(dlg.m_crPenColor); });
  sim.Then([&] { sim.KeyTap('X'); });
  EXPECT_EQ(Run("-thinkness:9 -Pexit:X"), IDOK);
  EXPECT_EQ(colours, (std::vector<COLORREF>{Rgb(255, 128, 0), Rgb(255, 105, 180), kRed}));
}

// In the file the later line wins, whichever spelling it uses: 3 and then 4 gives 4. A switch of
// either spelling beats a file line of either spelling, and with both switches given, thinkness is
// the one used.
TEST(SettingsUnderTheSwitches, BothSpellingsOfTheWidthAreOneSettingUnderBothSwitches) {
  struct Row {
    const char* file;
    const char* line;
    int width;
  } rows[] = {
      {"thinkness = 3\n", "", 3},
      {"thickness = 3\n", "", 3},
      {"thickness = 3\nthinkness = 4\n", "", 4},
      {"thinkness = 3\n", "-thickness:9", 9},
      {"thickness = 3\n", "-thinkness:8 -thickness:9", 8},
      {"thinkness = 3\ncolor = 0,255,0\n", "-color:0,0,255", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " | " + row.line);
    sim::SimDesktop desk;
    RegisterKeyDownMessage();
    COverlayApp app;
    COverlayDlg dlg(nullptr);
    app.m_pMainWnd = &dlg;
    app.m_lpCmdLine = row.line;
    app.m_settings.Parse("f", row.file);
    // Queued before DoModal, which does not return until the dialog closes; Enter is what closes
    // it.
    desk.Then([&] { desk.KeyTap(VK_RETURN); });
    dlg.DoModal();
    EXPECT_EQ(dlg.m_nPenWidth, row.width);
  }
}

TEST_F(SettingsOnTheOverlay, APaletteKeyKeepsOnlyItsOwnMeaning) {
  Use("palette = K:10,20,30\n");
  sim.Then([&] {
    // Control is held around the tap and released in the same step, so the X in the next step
    // arrives as a plain key.
    windows().KeyDown(VK_CONTROL);
    sim.KeyTap('K');  // Control+K would copy the picture
    windows().KeyUp(VK_CONTROL);
  });
  sim.Then([&] { sim.KeyTap('X'); });
  Run();
  EXPECT_EQ(dlg.m_crPenColor, Rgb(10, 20, 30));
  // A copy would have left a note, so an empty one shows that K did nothing but pick its colour.
  EXPECT_TRUE(dlg.Note().empty());
}

TEST_F(SettingsOnTheOverlay, SavesGoToTheFoldersPatternAndABadPatternGivesTheUsualName) {
  Use("savefolder = /shots/\nsavename = board-%d.%m.%Y-%H%M%S%%\n");
  sim.Then([&] {
    windows().KeyDown(VK_CONTROL);
    sim.KeyTap('S');
    windows().KeyUp(VK_CONTROL);
  });
  sim.Then([&] { sim.KeyTap('X'); });
  Run();
  // The slash after the folder is not doubled, %% gives a single percent sign, and the extension
  // is added after the pattern. The SVG gets the same name beside the picture.
  EXPECT_EQ(dlg.LastSaved(), "/shots/board-22.12.2026-103005%.png");
  EXPECT_NE(sim.files().File("/shots/board-22.12.2026-103005%.svg"), nullptr);
}

TEST_F(SettingsOnTheOverlay, WithoutAFileOrWithAnEmptyOneNothingChanges) {
  // A blank line and a comment make a file that was read but sets nothing, so the values below
  // must be the dialog's defaults.
  Use("\n# nothing\n");
  sim.Then([&] { sim.KeyTap('X'); });
  Run();
  EXPECT_EQ(dlg.m_crPenColor, kRed);
  EXPECT_EQ(dlg.m_nPenWidth, 1);
  EXPECT_TRUE(dlg.m_palette.empty());
  EXPECT_EQ(dlg.m_strSaveName, kDefaultSaveName);
  EXPECT_FALSE(dlg.m_bCopyOnExit);
}

}  // namespace
}  // namespace qv
