// The parts of the X11 program that need no server: key codes, the rebuilt command line, cursor
// files and the clipboard's picture formats.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <png.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/CommandLineTail.h"
#include "app/SwitchParser.h"
#include "platform/x11/CursorFile.h"
#include "platform/x11/ImageCodec.h"
#include "platform/x11/LazyLibrary.h"
#include "platform/x11/X11CommandLine.h"
#include "platform/x11/X11Keeper.h"
#include "platform/x11/X11Keys.h"
#include "platform/x11/X11Monitors.h"

namespace qv {
// Google Test finds this by argument-dependent lookup, so it has to stand in the namespace of Rect
// and not in the unnamed one below. A failed comparison of rectangles, or of vectors of them, then
// shows the edges, as in "0,0 to 3840,1080".
void PrintTo(const Rect& r, std::ostream* out) {
  *out << r.left << "," << r.top << " to " << r.right << "," << r.bottom;
}
}  // namespace qv

namespace qv::x11 {
namespace {

// Two keysyms go in because neither is enough alone. Shift turns the 1 key into an exclamation
// mark, yet the code must stay '1', so the base symbol decides there. On the keypad the base
// symbol is XK_KP_Next with or without Num Lock, and the resolved one tells digit 3 (0x60 + 3 =
// 0x63) from Page Down (0x22).
TEST(X11Keys, KeysymsGiveTheWindowsCodes) {
  struct Row {
    const char* name;
    KeySym base;
    KeySym resolved;
    // The expected virtual-key code; 0 stands for a key that has none.
    UINT vk;
  };
  const Row rows[] = {
      {"letter", XK_r, XK_r, 'R'},
      {"shifted letter", XK_r, XK_R, 'R'},
      {"shifted digit keeps the digit", XK_1, XK_exclam, '1'},
      {"keypad 3 with Num Lock", XK_KP_Next, XK_KP_3, 0x63},
      {"keypad 3 without Num Lock", XK_KP_Next, XK_KP_Next, 0x22},
      {"keypad 0 with Num Lock", XK_KP_Insert, XK_KP_0, 0x60},
      {"keypad multiply", XK_KP_Multiply, XK_KP_Multiply, 0x6A},
      {"keypad enter is Return", XK_KP_Enter, XK_KP_Enter, 0x0D},
      {"F1", XK_F1, XK_F1, 0x70},
      {"F3", XK_F3, XK_F3, 0x72},
      {"F24", XK_F24, XK_F24, 0x87},
      {"Escape", XK_Escape, XK_Escape, 0x1B},
      {"Return", XK_Return, XK_Return, 0x0D},
      {"space", XK_space, XK_space, 0x20},
      {"semicolon", XK_semicolon, XK_colon, 0xBA},
      {"equal", XK_equal, XK_plus, 0xBB},
      {"comma", XK_comma, XK_less, 0xBC},
      {"minus", XK_minus, XK_underscore, 0xBD},
      {"period", XK_period, XK_greater, 0xBE},
      {"slash", XK_slash, XK_question, 0xBF},
      {"grave", XK_grave, XK_asciitilde, 0xC0},
      {"left bracket", XK_bracketleft, XK_braceleft, 0xDB},
      {"backslash", XK_backslash, XK_bar, 0xDC},
      {"right bracket", XK_bracketright, XK_braceright, 0xDD},
      {"apostrophe", XK_apostrophe, XK_quotedbl, 0xDE},
      {"left shift", XK_Shift_L, XK_Shift_L, 0x10},
      {"right alt", XK_Alt_R, XK_Alt_R, 0x12},
      {"arrow", XK_Left, XK_Left, 0x25},
      {"no code", XK_VoidSymbol, XK_VoidSymbol, 0},
  };
  // The checks are EXPECT, so one wrong row does not hide the rows after it; the trace puts the
  // row's name into the failure message.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(VirtualKeyFromKeysyms(row.base, row.resolved), row.vk);
  }
}

// Latin-1 keysyms equal their code points, and Unicode keysyms are the code point plus 0x01000000,
// so 0x01000416 gives U+0416. Keypad symbols lie outside both ranges and still have to give their
// digit or operator. Return, BackSpace and Escape count as typing nothing, although ASCII has
// control characters for them.
TEST(X11Keys, SymbolsTypeTheirCharacters_KeysThatTypeNothingGiveNone) {
  struct Row {
    const char* name;
    KeySym keysym;
    // 0 when the key types no character, so a caller can test the result directly.
    char32_t typed;
  };
  const Row rows[] = {
      {"a letter", XK_a, U'a'},
      {"a capital", XK_W, U'W'},
      {"a Latin-1 letter", XK_eacute, U'\u00e9'},
      {"the sharp s", XK_ssharp, U'\u00df'},
      {"a blank", XK_space, U' '},
      {"a Unicode symbol", 0x01000416, U'\u0416'},
      {"beyond the first plane", 0x0101F600, U'\U0001F600'},
      {"the euro sign", XK_EuroSign, U'\u20ac'},
      {"keypad digit", XK_KP_7, U'7'},
      {"keypad operator", XK_KP_Add, U'+'},
      {"Return", XK_Return, 0},
      {"BackSpace", XK_BackSpace, 0},
      {"Escape", XK_Escape, 0},
      {"a modifier", XK_Shift_L, 0},
      {"a function key", XK_F3, 0},
      {"a dead key", XK_dead_acute, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(keys::CharacterOfKeysym(static_cast<keys::Keysym>(row.keysym)), row.typed);
  }
}

// The keypad's Enter shares the code 0x0D with Return, and its 3 without Num Lock shares 0x22 with
// Page Down, so the extended flag is what still tells such keys apart. Enter on the keypad is
// extended, while the digit keys there are not.
TEST(X11Keys, NavigationBlockIsExtendedAndKeypadIsNot) {
  EXPECT_TRUE(IsExtendedKey(XK_Next, XK_Next));
  EXPECT_TRUE(IsExtendedKey(XK_KP_Enter, XK_KP_Enter));
  EXPECT_FALSE(IsExtendedKey(XK_KP_Next, XK_KP_3));
  EXPECT_FALSE(IsExtendedKey(XK_r, XK_r));
}

// The result is the smallest rectangle around the monitors after each is cut to the root. For the
// monitor at 3000,500 to 4920,1580 the cut leaves 3000,500 to 3840,1080, and together with 0,0 to
// 1920,1080 that gives 0,0 to 3840,1080. Empty monitors must drop out before the union, or the one
// at 500,500 would take part in it. With nothing left the root itself is the answer, so a caller
// never gets an empty area.
TEST(X11Monitors, BoundsAreTheMonitorsCutToTheRoot) {
  struct Row {
    const char* name;
    std::vector<Rect> monitors;
    Rect root;
    Rect want;
  };
  // Rectangles are left, top, right, bottom, with right and bottom just past the last pixel: the
  // root is 3840 wide, and two neighbours share the edge 1920 without overlapping.
  const Rect root{0, 0, 3840, 1080};
  const Row rows[] = {
      {"no monitor reported: the root", {}, root, root},
      {"two side by side fill the root", {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}}, root, root},
      {"listed right to left", {{1920, 0, 3840, 1080}, {0, 0, 1920, 1080}}, root, root},
      {"one taller, one lower", {{0, 0, 1280, 1024}, {1280, 424, 2304, 1024}}, {0, 0, 2304, 1024},
       {0, 0, 2304, 1024}},
      {"an unused corner of the root stays out", {{0, 0, 1920, 1080}, {1920, 0, 3200, 720}}, root,
       {0, 0, 3200, 1080}},
      {"monitors away from the root's corner", {{100, 50, 1000, 700}, {1000, 50, 1800, 650}}, root,
       {100, 50, 1800, 700}},
      {"one monitor shows part of the root", {{0, 0, 1920, 1080}}, root, {0, 0, 1920, 1080}},
      {"a clone of the same picture", {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, root, {0, 0, 1920, 1080}},
      {"one reaching past the root is cut", {{0, 0, 1920, 1080}, {3000, 500, 4920, 1580}}, root,
       {0, 0, 3840, 1080}},
      {"one wholly outside counts for nothing", {{0, 0, 1920, 1080}, {4000, 0, 5920, 1080}}, root,
       {0, 0, 1920, 1080}},
      {"negative origin is cut at 0,0", {{-1920, 0, 0, 1080}, {0, 0, 1920, 1080}}, root, {0, 0, 1920, 1080}},
      {"empty monitors count for nothing", {{500, 500, 500, 900}, {0, 0, 800, 0}, {10, 10, 810, 610}}, root,
       {10, 10, 810, 610}},
      {"none on the root: the root", {{4000, 0, 5000, 100}}, root, root},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MonitorsBounds(row.monitors, row.root), row.want);
  }
}

// The RandR list comes first and keeps its order; a Xinerama screen is appended when no equal
// rectangle is there yet. The comparison below is of whole vectors, so a change of order fails as
// much as a duplicate does.
TEST(X11Monitors, XineramaScreensThatRandrDidNotListAreAdded) {
  struct Row {
    const char* name;
    std::vector<Rect> randr;
    std::vector<Rect> xinerama;
    std::vector<Rect> want;
  };
  const Rect left{0, 0, 1024, 768}, right{1024, 0, 1824, 600};
  const Row rows[] = {
      {"neither", {}, {}, {}},
      {"the two agree: listed once", {left, right}, {left, right}, {left, right}},
      {"in another order", {left, right}, {right, left}, {left, right}},
      {"only RandR", {left, right}, {}, {left, right}},
      {"only Xinerama", {}, {left, right}, {left, right}},
      {"RandR knows only the first screen of the joined root", {left}, {left, right}, {left, right}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(JoinMonitors(row.randr, row.xinerama), row.want);
  }
}

// Arguments are joined by one blank, and quotes go in just where a blank would split one. For a
// switch they go round the value after the colon, so the parser still sees the switch name bare. A
// blank in the name itself, or an argument that is no switch, puts the quotes round the whole
// argument. Quotes the user typed already do that work and must not be doubled.
TEST(X11CommandLine, BlanksAreQuotedSoTheSwitchParserSeesTheTypedValue) {
  struct Row {
    const char* name;
    std::vector<const char*> argv;
    std::string line;
  };
  const Row rows[] = {
      {"no arguments", {"quorvane"}, "quorvane"},
      {"plain switches", {"quorvane", "-color:0,255,0", "-start"}, "quorvane -color:0,255,0 -start"},
      {"program name with a blank", {"/opt/my tools/quorvane", "-x"}, "\"/opt/my tools/quorvane\" -x"},
      {"switch value with a blank", {"q", "-cursor:/tmp/a b.cur"}, "q -cursor:\"/tmp/a b.cur\""},
      {"slash switch value", {"q", "/cursor:a b"}, "q /cursor:\"a b\""},
      {"blank in the switch name", {"q", "-a b:c"}, "q \"-a b:c\""},
      {"other argument with a blank", {"q", "two words"}, "q \"two words\""},
      {"value quoted by the user", {"q", "-cursor:\"/p/my pen.cur\""}, "q -cursor:\"/p/my pen.cur\""},
      {"quoted value then more", {"q", "-a:\"x y\"-b", "-c"}, "q -a:\"x y\"-b -c"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(BuildCommandLine(static_cast<int>(row.argv.size()), row.argv.data()), row.line);
  }
}

// Follows a command line through all three steps: BuildCommandLine joins and quotes the arguments,
// CommandLineTail drops the program name, and CSwitchParser takes the value without its quotes.
// The program path has a blank too, so the tail has to skip a quoted name and not stop at the
// first blank.
TEST(X11CommandLine, QuotedValueReachesTheSwitchParserWhole) {
  const char* argv[] = {"/opt/my tools/quorvane", "-cursor:/tmp/my pointer.cur", "-color:1,2,3"};
  // The count has to match the array by hand, because this argv has no closing null pointer as the
  // one given to main has.
  const std::string line = BuildCommandLine(3, argv);
  CSwitchParser parser(CommandLineTail(line.c_str()).c_str(), /*caseSensitive=*/false);
  ASSERT_TRUE(parser.HasSwitch("cursor"));
  EXPECT_STREQ(parser.GetSwitchValue("cursor"), "/tmp/my pointer.cur");
  EXPECT_STREQ(parser.GetSwitchValue("color"), "1,2,3");
}

// ./run '-cursor:"/p/my pen.cur"' must load the same file as the shell-quoted form, as it does
// when Wine hands the Windows build its command line.
TEST(X11CommandLine, ValueQuotedByTheUserReachesTheSwitchParserWhole) {
  // The inner quotes are real characters of the argument here, as they are when the shell passes
  // on a single-quoted word.
  const char* argv[] = {"quorvane", "-cursor:\"/tmp/my pointer.cur\"", "-start"};
  const std::string line = BuildCommandLine(3, argv);
  CSwitchParser parser(CommandLineTail(line.c_str()).c_str(), /*caseSensitive=*/false);
  EXPECT_STREQ(parser.GetSwitchValue("cursor"), "/tmp/my pointer.cur");
  EXPECT_TRUE(parser.HasSwitch("start"));
}

// A .cur file with one or more entries, built the way Windows writes them.
class CCurBuilder {
 public:
  // A width x width 32-bit image; alpha 0 everywhere makes the AND mask decide. A masked
  // top-left pixel is black, as a transparent pixel is stored.
  static std::vector<std::uint8_t> Dib32(int width, std::uint32_t bgra, bool maskTopLeft) {
    // The parts go in the order of the format: header, colour rows, then the AND mask. A 32-bit
    // image has no palette, and its rows need no padding, since every pixel is four bytes.
    std::vector<std::uint8_t> d;
    Header(&d, width, 32, 0);
    for (int y = 0; y < width; ++y) {
      for (int x = 0; x < width; ++x) {
        // Rows are stored bottom-up, so the picture's top-left pixel is the first of the last row
        // written. Its colour is cleared but its alpha is kept: 0x80FF0000 is stored as
        // 0x80000000, which lets a test see whether alpha or the mask decided.
        Put32(&d, maskTopLeft && y == width - 1 && x == 0 ? (bgra & 0xFF000000u) : bgra);
      }
    }
    Mask(&d, width, maskTopLeft);
    return d;
  }
  // A 1-bit image with a black and white palette: pixel bits all 1 (white).
  static std::vector<std::uint8_t> Dib1(int width, bool maskTopLeft) {
    std::vector<std::uint8_t> d;
    Header(&d, width, 1, 2);
    // Index 0 is black and index 1 white, so the 0xFF bytes written below select white throughout.
    Put32(&d, 0x00000000);
    Put32(&d, 0x00FFFFFF);
    // DIB rows are padded to a multiple of 32 bits: a width of 32 takes 4 bytes, and a width of 33
    // would take 8.
    const int stride = ((width + 31) / 32) * 4;
    for (int y = 0; y < width; ++y) {
      for (int i = 0; i < stride; ++i) d.push_back(0xFF);
    }
    Mask(&d, width, maskTopLeft);
    return d;
  }
  // One image of the file: the side length for its directory entry, its hot spot, and the image
  // bytes, which may be a DIB or a whole PNG.
  struct Entry {
    int size;
    int xHot;
    int yHot;
    std::vector<std::uint8_t> image;
  };
  // Writes the 6-byte file header, one 16-byte directory entry per image, then the images
  // themselves. The directory comes first but holds the offsets of what follows, so these are
  // worked out in advance from the image sizes.
  static std::vector<std::uint8_t> File(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> f;
    Put16(&f, 0);
    // Type 2 marks a cursor; an icon has 1 here and is otherwise laid out alike.
    Put16(&f, 2);
    Put16(&f, static_cast<std::uint16_t>(entries.size()));
    // The first image starts right after the directory: with three entries at 6 + 3 * 16 = 54.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (const Entry& e : entries) {
      // Width and height have one byte each, and the format writes 256 as 0, which the remainder
      // gives.
      f.push_back(static_cast<std::uint8_t>(e.size % 256));
      f.push_back(static_cast<std::uint8_t>(e.size % 256));
      f.push_back(0);
      f.push_back(0);
      // In a cursor these two fields are the hot spot; an icon keeps its planes and bit depth in
      // the same place.
      Put16(&f, static_cast<std::uint16_t>(e.xHot));
      Put16(&f, static_cast<std::uint16_t>(e.yHot));
      Put32(&f, static_cast<std::uint32_t>(e.image.size()));
      Put32(&f, offset);
      offset += static_cast<std::uint32_t>(e.image.size());
    }
    // The images must follow in the order of the directory and without gaps, because the offsets
    // above were summed that way.
    for (const Entry& e : entries) f.insert(f.end(), e.image.begin(), e.image.end());
    return f;
  }

 private:
  // Least significant byte first, whatever the byte order of the machine running the test.
  static void Put16(std::vector<std::uint8_t>* d, std::uint16_t v) {
    d->push_back(static_cast<std::uint8_t>(v));
    d->push_back(static_cast<std::uint8_t>(v >> 8));
  }
  static void Put32(std::vector<std::uint8_t>* d, std::uint32_t v) {
    Put16(d, static_cast<std::uint16_t>(v));
    Put16(d, static_cast<std::uint16_t>(v >> 16));
  }
  // Writes the 40-byte bitmap header; the caller appends the palette, if there is one, and the
  // rows after it.
  static void Header(std::vector<std::uint8_t>* d, int width, int bits, int colors) {
    Put32(d, 40);
    Put32(d, static_cast<std::uint32_t>(width));
    // The height in a cursor's DIB counts the colour rows and the mask rows together, so it is
    // twice that of the picture: 64 for a 32 x 32 image.
    Put32(d, static_cast<std::uint32_t>(2 * width));
    Put16(d, 1);
    Put16(d, static_cast<std::uint16_t>(bits));
    for (int i = 0; i < 4; ++i) Put32(d, 0);  // compression, image size, resolution
    Put32(d, static_cast<std::uint32_t>(colors));
    Put32(d, 0);
  }
  // Bottom-up rows: the top-left pixel is the first bit of the last row.
  static void Mask(std::vector<std::uint8_t>* d, int width, bool topLeft) {
    // The mask has one bit a pixel and the same 32-bit row padding as the image, but its own
    // stride whatever the image's depth.
    const int stride = ((width + 31) / 32) * 4;
    for (int y = 0; y < width; ++y) {
      for (int i = 0; i < stride; ++i) {
        // The leftmost pixel is the highest bit of a byte, hence 0x80.
        d->push_back(topLeft && y == width - 1 && i == 0 ? 0x80 : 0x00);
      }
    }
  }
};

// A DIB image as a cursor file stores it, from a description of its pixels: the values are
// the file's own pixel values (palette indices, or the bits the channel masks select), given
// top row first whatever order the file stores them in.
struct DibShape {
  int width;
  int height;
  int bits;
  // Stored as a negative height in the header; the values below stay top row first either way.
  bool topDown = false;
  // 0 is plain pixels, 3 is bit fields; the masks are written for 3 alone.
  std::uint32_t compression = 0;
  // 40 is the plain header. From 52 bytes on the colour masks lie inside it, and from 56 the alpha
  // mask as well.
  std::uint32_t headerSize = 40;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha (for bit fields)
  std::vector<std::uint32_t> palette;     // 0x00RRGGBB
  // Must hold width * height entries, since BuildDib indexes it by row and column without a check.
  std::vector<std::uint32_t> values;
};

// Lays out header, masks where they stand outside the header, palette, pixel rows and AND mask, in
// that order. Compression, depth and header size are written as given even when they do not fit
// together, which the test of refused headers makes use of.
std::vector<std::uint8_t> BuildDib(const DibShape& d) {
  std::vector<std::uint8_t> out(d.headerSize, 0);
  // Writes the low n bytes of x over bytes that exist already; append, next to it, makes the
  // vector grow instead.
  const auto put = [](std::vector<std::uint8_t>* v, std::size_t at, std::uint32_t x, int n) {
    for (int i = 0; i < n; ++i) (*v)[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
  };
  const auto append = [](std::vector<std::uint8_t>* v, std::uint32_t x, int n) {
    for (int i = 0; i < n; ++i) v->push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  };
  put(&out, 0, d.headerSize, 4);
  put(&out, 4, static_cast<std::uint32_t>(d.width), 4);
  // Twice the height because of the mask rows, and negative when the rows run top-down: two rows
  // top-down are stored as -4, or 0xFFFFFFFC.
  put(&out, 8, static_cast<std::uint32_t>(d.topDown ? -2 * d.height : 2 * d.height), 4);
  put(&out, 12, 1, 2);
  put(&out, 14, static_cast<std::uint32_t>(d.bits), 2);
  put(&out, 16, d.compression, 4);
  put(&out, 32, static_cast<std::uint32_t>(d.palette.size()), 4);
  // A 40-byte header has no room for the masks, so three of them follow it, without one for alpha.
  // In a longer header they start at byte 40, which places alpha at 52.
  if (d.compression == 3) {
    if (d.headerSize >= 52) {
      for (int i = 0; i < 3; ++i) put(&out, 40 + 4 * i, d.masks[i], 4);
      if (d.headerSize >= 56) put(&out, 52, d.masks[3], 4);
    } else {
      for (int i = 0; i < 3; ++i) append(&out, d.masks[i], 4);
    }
  }
  // Written low byte first, 0x00RRGGBB becomes blue, green, red, 0, the order of a DIB palette.
  for (std::uint32_t c : d.palette) append(&out, c, 4);
  // Three pixels of 24 bits are 72 bits, rounded up to 96, so 12 bytes of which the last 3 are
  // padding. That is why the tests use odd widths: a reader that forgets the padding goes wrong
  // from the second row on.
  const std::size_t stride = ((static_cast<std::size_t>(d.width) * d.bits + 31) / 32) * 4;
  for (int r = 0; r < d.height; ++r) {
    // r counts rows as stored and y rows as seen; bottom-up storage begins with the bottom one.
    const int y = d.topDown ? r : d.height - 1 - r;
    std::vector<std::uint8_t> row(stride, 0);
    for (int x = 0; x < d.width; ++x) {
      const std::uint32_t v = d.values[static_cast<std::size_t>(y) * d.width + x];
      if (d.bits >= 16) {
        put(&row, static_cast<std::size_t>(x) * (d.bits / 8), v, d.bits / 8);
      } else {
        const int perByte = 8 / d.bits;
        // Small pixels are packed from the high end of the byte. At 4 bits the shift is 4 for x =
        // 0 and 0 for x = 1, so the row 1, 2, 15 becomes 0x12, 0xF0.
        row[x / perByte] |= static_cast<std::uint8_t>(v << (8 - d.bits * (x % perByte + 1)));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  // An AND mask of zeros: every pixel is drawn as it is.
  out.insert(out.end(), ((static_cast<std::size_t>(d.width) + 31) / 32) * 4 * d.height, 0);
  return out;
}

// Wraps one image in a cursor file with its hot spot at 0,0. The size goes into the directory
// entry for both sides and need not match the image.
std::vector<std::uint8_t> CursorOf(const std::vector<std::uint8_t>& image, int size) {
  std::vector<std::uint8_t> f = {0, 0, 2, 0, 1, 0, static_cast<std::uint8_t>(size),
                                 static_cast<std::uint8_t>(size), 0, 0, 0, 0, 0, 0};
  // The last two fields of the entry are the length of the image and its offset, 22 being the
  // 6-byte header plus one 16-byte entry.
  for (std::uint32_t v : {static_cast<std::uint32_t>(image.size()), 22u}) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  f.insert(f.end(), image.begin(), image.end());
  return f;
}

TEST(X11CursorFile, ReadsEveryDibKind) {
  // Entry 7 is 0x777777, so a pixel read with its two nibbles swapped shows up as another grey.
  std::vector<std::uint32_t> grey16;
  for (std::uint32_t i = 0; i < 16; ++i) grey16.push_back(i * 0x111111u);
  // Red rises, green falls and blue rises at half the speed, so swapped channels or a wrong index
  // give a different colour: entry 128 is 0x807F40.
  std::vector<std::uint32_t> ramp256;
  for (std::uint32_t i = 0; i < 256; ++i) ramp256.push_back((i << 16) | ((255 - i) << 8) | (i / 2));
  struct Row {
    const char* name;
    DibShape dib;
    // Expected pixels, top row first, with alpha in the high byte and the colours already
    // multiplied by it.
    std::vector<std::uint32_t> argb;
  };
  // The initializers follow the member order of DibShape, so a member added in the middle shifts
  // them all. Sources without alpha come out as 0xFF because their mask is all zero. In the last
  // row 0xFF000080 is red 0xFF with alpha 0x80 in the low byte, which makes 0x80800000 once
  // multiplied.
  const Row rows[] = {
      {"4-bit, bottom-up, odd width",
       {3, 2, 4, false, 0, 40, {}, grey16, {1, 2, 15, 0, 7, 8}},
       {0xFF111111, 0xFF222222, 0xFFFFFFFF, 0xFF000000, 0xFF777777, 0xFF888888}},
      {"8-bit, whole palette",
       {3, 2, 8, false, 0, 40, {}, ramp256, {0, 128, 255, 1, 64, 200}},
       {0xFF000000 | ramp256[0], 0xFF000000 | ramp256[128], 0xFF000000 | ramp256[255],
        0xFF000000 | ramp256[1], 0xFF000000 | ramp256[64], 0xFF000000 | ramp256[200]}},
      {"8-bit, three colours used",
       {2, 2, 8, false, 0, 40, {}, {0xFF0000, 0x00FF00, 0x0000FF}, {2, 1, 0, 2}},
       {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF0000FF}},
      {"24-bit, bottom-up, padded rows",
       {3, 2, 24, false, 0, 40, {}, {}, {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x010203}},
       {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203}},
      {"24-bit, top-down",
       {3, 2, 24, true, 0, 40, {}, {}, {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x010203}},
       {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203}},
      {"32-bit, top-down, alpha premultiplied",
       {2, 2, 32, true, 0, 40, {}, {}, {0xFF112233, 0x80FF0000, 0x00FFFFFF, 0xFF000000}},
       {0xFF112233, 0x80800000, 0x00000000, 0xFF000000}},
      {"16-bit, 5-5-5",
       {2, 1, 16, false, 0, 40, {}, {}, {0x7C00, (16u << 5) | 31u}},
       {0xFFFF0000, 0xFF0083FF}},  // 16 of 31 is 131 of 255
      {"16-bit, 5-6-5 bit fields",
       {2, 1, 16, false, 3, 40, {0xF800, 0x07E0, 0x001F, 0}, {}, {0xF800 | 0x001F, 0x07E0}},
       {0xFFFF00FF, 0xFF00FF00}},
      {"32-bit bit fields after the header, red in the low byte",
       {2, 1, 32, false, 3, 40, {0x000000FF, 0x0000FF00, 0x00FF0000, 0}, {}, {0x000000FF, 0x00332211}},
       {0xFFFF0000, 0xFF112233}},
      {"32-bit bit fields in a 108-byte header, alpha in the low byte",
       {2, 1, 32, false, 3, 108, {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}, {},
        {0x102030FF, 0xFF000080}},
       {0xFF102030, 0x80800000}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The directory gets the width for both sides, so a 3 x 2 image is announced as 3 x 3; the
    // size checked below has to come from the DIB header.
    const auto file = CursorOf(BuildDib(row.dib), row.dib.width);
    const auto cursor = ParseCursorFile(file.data(), file.size());
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(cursor->width, row.dib.width);
    EXPECT_EQ(cursor->height, row.dib.height);
    EXPECT_EQ(cursor->argb, row.argb);
  }
}

TEST(X11CursorFile, RefusesImpossibleDibHeaders) {
  const DibShape good{2, 2, 24, false, 0, 40, {}, {}, {1, 2, 3, 4}};
  // Builds a good image and overwrites four bytes at one header offset, so that a refusal can be
  // put down to that field.
  const auto withField = [&](std::size_t at, std::uint32_t value, DibShape shape) {
    auto dib = BuildDib(shape);
    for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return CursorOf(dib, 2);
  };
  DibShape bitFields24 = good;
  bitFields24.compression = 3;
  struct Row {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  // The smallest int cannot be negated within an int, and a height of 1 halves to no rows at all.
  // 0xFFFFFFFE is a width of -2. The images are 64 bytes long, so a header of 4096 bytes, or 200
  // palette entries of 4 bytes, runs past the end.
  const Row rows[] = {
      {"height of the smallest int", withField(8, 0x80000000u, good)},
      {"height of the largest int", withField(8, 0x7FFFFFFFu, good)},
      {"height 1: no image row besides the mask", withField(8, 1, good)},
      {"negative width", withField(4, 0xFFFFFFFEu, good)},
      {"run-length compression", withField(16, 1, good)},
      {"bit fields on 24 bits", CursorOf(BuildDib(bitFields24), 2)},
      {"header larger than the image", withField(0, 4096, good)},
      {"palette past the end", withField(32, 200, DibShape{2, 2, 8, false, 0, 40, {}, {0, 0}, {0, 1, 1, 0}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(ParseCursorFile(row.file.data(), row.file.size()).has_value());
  }
  // The unchanged image must be accepted; otherwise the refusals above would prove nothing about
  // their fields.
  const auto file = CursorOf(BuildDib(good), 2);
  EXPECT_TRUE(ParseCursorFile(file.data(), file.size()).has_value());
}

TEST(X11CursorFile, ReadsImageHotSpotAndMask) {
  // Alpha all zero: the mask makes the top-left pixel transparent, the rest opaque.
  const auto file = CCurBuilder::File({{32, 5, 7, CCurBuilder::Dib32(32, 0x00112233, true)}});
  const auto cursor = ParseCursorFile(file.data(), file.size());
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->width, 32);
  EXPECT_EQ(cursor->height, 32);
  EXPECT_EQ(cursor->xHot, 5);
  EXPECT_EQ(cursor->yHot, 7);
  // Also checks the row order of the mask: read without turning it over, the transparent pixel
  // would land in the bottom row, at index 31 * 32.
  EXPECT_EQ(cursor->argb[0], 0u);
  EXPECT_EQ(cursor->argb[1], 0xFF112233u);
  EXPECT_EQ(cursor->argb[32 * 32 - 1], 0xFF112233u);
}

// One pixel with alpha is enough to set the mask aside. Red is multiplied as 255 * 128 / 255 =
// 128, which turns 0x80FF0000 into 0x80800000.
TEST(X11CursorFile, AlphaChannelWinsOverTheMaskAndIsPremultiplied) {
  const auto file = CCurBuilder::File({{32, 0, 0, CCurBuilder::Dib32(32, 0x80FF0000, true)}});
  const auto cursor = ParseCursorFile(file.data(), file.size());
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->argb[0], 0x80000000u);  // masked, but its alpha counts
  EXPECT_EQ(cursor->argb[1], 0x80800000u);
}

// In a monochrome cursor a set mask bit over white means that the screen below is inverted. An
// ARGB picture cannot say that, so such a pixel becomes opaque black and stays visible.
TEST(X11CursorFile, MonochromeMaskedWhiteInvertsAndShowsBlack) {
  const auto file = CCurBuilder::File({{32, 1, 1, CCurBuilder::Dib1(32, true)}});
  const auto cursor = ParseCursorFile(file.data(), file.size());
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->argb[0], 0xFF000000u);  // mask 1, white: an inverting pixel
  EXPECT_EQ(cursor->argb[1], 0xFFFFFFFFu);  // mask 0, white
}

// The 32-pixel entry is neither the first nor the largest, so a reader that takes either of those
// fails. Hot spot and colour differ per entry, which shows that both came from the chosen one.
TEST(X11CursorFile, ChoosesTheEntryNearestTheStandardSize) {
  const auto file = CCurBuilder::File({{16, 1, 1, CCurBuilder::Dib32(16, 0xFF0000FF, false)},
                                       {48, 2, 2, CCurBuilder::Dib32(48, 0xFF00FF00, false)},
                                       {32, 3, 3, CCurBuilder::Dib32(32, 0xFFFF0000, false)}});
  const auto cursor = ParseCursorFile(file.data(), file.size());
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->width, 32);
  EXPECT_EQ(cursor->xHot, 3);
  EXPECT_EQ(cursor->argb[0], 0xFFFF0000u);
}

TEST(X11CursorFile, ReadsPngEntries) {
  // The top byte of these pixels is 0, yet they come back opaque: EncodePng takes it as unused and
  // not as alpha.
  std::vector<std::uint32_t> rgb(24 * 24, 0x0000FF00);
  const auto png = EncodePng(rgb.data(), 24, 24);
  const auto file = CCurBuilder::File({{24, 30, 4, png}});
  const auto cursor = ParseCursorFile(file.data(), file.size());
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->width, 24);
  EXPECT_EQ(cursor->xHot, 23);  // a hot spot outside the image is brought inside it
  EXPECT_EQ(cursor->yHot, 4);
  EXPECT_EQ(cursor->argb[5], 0xFF00FF00u);
}

TEST(X11CursorFile, RefusesWhatIsNoReadableCursor) {
  const auto good = CCurBuilder::File({{32, 0, 0, CCurBuilder::Dib32(32, 0xFF000000, false)}});
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The broken files are copies of a good one with a byte or two patched, so that one thing is
  // wrong at a time. Offsets 2 and 4 are the type and the entry count, 6 + 12 the image offset in
  // the first entry, and 22 + 14 the bit depth in the DIB header. The cut at 100 bytes leaves a
  // directory that still announces 4264 bytes of image.
  std::vector<Row> rows;
  rows.push_back({"empty", {}});
  rows.push_back({"icon, not cursor", good});
  rows.back().bytes[2] = 1;
  rows.push_back({"no entries", good});
  rows.back().bytes[4] = 0;
  rows.push_back({"truncated image", std::vector<std::uint8_t>(good.begin(), good.begin() + 100)});
  rows.push_back({"offset past the end", good});
  rows.back().bytes[6 + 12] = 0xFF;
  rows.back().bytes[6 + 13] = 0xFF;
  rows.push_back({"unknown bit depth", good});
  rows.back().bytes[22 + 14] = 7;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(ParseCursorFile(row.bytes.data(), row.bytes.size()).has_value());
  }
}

// An 8-bit RGBA PNG written by libpng itself, interlaced or not.
std::vector<std::uint8_t> WriteRgbaPng(const std::vector<std::uint8_t>& rgba, int width, int height,
                                       bool interlaced) {
  // Writing through libpng directly gives the decoder input that EncodePng had no part in,
  // including interlaced files and real alpha.
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here. The empty result then fails the caller's
  // decoding check.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // Sends the output to the vector, which libpng hands back through its I/O pointer; there is
  // nothing to flush.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows;
  for (int y = 0; y < height; ++y) {
    // libpng wants row pointers that are not const. They point into the caller's pixels, so no
    // copy is made and rgba has to stay in place until png_write_png is done.
    rows.push_back(const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y) * width * 4));
  }
  png_set_rows(png, info, rows.data());
  // Writes header, image and end in one call and runs through all the interlace passes by itself,
  // which is why the rows were handed over beforehand.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(X11ImageCodec, DecodesEveryPassOfAnInterlacedPng) {
  const int w = 13;
  const int h = 9;  // not a multiple of the 8x8 pass grid
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < w * h; ++i) {
    // The channels run differently, so mixing them up shows, and every third pixel is opaque while
    // the others are half transparent.
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i % 3 == 0 ? 255 : 128)});
  }
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
    const auto png = WriteRgbaPng(rgba, w, h, interlaced);
    CDecodedImage decoded;
    ASSERT_TRUE(DecodePng(png.data(), png.size(), 64, &decoded));
    ASSERT_EQ(decoded.argb.size(), static_cast<std::size_t>(w * h));
    for (int i = 0; i < w * h; ++i) {
      const std::uint32_t a = rgba[4 * i + 3];
      // Multiplying by alpha rounds down. Pixel 1 is 1, 254, 7 with alpha 128, which gives 0, 127,
      // 3 and so 0x80007F03.
      const std::uint32_t want = (a << 24) | ((rgba[4 * i] * a / 255) << 16) |
                                 ((rgba[4 * i + 1] * a / 255) << 8) | (rgba[4 * i + 2] * a / 255);
      ASSERT_EQ(decoded.argb[i], want) << "pixel " << i;
    }
    // The same picture as a cursor entry.
    const auto file = CursorOf(png, w);
    const auto cursor = ParseCursorFile(file.data(), file.size());
    ASSERT_TRUE(cursor.has_value());
    // The cursor reader must give the same premultiplied pixels as the decoder; multiplying by
    // alpha a second time would darken them.
    EXPECT_EQ(cursor->argb, decoded.argb);
  }
}

TEST(X11ImageCodec, BmpIsBottomUpBgrWithPaddedRows) {
  // 3 x 2: rows of 9 bytes padded to 12.
  const std::uint32_t rgb[] = {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112};
  const auto bmp = EncodeBmp(rgb, 3, 2);
  // 14 bytes of file header and 40 of bitmap header, then two rows of 12 bytes.
  ASSERT_EQ(bmp.size(), 54u + 24u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(bmp[10], 54);
  EXPECT_EQ(bmp[28], 24);
  // The first stored row is the picture's bottom row, blue first.
  EXPECT_EQ(bmp[54], 0x0C);
  EXPECT_EQ(bmp[55], 0x0B);
  EXPECT_EQ(bmp[56], 0x0A);
  // The second stored row is the picture's top row: blue of its first pixel here, and 8 bytes on
  // the red of its third.
  EXPECT_EQ(bmp[54 + 12], 0x03);
  EXPECT_EQ(bmp[54 + 12 + 8], 0x07);
}

// A BMP file as another program writes one: 24 or 32 bits, plain (0) or with bit fields (3),
// rows top-down when topDown; pixels 0x00RRGGBB placed by the masks (32 bits) or as BGR.
std::vector<std::uint8_t> MakeBmp(int w, int h, int bits, std::uint32_t compression, bool topDown,
                                  const std::vector<std::uint32_t>& masks,
                                  const std::vector<std::uint32_t>& rgb) {
  // Rounds the row up to 4 bytes: 5 pixels of 24 bits are 15 bytes, stored as 16.
  const std::size_t stride = (static_cast<std::size_t>(w) * bits / 8 + 3) & ~std::size_t{3};
  // The masks stand between the header and the pixels, so three of them move the pixels from 54 to
  // 66.
  const std::size_t offset = 14 + 40 + masks.size() * 4;
  std::vector<std::uint8_t> out(offset + stride * h, 0);
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(out.size()));
  put32(10, static_cast<std::uint32_t>(offset));
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(topDown ? -h : h));
  out[26] = 1;
  out[28] = static_cast<std::uint8_t>(bits);
  put32(30, compression);
  for (std::size_t i = 0; i < masks.size(); ++i) put32(54 + 4 * i, masks[i]);
  // Fits an 8-bit value into the run of set bits that starts at the mask's lowest one. For 0x7E0
  // the shift is 5 and the width 6, so 0xFF becomes 0x3F and lands as 0x7E0. The mask must not be
  // 0, since the first loop looks for a set bit.
  const auto place = [&](std::uint32_t mask, std::uint32_t value8) {
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    int width = 0;
    while (shift + width < 32 && ((mask >> (shift + width)) & 1u) != 0) ++width;
    return (width <= 8 ? value8 >> (8 - width) : value8 << (width - 8)) << shift;
  };
  for (int y = 0; y < h; ++y) {
    // y is the row as seen; bottom-up files keep it counted from the other end.
    const std::size_t row = offset + stride * static_cast<std::size_t>(topDown ? y : h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = rgb[static_cast<std::size_t>(y) * w + x];
      // At 24 bits the pixels are blue, green, red whatever the masks say; masks given here just
      // take up room in the file.
      if (bits == 24) {
        out[row + 3 * x] = static_cast<std::uint8_t>(c);
        out[row + 3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
        out[row + 3 * x + 2] = static_cast<std::uint8_t>(c >> 16);
        continue;
      }
      // Fills the bits that no mask covers with a pattern, so that a reader which takes them for
      // colour or alpha fails. With the usual three masks the high byte becomes 0xAB.
      std::uint32_t v = 0xAB000000u & ~(masks.empty() ? 0xFFFFFFu : masks[0] | masks[1] | masks[2]);
      if (masks.empty()) {
        v |= c;
      } else {
        v |= place(masks[0], c >> 16 & 0xFF) | place(masks[1], c >> 8 & 0xFF) | place(masks[2], c & 0xFF);
      }
      put32(row + 4 * x, v);
    }
  }
  return out;
}

// Every kind of BMP another owner of the clipboard offers reads back to its pixels (the keeper
// serves them again as PNG), and what is not such a picture is refused whole.
TEST(X11ImageCodec, BmpOfOtherProgramsReadsBackOrIsRefused) {
  const int w = 5;  // rows of 15 bytes at 24 bits: padded
  const int h = 3;
  std::vector<std::uint32_t> rgb(w * h);
  // The multiplication scatters the bits, so neighbouring pixels differ in all channels: pixel 0
  // is 0 and pixel 1 is 0x3779B1.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFFu;
  const std::vector<std::uint32_t> wine = {0xFF0000u, 0xFF00u, 0xFFu};
  struct Row {
    const char* what;
    std::vector<std::uint8_t> file;
    std::vector<std::uint32_t> want;  // empty: refused
  };
  const auto ours = EncodeBmp(rgb.data(), w, h);
  // 5-6-5 style masks of a 32-bit picture lose the low bits, scaled back to 8 bits.
  std::vector<std::uint32_t> coarse(rgb.size());
  // Works out what is left after 5, 6 and 5 bits. Pixel 1, 0x3779B1, keeps 6, 30 and 22; scaled by
  // 255 / 31 and 255 / 63 and rounded down these are 49, 121 and 180, so 0x3179B4.
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    const std::uint32_t r = (rgb[i] >> 19 & 0x1F) * 255 / 31;
    const std::uint32_t g = (rgb[i] >> 10 & 0x3F) * 255 / 63;
    const std::uint32_t b = (rgb[i] >> 3 & 0x1F) * 255 / 31;
    coarse[i] = r << 16 | g << 8 | b;
  }
  std::vector<std::uint8_t> truncated = ours;
  truncated.pop_back();
  std::vector<std::uint8_t> offsetPast = ours;
  // The file has 54 + 3 * 16 = 102 bytes; rows starting at 60 would need 108.
  offsetPast[10] = 60;  // the rows would end past the file
  const Row rows[] = {
      {"ours, 24 bits bottom-up", ours, rgb},
      {"24 bits top-down", MakeBmp(w, h, 24, 0, true, {}, rgb), rgb},
      {"32 bits plain, spare byte set", MakeBmp(w, h, 32, 0, false, {}, rgb), rgb},
      {"32 bits with bit fields, as Wine offers it", MakeBmp(w, h, 32, 3, false, wine, rgb), rgb},
      {"32 bits with bit fields top-down", MakeBmp(w, h, 32, 3, true, wine, rgb), rgb},
      {"bit fields in another order", MakeBmp(w, h, 32, 3, false, {0xFFu, 0xFF00u, 0xFF0000u}, rgb), rgb},
      {"narrow bit fields", MakeBmp(w, h, 32, 3, false, {0xF800u, 0x7E0u, 0x1Fu}, rgb), coarse},
      {"one short", truncated, {}},
      {"pixels past the end", offsetPast, {}},
      {"bit fields at 24 bits", MakeBmp(w, h, 24, 3, false, wine, rgb), {}},
      {"run-length compressed", MakeBmp(w, h, 32, 1, false, {}, rgb), {}},
      {"a mask with a hole", MakeBmp(w, h, 32, 3, false, {0xFF0000u, 0xF0F0u, 0xFu}, rgb), {}},
      {"a mask wider than 8 bits", MakeBmp(w, h, 32, 3, false, {0x3FF00000u, 0xFFC00u, 0x3FFu}, rgb), {}},
      {"no magic", std::vector<std::uint8_t>(ours.begin() + 2, ours.end()), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int gotW = 0;
    int gotH = 0;
    std::vector<std::uint32_t> got;
    const bool read = DecodeBmp(row.file.data(), row.file.size(), 64, &gotW, &gotH, &got);
    // Compares the verdict with whether pixels are expected, so a picture wrongly accepted fails
    // like one wrongly refused.
    ASSERT_EQ(read, !row.want.empty());
    if (!read) continue;
    EXPECT_EQ(gotW, w);
    EXPECT_EQ(gotH, h);
    EXPECT_EQ(got, row.want);
  }
  int gotW = 0;
  int gotH = 0;
  std::vector<std::uint32_t> got;
  // The same file was accepted with a limit of 64; its width of 5 alone breaks the limit of 4.
  EXPECT_FALSE(DecodeBmp(ours.data(), ours.size(), 4, &gotW, &gotH, &got));  // wider than allowed
}

TEST(X11ImageCodec, PngRoundTripKeepsEveryPixel) {
  std::vector<std::uint32_t> rgb(37 * 11);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFFu;
  const auto png = EncodePng(rgb.data(), 37, 11);
  CDecodedImage decoded;
  ASSERT_TRUE(DecodePng(png.data(), png.size(), 64, &decoded));
  ASSERT_EQ(decoded.width, 37);
  ASSERT_EQ(decoded.height, 11);
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    // The encoder takes pixels without alpha, and the decoder returns them as opaque, so the high
    // byte is added before comparing.
    ASSERT_EQ(decoded.argb[i], 0xFF000000u | rgb[i]) << "pixel " << i;
  }
  EXPECT_FALSE(DecodePng(png.data(), png.size() / 2, 64, &decoded));
  EXPECT_FALSE(DecodePng(png.data(), png.size(), 16, &decoded));  // larger than allowed
}

// The picture the program hands its keeper, read back as the keeper reads it; and files that
// do not hold together are refused rather than served.
// The libraries opened on first use: a wrong name would quietly turn a feature off (no other
// monitors, no repaint wait, no cursor files, no PNG on the clipboard), so each must open and
// give its functions; a missing library or function is null rather than a crash.
TEST(X11LazyLibrary, EachLibraryOpensAndMissingOnesGiveNull) {
  struct Case {
    // A reference, so the cases work on the library objects that Library returns. Find can be
    // called although the case is const, because constness does not reach through a reference.
    qv::x11::CLazyLibrary& library;
    const char* function;
  };
  const Case cases[] = {{qv::x11::Library(qv::x11::LazyLib::kXext), "XShmQueryVersion"},
                        {qv::x11::Library(qv::x11::LazyLib::kXcursor), "XcursorImageLoadCursor"},
                        {qv::x11::Library(qv::x11::LazyLib::kXdamage), "XDamageCreate"},
                        {qv::x11::Library(qv::x11::LazyLib::kXrandr), "XRRGetMonitors"},
                        {qv::x11::Library(qv::x11::LazyLib::kXinerama), "XineramaQueryScreens"},
                        {qv::x11::Library(qv::x11::LazyLib::kPng), "png_create_write_struct"}};
  for (const Case& c : cases) {
    EXPECT_NE(c.library.Find(c.function), nullptr) << c.function;
    // Asked after a function that was found, so null here means an unknown name in an open library
    // and not a failed open.
    EXPECT_EQ(c.library.Find("qv_no_such_function"), nullptr) << c.function;
  }
  // The same library as the one this test links: the headers in use describe it.
  qv::x11::CLazyLibrary& png = qv::x11::Library(qv::x11::LazyLib::kPng);
  // Equal addresses mean that the lazy open reached the very libpng loaded for this test; a second
  // copy would have its function elsewhere.
  EXPECT_EQ(reinterpret_cast<void*>(QV_LAZY(png, png_get_libpng_ver)),
            reinterpret_cast<void*>(&png_get_libpng_ver));
  qv::x11::CLazyLibrary missing("libqv-not-installed.so.1");
  EXPECT_EQ(missing.Find("XShmQueryVersion"), nullptr);
  EXPECT_EQ(missing.Find("XShmQueryVersion"), nullptr);  // asked again after the failed open
}

TEST(X11Keeper, PictureFileReadsBackAndRefusesWhatDoesNotHoldTogether) {
  const std::uint32_t rgb[] = {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112};
  {
    auto picture = WriteKeeperPicture(rgb, 3, 2);
    ASSERT_TRUE(picture.has_value());
    int w = 0;
    int h = 0;
    std::vector<std::uint32_t> back;
    ASSERT_TRUE(ReadKeeperPicture(picture->Fd(), &w, &h, &back));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(back, std::vector<std::uint32_t>(rgb, rgb + 6));
  }
  EXPECT_FALSE(WriteKeeperPicture(rgb, 0, 2).has_value());
  // The array holds six pixels, so the side has to be refused before a pixel is read.
  EXPECT_FALSE(WriteKeeperPicture(rgb, kKeeperMaxSide + 1, 1).has_value());
  // Puts the bytes into an anonymous memory file and returns its descriptor, which the caller
  // closes.
  const auto file = [](std::vector<std::uint8_t> bytes) {
    const int fd = memfd_create("test", MFD_CLOEXEC);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Writing leaves the position at the end, where a reader would find nothing.
    lseek(fd, 0, SEEK_SET);
    return fd;
  };
  // Magic, then width and height as 4 bytes each, low byte first: a 1 x 1 picture. It would be
  // complete with 4 bytes of pixel after it.
  const std::vector<std::uint8_t> header = {'Q', 'V', 'P', 'X', 1, 0, 0, 0, 1, 0, 0, 0};
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The wrong magic comes with its 4 pixel bytes, so nothing else is wrong with it. The zero width
  // has none, which is just the length that 0 pixels need, so the length check alone would let it
  // pass. Byte 7 is the high byte of the width and makes it 0x7F000001.
  std::vector<Row> rows;
  rows.push_back({"empty", {}});
  rows.push_back({"header only", header});
  rows.push_back({"one byte too many", header});
  rows.back().bytes.insert(rows.back().bytes.end(), 5, 0);
  rows.push_back({"another magic", header});
  rows.back().bytes[0] = 'X';
  rows.back().bytes.insert(rows.back().bytes.end(), 4, 0);
  rows.push_back({"zero width", header});
  rows.back().bytes[4] = 0;
  rows.push_back({"side beyond the largest", header});
  rows.back().bytes[7] = 0x7F;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int fd = file(row.bytes);
    int w = 0;
    int h = 0;
    std::vector<std::uint32_t> back;
    EXPECT_FALSE(ReadKeeperPicture(fd, &w, &h, &back));
    close(fd);
  }
}

}  // namespace
}  // namespace qv::x11
