// Taking a drawing up again: the SVG reader against what the writer writes and against hostile
// files, --open and --last on the command line, the drawing kept at the end, and a drawing
// opened on the in-memory desktop, to undo, erase and save again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/OpenRequest.h"
#include "marks/MarkKinds.h"
#include "marks/PngWriter.h"
#include "marks/SvgReader.h"
#include "marks/SvgWriter.h"
#include "marks/TextMark.h"
#include "platform/formats/ExpatXml.h"
#include "platform/posix/PosixFiles.h"
#include "tests/core/ReadPng.h"
#include "tests/core/SimFixture.h"

namespace qv {
namespace {

using Screen = std::vector<COLORREF>;

// The PNG decoder handed to the SVG reader. A picture with a side above maxSide counts as
// unreadable even if ReadPng could decode it; a side equal to maxSide passes.
bool TestPng(const unsigned char* data, std::size_t size, int maxSide, int* width, int* height, Screen* pixels) {
  *width = *height = 0;
  return ReadPng(std::vector<unsigned char>(data, data + size), width, height, pixels) && *width <= maxSide &&
         *height <= maxSide;
}

// Runs the reader with the real expat parser. The result is empty on success and otherwise the
// reason for the refusal.
std::string Read(std::string_view svg, CDrawing* drawing) {
  return ReadDrawing(svg, formats::ReadXmlWithExpat, TestPng, drawing);
}

// Colours depend on both coordinates, so a shifted or transposed picture does not compare equal:
// pixel (2, 1) is Rgb(14, 5, 3). Pixels are stored row by row.
Screen Picture(int w, int h) {
  Screen p(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<std::size_t>(y) * w + x] = Rgb(x * 7 & 255, y * 5 & 255, (x ^ y) & 255);
  return p;
}

// Builds a file with the program's own writer over the test pattern. The marks are only borrowed
// for the call.
std::string Svg(int w, int h, const std::vector<const CMark*>& marks) {
  return WriteSvg(w, h, EncodePng(Picture(w, h), w, h), marks);
}

// Sets the points directly, so a mark can be had without a desktop or mouse input.
std::unique_ptr<CMark> Mark(MarkKind kind, CMarkPen pen, std::vector<Point> points) {
  std::unique_ptr<CMark> mark = MakeMark(kind, pen);
  mark->m_points = std::move(points);
  return mark;
}

// Every kind the SVG holds, in pens of every form its elements take: read back, each is the same
// kind with the same points and pen, and writing them again gives the same text.
TEST(SvgReader, EveryKindInEveryPenReadsBackAsItWasWritten) {
  struct Row {
    MarkKind kind;
    CMarkPen pen;
    std::vector<Point> points;
  };
  // The rows include awkward shapes: a rectangle of no width (x 20 to 20), lines running right to
  // left, and ellipses whose centres fall between whole coordinates, such as x 21.5 for 10 to 33.
  const Row rows[] = {
      {MarkKind::Freehand, {3, PS_SOLID, Rgb(255, 0, 0)}, {{10, 10}, {40, 12}, {60, 50}, {0, 0}}},
      {MarkKind::Line, {1, PS_DASH, Rgb(0, 0, 255)}, {{5, 70}, {90, 20}}},
      {MarkKind::Freehand, {1, PS_DOT, Rgb(1, 2, 3)}, {{1, 1}, {2, 3}, {5, 8}}},
      {MarkKind::Rectangle, {1, PS_DASHDOT, Rgb(0, 255, 0)}, {{20, 30}, {70, 50}}},
      {MarkKind::Rectangle, {7, PS_SOLID, Rgb(9, 9, 9)}, {{20, 30}, {20, 60}}},
      {MarkKind::Ellipse, {1, PS_DASHDOTDOT, Rgb(200, 100, 50)}, {{10, 10}, {33, 24}}},
      {MarkKind::Ellipse, {4, PS_SOLID, Rgb(200, 100, 50)}, {{11, 10}, {30, 25}}},
      {MarkKind::Arrow, {2, PS_SOLID, Rgb(255, 255, 0)}, {{90, 90}, {10, 40}}},
      {MarkKind::Highlight, {1, PS_SOLID, Rgb(255, 255, 0)}, {{5, 50}, {95, 52}}},
      {MarkKind::Highlight, {6, PS_SOLID, Rgb(0, 0, 255), 7}, {{5, 50}, {50, 80}, {95, 52}}},
      {MarkKind::Highlight, {2, PS_SOLID, Rgb(0, 255, 0), 100}, {{5, 20}, {95, 22}}},
  };
  // This vector owns the marks and the next one borrows them. Growth moves the unique_ptrs but not
  // the marks they point to, so the borrowed pointers stay valid.
  std::vector<std::unique_ptr<CMark>> marks;
  std::vector<const CMark*> written;
  for (const Row& row : rows) {
    marks.push_back(Mark(row.kind, row.pen, row.points));
    written.push_back(marks.back().get());
  }
  const std::string svg = Svg(100, 90, written);
  CDrawing drawing;
  ASSERT_EQ(Read(svg, &drawing), "");
  EXPECT_EQ(drawing.width, 100);
  EXPECT_EQ(drawing.height, 90);
  EXPECT_EQ(drawing.picture, Picture(100, 90));
  ASSERT_EQ(drawing.marks.size(), std::size(rows));
  std::vector<const CMark*> read;
  for (std::size_t i = 0; i < drawing.marks.size(); ++i) {
    SCOPED_TRACE(i);
    const CMark& a = *marks[i];
    const CMark& b = *drawing.marks[i];
    EXPECT_EQ(b.Kind(), a.Kind());
    EXPECT_EQ(b.m_points, a.m_points);
    EXPECT_EQ(b.Width(), a.Width());
    EXPECT_EQ(b.Style(), a.Style());
    EXPECT_EQ(b.Color(), a.Color());
    read.push_back(&b);
  }
  // Covers what the comparisons above leave out, such as the fourth pen value of the highlight
  // rows: a value lost in reading would have to leave the text unchanged to go unnoticed.
  EXPECT_EQ(Svg(100, 90, read), svg);
}

// One line that says why a file is no drawing of ours; nothing of it is kept.
TEST(SvgReader, HostileAndForeignFilesAreRefusedWithTheirReason) {
  // The smallest useful file, 4x3 with no marks. Most rows below change one thing in it, so the
  // reason given can be tied to that change.
  const std::string good = Svg(4, 3, {});
  // Seven is the length of "base64,", so data is the first character of the picture's text and
  // dataEnd the quote that closes it.
  const std::size_t data = good.find("base64,") + 7;
  const std::size_t dataEnd = good.find('"', data);
  auto withPicture = [&](const std::string& base64) { return good.substr(0, data) + base64 + good.substr(dataEnd); };
  // The file from its root element on, without what comes before it, because a document type
  // declaration has to stand ahead of the root.
  const std::string body = good.substr(good.find("<svg"));
  // Each opened element is closed again, so the text is well-formed and only its depth can be the
  // reason to refuse it.
  auto deep = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<g>";
    for (int i = 0; i < levels; ++i) s += "</g>";
    return s;
  };
  // Entity a is "lol" and each of b to j names the one before it ten times. Expanded, j would be
  // 10^9 copies, three billion characters, so the reader must refuse the declaration before
  // expanding anything.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY a \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY " + std::string(1, static_cast<char>('a' + i)) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&" + std::string(1, static_cast<char>('a' + i - 1)) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<svg>&j;</svg>\n";
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string foreign = "is not a drawing saved by quorvane";
  // The expected texts are compared whole, including expat's own wording and line numbers. Rows
  // with a foreign mark insert it before the first </g>. The truncated picture takes half the text
  // plus one character: from 4n characters that leaves 2n+1, an odd count that cannot be whole
  // base64. The row of 64 exclamation marks has a valid length, so there only the characters are
  // wrong.
  const Row rows[] = {
      {"an external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>\n" + body,
       "holds a document type declaration, which no drawing of quorvane has"},
      {"an external DTD", "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://127.0.0.1:9/svg11.dtd\">\n" + body,
       "holds a document type declaration, which no drawing of quorvane has"},
      {"a billion laughs", laughs, "holds a document type declaration, which no drawing of quorvane has"},
      {"an undeclared entity", "<svg>&xxe;</svg>", "is no well-formed XML (line 1: undefined entity)"},
      {"deep nesting", "<svg>" + deep(100000) + "</svg>", "nests its elements deeper than 8"},
      {"not XML at all", "\x89PNG\r\n\x1a\n", "is no well-formed XML (line 1: not well-formed (invalid token))"},
      {"cut short", good.substr(0, good.size() / 2), "is no well-formed XML (line 3: unclosed token)"},
      {"empty", "", "is no well-formed XML (line 1: no element found)"},
      {"another program's SVG",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><circle r=\"4\"/></svg>",
       foreign + " (its <svg> is not of a picture's size in pixels)"},
      {"an SVG with no picture",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"3\" viewBox=\"0 0 4 3\"><g/><g/></svg>",
       foreign + " (it has no picture of its size as a PNG first)"},
      {"an HTML page", "<html><body><svg/></body></html>", foreign + " (its root is no <svg>)"},
      {"a foreign element among the marks",
       good.substr(0, good.find("</g>")) + "<circle stroke=\"#000000\" r=\"3\"/>" + good.substr(good.find("</g>")),
       foreign + " (an element <circle> where it writes none)"},
      {"a script among the marks",
       good.substr(0, good.find("</g>")) + "<script>alert(1)</script>" + good.substr(good.find("</g>")),
       foreign + " (an element <script> where it writes none)"},
      {"a path off the pixels' centres",
       good.substr(0, good.find("</g>")) + "<path stroke=\"#000000\" stroke-width=\"1\" d=\"M1 1 L2 2\"/>" +
           good.substr(good.find("</g>")),
       foreign + " (a <path> whose d is not lines through the pixels' centres)"},
      {"a path with curves",
       good.substr(0, good.find("</g>")) + "<path stroke=\"#000000\" stroke-width=\"1\" d=\"M1.5 1.5 C2.5 2.5 3.5 3.5 1.5 1.5\"/>" +
           good.substr(good.find("</g>")),
       foreign + " (a <path> whose d is not lines through the pixels' centres)"},
      {"a highlight of a strength it never writes",
       good.substr(0, good.find("</g>")) +
           "<path stroke=\"#ff0000\" stroke-width=\"15\" stroke-opacity=\"0.555\" d=\"M1.5 1.5 L2.5 2.5\"/>" +
           good.substr(good.find("</g>")),
       foreign + " (a see-through <path> that is no highlight of it)"},
      {"a pen of no colour",
       good.substr(0, good.find("</g>")) + "<rect stroke=\"red\" stroke-width=\"1\" x=\"0.5\" y=\"0.5\" width=\"2\" height=\"2\"/>" +
           good.substr(good.find("</g>")),
       foreign + " (a <rect> without a colour of the form #rrggbb)"},
      {"a truncated base64 picture", withPicture(good.substr(data, (dataEnd - data) / 2 + 1)),
       "its picture is damaged (the base64 text is cut short or holds other characters)"},
      {"a picture of other characters", withPicture(std::string(64, '!')),
       "its picture is damaged (the base64 text is cut short or holds other characters)"},
      {"a picture that is no PNG", withPicture(Base64({'G', 'I', 'F', '8', '9', 'a'})), "its picture is damaged (no whole PNG)"},
      {"a picture of the wrong size", withPicture(Base64(EncodePng(Picture(5, 3), 5, 3))),
       "its picture is 5x3, not the drawing's 4x3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CDrawing drawing;
    // A value the reader has to clear: the zero expected below shows that a refusal resets the
    // drawing and does not merely leave it alone.
    drawing.width = 99;
    EXPECT_EQ(Read(row.text, &drawing), row.expected);
    EXPECT_EQ(drawing.width, 0);
    EXPECT_TRUE(drawing.marks.empty());
  }
  // The unchanged file must be accepted, or the refusals above could come from the fixture itself.
  CDrawing drawing;
  EXPECT_EQ(Read(good, &drawing), "") << "the fixture's own file";
}

TEST(SvgReader, ALargerDrawingIsScaledDownToTheScreenWithItsMarks) {
  CDrawing drawing;
  drawing.width = 8;
  drawing.height = 4;
  drawing.picture.assign(32, Rgb(0, 0, 0));
  // Only column 1 is coloured, so after halving just the left column of new pixels can show any of
  // it.
  for (int y = 0; y < 4; ++y) drawing.picture[static_cast<std::size_t>(y) * 8 + 1] = Rgb(200, 100, 40);  // column 1
  drawing.marks.push_back(Mark(MarkKind::Rectangle, {}, {{2, 2}, {6, 4}}));
  // The width needs 4/8 = 0.5 and the height already fits in 10. The smaller factor rules and
  // applies to both sides, so 8x4 becomes 4x2.
  EXPECT_DOUBLE_EQ(FitDrawing(&drawing, 4, 10), 0.5);
  EXPECT_EQ(drawing.width, 4);
  EXPECT_EQ(drawing.height, 2);
  ASSERT_EQ(drawing.picture.size(), 8u);
  // Each new pixel is the mean of the four it covers.
  EXPECT_EQ(drawing.picture[0], Rgb(100, 50, 20));
  // This pixel covers old columns 2 and 3, which are black; colour here would mean the averaging
  // reached into a neighbour's block.
  EXPECT_EQ(drawing.picture[1], Rgb(0, 0, 0));
  // Points scale with the picture: (2, 2) becomes (1, 1) and (6, 4) becomes (3, 2).
  EXPECT_EQ(drawing.marks[0]->m_points, (std::vector<Point>{{1, 1}, {3, 2}}));
  // The bounds now equal the drawing's size, the edge case in which nothing may be scaled.
  EXPECT_DOUBLE_EQ(FitDrawing(&drawing, 4, 2), 1.0) << "a drawing that fits stays as it is";
  EXPECT_EQ(drawing.width, 4);
}

TEST(OpenRequest, OpenTakesItsFileAndLastNone_EveryOtherSwitchStaysAsItWas) {
  struct Row {
    const char* tail;
    OpenRequest::What what;
    const char* file;
    const char* rest;
  };
  // A file name given as a word of its own is overwritten with as many spaces, so the other
  // switches keep their positions: "a.svg" and the blanks around it become seven spaces. A name
  // joined by a colon stays in the tail. The switch is matched in any case, and a bare --open
  // still asks for a file, with an empty name.
  const Row rows[] = {
      {"-color:0,0,255", OpenRequest::What::kNone, "", "-color:0,0,255"},
      {"--open a.svg -color:0,0,255", OpenRequest::What::kFile, "a.svg", "--open       -color:0,0,255"},
      {"--open:a-exit.svg", OpenRequest::What::kFile, "a-exit.svg", "--open:a-exit.svg"},
      {"--OPEN \"my drawing.svg\" -exit", OpenRequest::What::kFile, "my drawing.svg", "--OPEN                  -exit"},
      {"--last -thickness:3", OpenRequest::What::kLast, "", "--last -thickness:3"},
      {"--open", OpenRequest::What::kFile, "", "--open"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tail);
    const OpenRequest r = OpenRequestOf(row.tail);
    EXPECT_EQ(r.what, row.what);
    EXPECT_EQ(r.file, row.file);
    EXPECT_EQ(r.tail, row.rest);
  }
}

// The drawing's file through the native reader's steps: a regular file read whole within its
// bound and without blocking, anything else refused at once with one line.
std::string ReadFile(const std::string& path, CDrawing* drawing) {
  const SettingsFileText file = posix::ReadWholeFile(path, kDrawingFileLimit);
  if (file.result != SettingsFileText::Result::kRead) return file.problem;
  // The cut flag goes along with the text, so that a file stopped at the bound is not taken for a
  // whole one.
  return ReadDrawingText(file.text, file.cut, formats::ReadXmlWithExpat, TestPng, drawing);
}

// Gives each test a new folder of its own and removes it with everything inside afterwards.
// remove_all deletes symbolic links themselves without following them, so the looped links do no
// harm.
class DrawingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv_reopen_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string Path(const char* name) const { return m_dir + "/" + name; }
  std::string m_dir;
};

TEST_F(DrawingFiles, WhatIsNoRegularFileOrTooLargeIsRefusedAtOnce) {
  const std::string good = Path("good.svg");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before anything reads it.
  std::ofstream(good) << Svg(4, 3, {});
  // No one ever writes to this pipe, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(Path("fifo.svg").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(Path("folder.svg").c_str(), 0700), 0);
  // A link may name a target that does not exist yet, which is how the two can be made to point at
  // each other.
  ASSERT_EQ(::symlink(Path("loop1.svg").c_str(), Path("loop2.svg").c_str()), 0);
  ASSERT_EQ(::symlink(Path("loop2.svg").c_str(), Path("loop1.svg").c_str()), 0);
  ASSERT_EQ(::symlink(good.c_str(), Path("link.svg").c_str()), 0);
  {
    const int fd = ::open(Path("huge.svg").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // One byte past the bound, the smallest size that has to be refused.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kDrawingFileLimit) + 1), 0);  // sparse: nothing written
    ::close(fd);
  }
  struct Row {
    const char* name;
    std::string expected;
  };
  // The reasons in brackets for missing.svg and the looped links are the system's own error texts,
  // compared word for word. An empty expectation means the file opens.
  const Row rows[] = {
      {"good.svg", ""},
      {"link.svg", ""},
      {"missing.svg", "cannot be opened (No such file or directory)"},
      {"fifo.svg", "is not a regular file (a pipe or a device)"},
      {"folder.svg", "is a folder, not a file"},
      {"loop1.svg", "cannot be opened (Too many levels of symbolic links)"},
      {"huge.svg", "is larger than 128 MiB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpenRequest request;
    request.what = OpenRequest::What::kFile;
    request.file = Path(row.name);
    std::unique_ptr<CDrawing> drawing;
    std::string name;
    // A refusal reads as the path, the reason and "; nothing opened", and leaves the drawing
    // pointer null; success gives an empty message.
    const std::string message = OpenProgramDrawing(request, "", ReadFile, &drawing, &name);
    EXPECT_EQ(message, row.expected.empty() ? "" : request.file + ": " + row.expected + "; nothing opened");
    EXPECT_EQ(drawing != nullptr, row.expected.empty());
  }
  OpenRequest last;
  last.what = OpenRequest::What::kLast;
  std::unique_ptr<CDrawing> drawing;
  std::string name;
  // For --last the path comes from the second argument and not from the request, and it is also
  // the name handed back.
  EXPECT_EQ(OpenProgramDrawing(last, good, ReadFile, &drawing, &name), "");
  EXPECT_EQ(name, good);
  EXPECT_EQ(OpenProgramDrawing(last, "", ReadFile, &drawing, &name),
            "--last: no folder to keep the last drawing in (the home folder is not known); nothing opened");
}

TEST_F(DrawingFiles, TheKeptDrawingReplacesTheOldOneWholeInAFolderOfTheUsersOwn) {
  // Neither state nor quorvane exists yet, so the first ReplaceFile has to create both folders.
  const std::string path = m_dir + "/state/quorvane/last.svg";
  IFiles& files = posix::PosixFiles();
  FileFailure why = FileFailure::Other;
  ASSERT_TRUE(files.ReplaceFile(path, {'o', 'l', 'd'}, &why));
  ASSERT_TRUE(files.ReplaceFile(path, {'n', 'e', 'w', '!'}, &why));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new!");
  struct stat st{};
  ASSERT_EQ(::stat((m_dir + "/state/quorvane").c_str(), &st), 0);
  // Folders and files made with the usual default modes and a umask of 022 would show 0755 and
  // 0644, so these checks need the modes to be set on purpose.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the picture of a screen is the user's alone";
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_dir + "/state/quorvane")) ++entries;
  EXPECT_EQ(entries, 1u) << "no new file is left beside it";
  // A folder where the file should go: nothing is replaced, and the failure says so.
  ASSERT_EQ(::mkdir((m_dir + "/taken").c_str(), 0700), 0);
  // A file cannot be renamed over a folder, so the replacement fails at its target even though the
  // parent folder is writable.
  ASSERT_EQ(::mkdir((m_dir + "/taken/last.svg").c_str(), 0700), 0);
  EXPECT_FALSE(files.ReplaceFile(m_dir + "/taken/last.svg", {'x'}, &why));
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_dir + "/taken")) ++left;
  // The one entry is the folder made above; a second would be a temporary file left behind by the
  // failed attempt.
  EXPECT_EQ(left, 1u);
}

TEST(LastDrawingPath, StateHomeWhenAbsoluteElseTheHomesLocalState) {
  struct Row {
    const char* state;
    const char* home;
    const char* expected;
  };
  // A trailing slash must not be doubled, a relative state folder counts as unset, and with
  // neither variable the result is empty, which OpenProgramDrawing reports as no folder to keep
  // the drawing in.
  const Row rows[] = {
      {"/s", "/h", "/s/quorvane/last.svg"},
      {"/s/", "/h", "/s/quorvane/last.svg"},
      {"rel", "/h", "/h/.local/state/quorvane/last.svg"},
      {nullptr, "/h/", "/h/.local/state/quorvane/last.svg"},
      {nullptr, nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    // The return type is spelled out because the returns mix const char* and nullptr, from which a
    // lambda cannot deduce one type.
    const std::string path = posix::LastDrawingPath([&](const char* name) -> const char* {
      if (std::string(name) == "XDG_STATE_HOME") return row.state;
      if (std::string(name) == "HOME") return row.home;
      return nullptr;
    });
    EXPECT_EQ(path, row.expected);
  }
}

// On the in-memory desktop: a drawing saved, ended, taken up again.
struct CSession {
  // Points the app at this session's dialog and command line. The app comes from the fixture and
  // is shared by successive sessions, so each new session has to set both again before DoModal.
  explicit CSession(COverlayApp& app, const std::string& commandLine, sim::SimConfig config = {}) : desk(config) {
    owner.Create(WS_OVERLAPPEDWINDOW);
    app.m_pMainWnd = &dialog;
    app.m_lpCmdLine = commandLine;
  }
  Screen Shot() {
    Screen s;
    for (int y = 0; y < desk.gdi().ScreenHeight(); ++y)
      for (int x = 0; x < desk.gdi().ScreenWidth(); ++x) s.push_back(desk.ScreenPixel(x, y));
    return s;
  }
  // Presses the held keys before the mouse button and releases them after it, so the modifiers
  // hold for the whole drag. points must not be empty; a single point makes a click without a
  // move.
  void Drag(std::vector<UINT> held, std::vector<Point> points) {
    for (UINT vk : held) desk.windows().KeyDown(vk);
    desk.MouseDown(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) desk.MouseMove(points[i]);
    desk.MouseUp(points.back());
    for (UINT vk : held) desk.windows().KeyUp(vk);
  }
  void Control(UINT vk) {
    desk.windows().KeyDown(VK_CONTROL);
    desk.KeyTap(vk);
    desk.windows().KeyUp(VK_CONTROL);
  }
  // A missing file and an empty one both give an empty string, so a test that needs the file has
  // to check for text.
  std::string File(const std::string& path) {
    const auto* bytes = desk.files().File(path);
    return bytes != nullptr ? std::string(bytes->begin(), bytes->end()) : std::string{};
  }
  // Members are built in this order and destroyed in reverse: the desktop has to exist before the
  // windows on it and outlast them, and the dialog takes the owner's address.
  sim::SimDesktop desk;
  CFrameWnd owner;
  COverlayDlg dialog{&owner};
};

// Counts differing pixels. Screens of unequal size give the larger size, which is never 0, so they
// cannot pass for equal.
std::size_t Differences(const Screen& a, const Screen& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

class ReopenTest : public SimFixture {};

TEST_F(ReopenTest, ASavedDrawingOpensAsItWas_UndoTakesItsLastMark_AndSavedAgainItLacksOnlyThat) {
  const std::string saved = "/home/user/Pictures/quorvane-2026-12-22-103005";
  std::string svg, last;
  Screen drawn, beforeLast;
  {
    CSession first(app, "-thickness:3");
    // Steps given to Then wait in line and run inside the dialog's message loop, so none of this
    // happens until DoModal below.
    first.desk.Then([&] {
      first.Drag({}, {{100, 100}, {300, 140}, {320, 300}});
      first.Drag({VK_CONTROL}, {{400, 100}, {600, 260}});
      first.Drag({0x09}, {{100, 400}, {301, 520}});
      first.desk.windows().KeyDown(VK_SHIFT);
      first.desk.KeyTap('R');  // the red highlighter
      first.desk.windows().KeyUp(VK_SHIFT);
      first.Drag({}, {{500, 400}, {700, 420}});
      first.desk.KeyTap('B');  // the blue pen again
    });
    first.desk.Then([&] {
      // Taken with four marks on the screen, before the arrow is drawn; the second session must
      // look like this after its undo.
      beforeLast = first.Shot();
      first.Drag({VK_CONTROL, VK_SHIFT}, {{800, 600}, {900, 650}});
    });
    first.desk.Then([&] {
      // Taken before the save, whose note would otherwise be part of the picture compared later.
      drawn = first.Shot();
      first.Control('S');
    });
    first.desk.Then([&] { first.desk.KeyTap('X'); });
    first.dialog.DoModal();
    // The files live in this session's desktop, so their text has to be copied out before the
    // block ends.
    svg = first.File(saved + ".svg");
    last = first.File("/home/user/.local/state/quorvane/last.svg");
  }
  ASSERT_FALSE(svg.empty());
  EXPECT_TRUE(last == svg) << "the end kept the drawing as it was saved: " << last.size() << " bytes";

  auto drawing = std::make_unique<CDrawing>();
  ASSERT_EQ(Read(svg, drawing.get()), "");
  ASSERT_EQ(drawing->marks.size(), 5u);
  // The app takes over the drawing, and the name goes with it; both must be set before the dialog
  // starts.
  app.m_pOpened = std::move(drawing);
  app.m_strOpenedName = "drawing.svg";
  CSession second(app, "");
  second.desk.Then([&] {
    EXPECT_EQ(Differences(second.Shot(), drawn), 0u) << "the picture and every mark as they were";
    EXPECT_EQ(second.dialog.Marks().size(), 5u);
    EXPECT_FALSE(second.desk.clipboard().IsBitmapAvailable()) << "the desktop was not captured";
    second.Control('S');
  });
  second.desk.Then([&] {
    // The second desktop began with no files, so the same name is free again. The later save finds
    // it taken and goes to the name ending in -1.
    EXPECT_TRUE(second.File(saved + ".svg") == svg) << "saved again unchanged, it is the same file";
    // The note lies over the drawing, so time has to pass it by before the screen can be compared
    // after the undo.
    second.desk.windows().AdvanceTime(COverlayDlg::kNoteMs);  // the note of the save goes
  });
  second.desk.Then([&] { second.Control('Z'); });
  second.desk.Then([&] {
    EXPECT_EQ(Differences(second.Shot(), beforeLast), 0u) << "undo took the arrow away";
    second.Control('S');
  });
  second.desk.Then([&] {
    const std::string undone = second.File(saved + "-1.svg");
    // Exactly the arrow's line is gone.
    const std::size_t arrow = svg.rfind("<path ");
    ASSERT_NE(arrow, std::string::npos);
    const std::size_t arrowEnd = svg.find('\n', arrow) + 1;
    EXPECT_TRUE(undone == svg.substr(0, arrow) + svg.substr(arrowEnd)) << undone.substr(undone.find("<g "));
    second.desk.windows().KeyDown('E');  // the eraser takes the rectangle
    second.desk.windows().KeyUp('E');
    // The rectangle runs from (400, 100) to (600, 260), so this short drag at y 180 starts on its
    // left edge.
    second.Drag({}, {{400, 180}, {402, 180}});
  });
  second.desk.Then([&] {
    // Of the five marks read, undo took the arrow and the eraser the rectangle, which leaves
    // three.
    EXPECT_EQ(second.dialog.Marks().size(), 3u);
    second.desk.KeyTap('X');
  });
  second.dialog.DoModal();
  CDrawing kept;
  ASSERT_EQ(Read(second.File("/home/user/.local/state/quorvane/last.svg"), &kept), "");
  EXPECT_EQ(kept.marks.size(), 3u);
  EXPECT_EQ(second.desk.gdi().LiveBitmaps(), 1) << "the picture alone, which the dialog keeps until it goes";
}

// A text, an empty line and characters the SVG escapes among them, saved and taken up again:
// the same lines in the same place, and saved again it is the same file.
TEST_F(ReopenTest, ATextOpensWithItsLinesInTheirPlace_AndSavedAgainIsTheSameFile) {
  const std::string saved = "/home/user/Pictures/quorvane-2026-12-22-103005";
  std::string svg;
  Screen drawn;
  {
    CSession first(app, "-thickness:4");
    first.desk.Then([&] {
      first.desk.KeyTap('T');
      first.desk.MouseDown({120, 90});
      first.desk.MouseUp({120, 90});
      // The key code is the same for every character; the text passed with it is what gets typed.
      for (const char16_t c : std::u16string(u"a<b & \"c\"")) first.desk.KeyTapTyping('A', std::u16string(1, c));
      first.desk.KeyTap(VK_RETURN);
      // The second Return ends a line with nothing in it, which makes the empty line expected
      // between the two texts.
      first.desk.KeyTap(VK_RETURN);
      first.desk.KeyTapTyping('2', u"\u00e9!");
      // Escape here ends only the text: the dialog stays open for the steps that follow.
      first.desk.KeyTap(VK_ESCAPE);
    });
    first.desk.Then([&] {
      drawn = first.Shot();
      first.Control('S');
    });
    first.desk.Then([&] { first.desk.KeyTap('X'); });
    first.dialog.DoModal();
    svg = first.File(saved + ".svg");
  }
  ASSERT_NE(svg.find("<text "), std::string::npos) << svg.substr(svg.find("<g "));
  auto drawing = std::make_unique<CDrawing>();
  ASSERT_EQ(Read(svg, drawing.get()), "");
  ASSERT_EQ(drawing->marks.size(), 1u);
  ASSERT_EQ(drawing->marks.front()->Kind(), MarkKind::Text);
  // The cast is valid because the assertion above has already stopped the test for any other kind.
  const auto& read = static_cast<const CTextMark&>(*drawing->marks.front());
  EXPECT_EQ(read.Lines().size(), 3u);
  EXPECT_EQ(read.LineUtf8(0), "a<b & \"c\"");
  EXPECT_EQ(read.LineUtf8(1), "");
  EXPECT_EQ(read.LineUtf8(2), "\xc3\xa9!");
  app.m_pOpened = std::move(drawing);
  app.m_strOpenedName = "drawing.svg";
  CSession second(app, "");
  second.desk.Then([&] {
    EXPECT_EQ(Differences(second.Shot(), drawn), 0u) << "the text where it was";
    second.Control('S');
  });
  second.desk.Then([&] {
    EXPECT_TRUE(second.File(saved + ".svg") == svg) << "saved again unchanged, it is the same file";
    second.desk.KeyTap('X');
  });
  second.dialog.DoModal();
}

TEST_F(ReopenTest, ADrawingLargerThanTheScreenIsShownScaledDownAndSaysSo) {
  std::vector<std::unique_ptr<CMark>> marks;
  // Halved to fit the 1024x768 screen, the corners become (100, 100) and (900, 700), so the pixel
  // (500, 100) checked below lies on the top edge.
  marks.push_back(Mark(MarkKind::Rectangle, {3, PS_SOLID, Rgb(0, 0, 255)}, {{200, 200}, {1800, 1400}}));
  auto drawing = std::make_unique<CDrawing>();
  ASSERT_EQ(Read(Svg(2048, 1536, {marks[0].get()}), drawing.get()), "");
  app.m_pOpened = std::move(drawing);
  app.m_strOpenedName = "big.svg";
  CSession session(app, "");
  // Capture starts before DoModal because the message is printed while the dialog runs, with the
  // same words as the note on the screen.
  testing::internal::CaptureStderr();
  session.desk.Then([&] {
    EXPECT_EQ(session.dialog.Note(), "big.svg is 2048x1536, larger than the screen: shown at 50% (1024x768)");
    EXPECT_EQ(session.dialog.Marks().PictureWidth(), 1024);
    ASSERT_EQ(session.dialog.Marks().size(), 1u);
    EXPECT_EQ(session.dialog.Marks()[0].m_points, (std::vector<Point>{{100, 100}, {900, 700}}));
    EXPECT_EQ(session.desk.ScreenPixel(500, 100), Rgb(0, 0, 255));
    session.desk.KeyTap('X');
  });
  session.dialog.DoModal();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quorvane: big.svg is 2048x1536, larger than the screen: shown at 50% (1024x768)\n");
}

TEST_F(ReopenTest, NoLastKeepsNothing_NorAnEndWithoutMarks_AndAFailedKeepIsToldWithoutHoldingTheEnd) {
  {
    // The picture alone, its stroke wiped: the drawing kept before stays.
    CSession session(app, "");
    // A drawing kept earlier, put there so that an end without marks can be seen to leave it
    // unchanged.
    session.desk.files().Put("/home/user/.local/state/quorvane/last.svg", {'o', 'l', 'd'});
    session.desk.Then([&] {
      session.Drag({}, {{10, 10}, {50, 50}});
      session.desk.KeyTap('C');
    });
    session.desk.Then([&] { session.desk.KeyTap('X'); });
    session.dialog.DoModal();
    EXPECT_EQ(session.File("/home/user/.local/state/quorvane/last.svg"), "old");
  }
  {
    CSession session(app, "-nolast");
    session.desk.Then([&] {
      // A mark is drawn here, so the lack of any file can only come from the switch.
      session.Drag({}, {{10, 10}, {50, 50}});
      session.desk.KeyTap('X');
    });
    session.dialog.DoModal();
    EXPECT_EQ(session.desk.files().Files().size(), 0u);
  }
  CSession session(app, "");
  // This sets the reason to be reported, and the next line picks the call that fails with it.
  session.desk.files().SetFailure(FileFailure::NoSpace);
  session.desk.Fail(sim::SimCall::ReplaceFile);
  testing::internal::CaptureStderr();
  session.desk.Then([&] {
    session.Drag({}, {{10, 10}, {50, 50}});
    session.desk.KeyTap(VK_RETURN);  // Enter ends it too
  });
  session.dialog.DoModal();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quorvane: Failed: keep the drawing in /home/user/.local/state/quorvane/last.svg (no space left on the disk)\n");
  const sim::SimWindow* window = session.desk.windows().Window(session.dialog.m_hWnd);
  // Either outcome means the window is gone: the desktop no longer knows it, or knows it as
  // destroyed.
  EXPECT_TRUE(window == nullptr || window->destroyed) << "the end went on";
}

}  // namespace
}  // namespace qv
