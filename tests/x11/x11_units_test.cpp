// The parts of the X11 program that need no server: key codes, the rebuilt command line, cursor
// files and the clipboard's picture formats.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/CommandLineTail.h"
#include "app/SwitchParser.h"
#include "platform/x11/CursorFile.h"
#include "platform/x11/ImageCodec.h"
#include "platform/x11/X11CommandLine.h"
#include "platform/x11/X11Keys.h"

namespace qv::x11 {
namespace {

TEST(X11Keys, KeysymsGiveTheWindowsCodes) {
  struct Row {
    const char* name;
    KeySym base;
    KeySym resolved;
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
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(VirtualKeyFromKeysyms(row.base, row.resolved), row.vk);
  }
}

TEST(X11Keys, NavigationBlockIsExtendedAndKeypadIsNot) {
  EXPECT_TRUE(IsExtendedKey(XK_Next, XK_Next));
  EXPECT_TRUE(IsExtendedKey(XK_KP_Enter, XK_KP_Enter));
  EXPECT_FALSE(IsExtendedKey(XK_KP_Next, XK_KP_3));
  EXPECT_FALSE(IsExtendedKey(XK_r, XK_r));
}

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

TEST(X11CommandLine, QuotedValueReachesTheSwitchParserWhole) {
  const char* argv[] = {"/opt/my tools/quorvane", "-cursor:/tmp/my pointer.cur", "-color:1,2,3"};
  const std::string line = BuildCommandLine(3, argv);
  CSwitchParser parser(CommandLineTail(line.c_str()).c_str(), /*caseSensitive=*/false);
  ASSERT_TRUE(parser.HasSwitch("cursor"));
  EXPECT_STREQ(parser.GetSwitchValue("cursor"), "/tmp/my pointer.cur");
  EXPECT_STREQ(parser.GetSwitchValue("color"), "1,2,3");
}

// ./run '-cursor:"/p/my pen.cur"' must load the same file as the shell-quoted form, as it does
// when Wine hands the Windows build its command line.
TEST(X11CommandLine, ValueQuotedByTheUserReachesTheSwitchParserWhole) {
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
    std::vector<std::uint8_t> d;
    Header(&d, width, 32, 0);
    for (int y = 0; y < width; ++y) {
      for (int x = 0; x < width; ++x) {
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
    Put32(&d, 0x00000000);
    Put32(&d, 0x00FFFFFF);
    const int stride = ((width + 31) / 32) * 4;
    for (int y = 0; y < width; ++y) {
      for (int i = 0; i < stride; ++i) d.push_back(0xFF);
    }
    Mask(&d, width, maskTopLeft);
    return d;
  }
  struct Entry {
    int size;
    int xHot;
    int yHot;
    std::vector<std::uint8_t> image;
  };
  static std::vector<std::uint8_t> File(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> f;
    Put16(&f, 0);
    Put16(&f, 2);
    Put16(&f, static_cast<std::uint16_t>(entries.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (const Entry& e : entries) {
      f.push_back(static_cast<std::uint8_t>(e.size % 256));
      f.push_back(static_cast<std::uint8_t>(e.size % 256));
      f.push_back(0);
      f.push_back(0);
      Put16(&f, static_cast<std::uint16_t>(e.xHot));
      Put16(&f, static_cast<std::uint16_t>(e.yHot));
      Put32(&f, static_cast<std::uint32_t>(e.image.size()));
      Put32(&f, offset);
      offset += static_cast<std::uint32_t>(e.image.size());
    }
    for (const Entry& e : entries) f.insert(f.end(), e.image.begin(), e.image.end());
    return f;
  }

 private:
  static void Put16(std::vector<std::uint8_t>* d, std::uint16_t v) {
    d->push_back(static_cast<std::uint8_t>(v));
    d->push_back(static_cast<std::uint8_t>(v >> 8));
  }
  static void Put32(std::vector<std::uint8_t>* d, std::uint32_t v) {
    Put16(d, static_cast<std::uint16_t>(v));
    Put16(d, static_cast<std::uint16_t>(v >> 16));
  }
  static void Header(std::vector<std::uint8_t>* d, int width, int bits, int colors) {
    Put32(d, 40);
    Put32(d, static_cast<std::uint32_t>(width));
    Put32(d, static_cast<std::uint32_t>(2 * width));
    Put16(d, 1);
    Put16(d, static_cast<std::uint16_t>(bits));
    for (int i = 0; i < 4; ++i) Put32(d, 0);  // compression, image size, resolution
    Put32(d, static_cast<std::uint32_t>(colors));
    Put32(d, 0);
  }
  // Bottom-up rows: the top-left pixel is the first bit of the last row.
  static void Mask(std::vector<std::uint8_t>* d, int width, bool topLeft) {
    const int stride = ((width + 31) / 32) * 4;
    for (int y = 0; y < width; ++y) {
      for (int i = 0; i < stride; ++i) {
        d->push_back(topLeft && y == width - 1 && i == 0 ? 0x80 : 0x00);
      }
    }
  }
};

TEST(X11CursorFile, ReadsImageHotSpotAndMask) {
  // Alpha all zero: the mask makes the top-left pixel transparent, the rest opaque.
  const auto file = CCurBuilder::File({{32, 5, 7, CCurBuilder::Dib32(32, 0x00112233, true)}});
  const auto cursor = ParseCursorFile(file.data(), file.size());
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->width, 32);
  EXPECT_EQ(cursor->height, 32);
  EXPECT_EQ(cursor->xHot, 5);
  EXPECT_EQ(cursor->yHot, 7);
  EXPECT_EQ(cursor->argb[0], 0u);
  EXPECT_EQ(cursor->argb[1], 0xFF112233u);
  EXPECT_EQ(cursor->argb[32 * 32 - 1], 0xFF112233u);
}

TEST(X11CursorFile, AlphaChannelWinsOverTheMaskAndIsPremultiplied) {
  const auto file = CCurBuilder::File({{32, 0, 0, CCurBuilder::Dib32(32, 0x80FF0000, true)}});
  const auto cursor = ParseCursorFile(file.data(), file.size());
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->argb[0], 0x80000000u);  // masked, but its alpha counts
  EXPECT_EQ(cursor->argb[1], 0x80800000u);
}

TEST(X11CursorFile, MonochromeMaskedWhiteInvertsAndShowsBlack) {
  const auto file = CCurBuilder::File({{32, 1, 1, CCurBuilder::Dib1(32, true)}});
  const auto cursor = ParseCursorFile(file.data(), file.size());
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->argb[0], 0xFF000000u);  // mask 1, white: an inverting pixel
  EXPECT_EQ(cursor->argb[1], 0xFFFFFFFFu);  // mask 0, white
}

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

TEST(X11ImageCodec, BmpIsBottomUpBgrWithPaddedRows) {
  // 3 x 2: rows of 9 bytes padded to 12.
  const std::uint32_t rgb[] = {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112};
  const auto bmp = EncodeBmp(rgb, 3, 2);
  ASSERT_EQ(bmp.size(), 54u + 24u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(bmp[10], 54);
  EXPECT_EQ(bmp[28], 24);
  // The first stored row is the picture's bottom row, blue first.
  EXPECT_EQ(bmp[54], 0x0C);
  EXPECT_EQ(bmp[55], 0x0B);
  EXPECT_EQ(bmp[56], 0x0A);
  EXPECT_EQ(bmp[54 + 12], 0x03);
  EXPECT_EQ(bmp[54 + 12 + 8], 0x07);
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
    ASSERT_EQ(decoded.argb[i], 0xFF000000u | rgb[i]) << "pixel " << i;
  }
  EXPECT_FALSE(DecodePng(png.data(), png.size() / 2, 64, &decoded));
  EXPECT_FALSE(DecodePng(png.data(), png.size(), 16, &decoded));  // larger than allowed
}

}  // namespace
}  // namespace qv::x11
