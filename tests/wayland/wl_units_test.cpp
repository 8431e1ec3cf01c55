// The parts of the Wayland backend that need no compositor: lines as GDI's pens draw them, keys
// through xkbcommon's keymaps into the shared key table.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/keys/KeysymTable.h"
#include "platform/wayland/WlCapture.h"
#include "platform/wayland/WlInput.h"
#include "platform/wayland/WlRaster.h"

namespace qv::wl {
namespace {

// The two colours differ in each of the three colour bytes, so a pixel blended between pen and
// background would equal neither, and the raster tests can tell it from both.
constexpr std::uint32_t kBeneath = 0x00203050;
constexpr std::uint32_t kPen = 0x00FF0000;

// Gives each case a fresh 200x100 picture of one colour, so that any other pixel found later was
// put there by DrawLine. Detach comes before the first write through Row, as in the transform test
// below.
std::unique_ptr<CImage> Canvas() {
  auto image = CImage::Create(200, 100);
  image->Detach();
  for (int y = 0; y < image->Height(); ++y) {
    for (int x = 0; x < image->Width(); ++x) image->Row(y)[x] = kBeneath;
  }
  return image;
}

// Counts matching pixels over the whole column, gaps included. The result is a line's thickness
// only because each canvas holds a single line.
int ColumnRun(const CImage& image, int x, std::uint32_t colour) {
  int n = 0;
  for (int y = 0; y < image.Height(); ++y) n += image.Pixel(x, y) == colour ? 1 : 0;
  return n;
}

TEST(WlRaster, WidthsAcrossAndEndsAsGdiDrawsThem) {
  struct Row {
    const char* name;
    int width;
    int across;     // pixels of the pen across the middle of a horizontal line
    bool lastDrawn;  // whether the end point itself is drawn
    int beyondEnd;  // pen pixels past the end point on the line's row (the round cap)
  };
  // From width 3 up the cap reaches (width - 1) / 2 pixels past the end: 1 for 3, 2 for 5, 4 for
  // 9. Width 0 must draw the same as width 1.
  const Row rows[] = {
      {"zero draws one pixel, end excluded", 0, 1, false, 0},
      {"one pixel, end excluded", 1, 1, false, 0},
      {"three, round cap", 3, 3, true, 1},
      {"five, round cap", 5, 5, true, 2},
      {"nine, round cap", 9, 9, true, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto image = Canvas();
    CLineStyle style;
    style.width = row.width;
    style.rgb = kPen;
    // The result is the step count along the line, 120 - 20 = 100, at each width: caps and
    // thickness add nothing to it.
    EXPECT_EQ(DrawLine(*image, Point{20, 50}, Point{120, 50}, style), 100);
    // Column 70 is halfway between the ends, so no cap can change the count.
    EXPECT_EQ(ColumnRun(*image, 70, kPen), row.across);
    EXPECT_EQ(image->Pixel(120, 50) == kPen, row.lastDrawn);
    int beyond = 0;
    while (image->Pixel(121 + beyond, 50) == kPen) ++beyond;
    EXPECT_EQ(beyond, row.beyondEnd);
    // Nothing but the pen's colour and what lay beneath.
    for (int y = 0; y < image->Height(); ++y) {
      for (int x = 0; x < image->Width(); ++x) {
        const std::uint32_t c = image->Pixel(x, y);
        // ASSERT leaves the test at the first stray colour; EXPECT could report up to 20000 pixels
        // for one bad line.
        ASSERT_TRUE(c == kPen || c == kBeneath) << x << "," << y;
      }
    }
  }
}

TEST(WlRaster, ThinLinesStepOnePixelPerMajorStepInEveryDirection) {
  struct Row {
    const char* name;
    Point from, to;
  };
  // The steps follow the longer side: "steep" moves 20 across and 70 down, so 70 steps; "shallow
  // back" moves 110 across and 60 up, so 110.
  const Row rows[] = {
      {"right", {10, 10}, {60, 10}}, {"left", {60, 10}, {10, 10}},
      {"down", {10, 10}, {10, 60}},  {"up", {10, 60}, {10, 10}},
      {"steep", {10, 10}, {30, 80}}, {"shallow back", {150, 80}, {40, 20}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto image = Canvas();
    CLineStyle style;
    style.rgb = kPen;
    const int steps = DrawLine(*image, row.from, row.to, style);
    int drawn = 0;
    for (int y = 0; y < image->Height(); ++y) {
      for (int x = 0; x < image->Width(); ++x) drawn += image->Pixel(x, y) == kPen ? 1 : 0;
    }
    // Equality rules out gaps as well as doubled pixels where the line changes row or column. With
    // the start drawn and the end left out, n steps give exactly n pixels.
    EXPECT_EQ(drawn, steps);
    EXPECT_EQ(steps, std::max(std::abs(row.to.x - row.from.x), std::abs(row.to.y - row.from.y)));
    EXPECT_EQ(image->Pixel(row.from.x, row.from.y), kPen);
    EXPECT_EQ(image->Pixel(row.to.x, row.to.y), kBeneath);
  }
}

// A keymap as the compositor would send it, compiled from rule names.
struct CKeymap {
  // A layout list such as "us,ru" makes one group per entry, counted from 0. If the keymap does
  // not compile, state stays null too, so the tests need to check only state before they call Set.
  explicit CKeymap(const char* layouts) {
    context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
    keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    state = keymap != nullptr ? xkb_state_new(keymap) : nullptr;
  }
  ~CKeymap() {
    if (state != nullptr) xkb_state_unref(state);
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }
  // Replaces the whole modifier and group state rather than adding to it. The modifier must be one
  // the keymap knows, because its index becomes a shift count; nullptr clears all modifiers.
  void Set(const char* modifier, bool locked, xkb_layout_index_t group) {
    const xkb_mod_mask_t mask =
        modifier != nullptr ? 1u << xkb_keymap_mod_get_index(keymap, modifier) : 0u;
    xkb_state_update_mask(state, locked ? 0 : mask, 0, locked ? mask : 0, 0, 0, group);
  }
  xkb_context* context;
  xkb_keymap* keymap;
  xkb_state* state;
};

TEST(WlKeys, KeymapKeysGiveTheWindowsCodes) {
  struct Row {
    const char* name;
    const char* layouts;
    const char* modifier;  // held, or locked when `locked`
    bool locked;
    xkb_layout_index_t group;
    std::uint32_t evdev;
    UINT vk;
  };
  // The code follows the layout, not the position: KEY_Y under "de" must give 'Z'. Num Lock alone
  // moves keypad 3 from 0x22 (Page Down) to 0x63 (numpad 3), which is why that row locks its
  // modifier instead of holding it.
  const Row rows[] = {
      {"letter", "us", nullptr, false, 0, KEY_R, 'R'},
      {"shifted letter", "us", XKB_MOD_NAME_SHIFT, false, 0, KEY_R, 'R'},
      {"shifted digit keeps the digit", "us", XKB_MOD_NAME_SHIFT, false, 0, KEY_1, '1'},
      {"keypad 3 with Num Lock", "us", XKB_MOD_NAME_NUM, true, 0, KEY_KP3, 0x63},
      {"keypad 3 without Num Lock", "us", nullptr, false, 0, KEY_KP3, 0x22},
      {"F3", "us", nullptr, false, 0, KEY_F3, 0x72},
      {"Return", "us", nullptr, false, 0, KEY_ENTER, 0x0D},
      {"Escape", "us", nullptr, false, 0, KEY_ESC, 0x1B},
      {"OEM minus by its US position", "us", nullptr, false, 0, KEY_MINUS, 0xBD},
      {"German z on the US y position", "de", nullptr, false, 0, KEY_Y, 'Z'},
      {"Russian layout active: the Latin letter of the key", "us,ru", nullptr, false, 1, KEY_R, 'R'},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CKeymap map(row.layouts);
    ASSERT_NE(map.state, nullptr);
    map.Set(row.modifier, row.locked, row.group);
    // XKB keycodes for evdev are the kernel's codes plus 8, so KEY_R, 19, is looked up as 27.
    const CKeyEvent e = DescribeKey(map.keymap, map.state, row.evdev + 8, true);
    EXPECT_EQ(keys::VirtualKeyFromKeysyms(e.base, e.resolved), row.vk);
  }
}

TEST(WlKeys, ModifiersComeFromTheState) {
  CKeymap map("us");
  ASSERT_NE(map.state, nullptr);
  map.Set(XKB_MOD_NAME_ALT, false, 0);
  CKeyEvent e = DescribeKey(map.keymap, map.state, KEY_F4 + 8, true);
  EXPECT_TRUE(e.alt);
  EXPECT_FALSE(e.control);
  // This call also drops Alt, since Set passes complete masks; the checks below rely on that.
  map.Set(XKB_MOD_NAME_CTRL, false, 0);
  e = DescribeKey(map.keymap, map.state, KEY_F4 + 8, true);
  EXPECT_FALSE(e.alt);
  EXPECT_TRUE(e.control);
}

}  // namespace
}  // namespace qv::wl

// A 3x2 picture of the output's own pixels, numbered in reading order, as each transform shows it
// (what headless sway shows and grim reads back for each: the end-to-end rows of turned outputs).
TEST(WlCapture, TransformsTurnTheOutputsPixelsAsTheOutputShowsThem) {
  auto mode = qv::wl::CImage::Create(3, 2);
  ASSERT_NE(mode, nullptr);
  ASSERT_TRUE(mode->Detach());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) mode->Row(y)[x] = static_cast<std::uint32_t>(1 + y * 3 + x);
  }
  // 1 2 3
  // 4 5 6
  const struct {
    std::int32_t transform;
    // Rows run from top to bottom. A quarter turn swaps the sides, 3x2 to 2x3: the row for 90
    // starts with {4, 1}, the source's left column read upwards. Unequal sides and six distinct
    // values make all eight results different, so no transform can pass for another.
    std::vector<std::vector<std::uint32_t>> shown;
  } cases[] = {
      {WL_OUTPUT_TRANSFORM_NORMAL, {{1, 2, 3}, {4, 5, 6}}},
      {WL_OUTPUT_TRANSFORM_90, {{4, 1}, {5, 2}, {6, 3}}},
      {WL_OUTPUT_TRANSFORM_180, {{6, 5, 4}, {3, 2, 1}}},
      {WL_OUTPUT_TRANSFORM_270, {{3, 6}, {2, 5}, {1, 4}}},
      {WL_OUTPUT_TRANSFORM_FLIPPED, {{3, 2, 1}, {6, 5, 4}}},
      {WL_OUTPUT_TRANSFORM_FLIPPED_90, {{1, 4}, {2, 5}, {3, 6}}},
      {WL_OUTPUT_TRANSFORM_FLIPPED_180, {{4, 5, 6}, {1, 2, 3}}},
      {WL_OUTPUT_TRANSFORM_FLIPPED_270, {{6, 3}, {5, 2}, {4, 1}}},
  };
  for (const auto& c : cases) {
    auto shown = qv::wl::Transformed(*mode, c.transform);
    ASSERT_NE(shown, nullptr);
    // Sized from the returned picture, so wrong dimensions show up as a mismatch in the
    // comparison.
    std::vector<std::vector<std::uint32_t>> got(static_cast<std::size_t>(shown->Height()));
    for (int y = 0; y < shown->Height(); ++y) {
      for (int x = 0; x < shown->Width(); ++x) got[static_cast<std::size_t>(y)].push_back(shown->Pixel(x, y));
    }
    EXPECT_EQ(got, c.shown) << "transform " << c.transform;
  }
}
