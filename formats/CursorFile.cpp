/*
 * Turns the bytes of a .cur file into one image with its hot spot, or into nothing when the file
 * is damaged or of a kind it does not read. ParseCursorFile checks the directory, picks the entry
 * whose width is nearest to 32 pixels, and hands its bytes to DecodePng or ParseDib. The
 * directory's sizes serve only this choice; the decoded image sets the real width and height, and
 * the hot spot is moved inside them. ParseDib works out its offsets one after another and tests
 * them against the buffer before reading there, so its steps depend on their order.
 */
#include "formats/CursorFile.h"

#include <cstdlib>

#include "formats/ImageCodec.h"

namespace qv::formats {

namespace {

constexpr int kStandardSize = 32;
constexpr int kMaxSide = 256;

std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (static_cast<std::uint32_t>(p[1]) << 8); }
std::uint32_t Le32(const std::uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

struct CEntry {
  int width;
  int height;
  int xHot;
  int yHot;
  std::uint32_t size;
  std::uint32_t offset;
};

// One row's bits: 1, 4, 8, 16, 24 or 32 per pixel, rows padded to four bytes.
std::size_t Stride(int width, int bits) {
  // Rounds up to whole 32-bit units: 33 pixels of 1 bit give (33 + 31) / 32 = 2 units, thus 8
  // bytes.
  return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
}

std::uint32_t Premultiply(std::uint32_t a, std::uint32_t rgb) {
  // The division rounds down: 200 at alpha 128 becomes 100. Alpha 255 keeps the colour, and alpha
  // 0 makes the whole word 0.
  const std::uint32_t r = ((rgb >> 16) & 0xFFu) * a / 255;
  const std::uint32_t g = ((rgb >> 8) & 0xFFu) * a / 255;
  const std::uint32_t b = (rgb & 0xFFu) * a / 255;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// A channel of a pixel through its bit-field mask, scaled to 8 bits.
struct CChannel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit CChannel(std::uint32_t m = 0) : mask(m) {
    // Without this return a zero mask would keep the first loop running for ever.
    if (m == 0) return;
    while ((m & 1u) == 0) {
      m >>= 1;
      ++shift;
    }
    while ((m & 1u) != 0) {
      m >>= 1;
      ++bits;
    }
  }
  std::uint32_t Of(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    const std::uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return (v >> (bits - 8)) & 0xFFu;
    // Scales so that the largest value becomes 255: the mask 0x7C00 has shift 10 and 5 bits, and a
    // value of 16 becomes 16 * 255 / 31 = 131.
    return (v & ((1u << bits) - 1u)) * 255u / ((1u << bits) - 1u);
  }
};

std::optional<CCursorImage> ParseDib(const std::uint8_t* p, std::size_t size, const CEntry& e) {
  if (size < 40) return std::nullopt;
  const std::uint32_t headerSize = Le32(p);
  // Besides refusing short headers, this keeps size - headerSize from wrapping further down.
  if (headerSize < 40 || headerSize > size) return std::nullopt;
  const std::int64_t width = static_cast<std::int32_t>(Le32(p + 4));
  // Signed: a negative height stores the rows top-down. Wider than int for the magnitude of
  // the smallest one.
  const std::int64_t doubleHeight = static_cast<std::int32_t>(Le32(p + 8));
  const int bits = static_cast<int>(Le16(p + 14));
  const std::uint32_t compression = Le32(p + 16);
  std::uint32_t colors = Le32(p + 32);
  // The height counts the colour image and the mask together.
  const std::int64_t height64 = (doubleHeight < 0 ? -doubleHeight : doubleHeight) / 2;
  // Tested in 64 bits before the casts to int; the limit of 256 also keeps the size products below
  // small.
  if (width <= 0 || width > kMaxSide || height64 <= 0 || height64 > kMaxSide) return std::nullopt;
  const int w = static_cast<int>(width);
  const int height = static_cast<int>(height64);
  const bool bitFields = compression == 3;
  if (compression != 0 && !(bitFields && (bits == 16 || bits == 32))) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return std::nullopt;
  }
  // A count of 0 stands for the full table, 16 entries at 4 bits, and a larger count is cut to
  // that.
  if (bits <= 8 && (colors == 0 || colors > (1u << bits))) colors = 1u << bits;
  if (bits > 8) colors = 0;

  std::size_t at = headerSize;
  // The channel masks: in the header from its 52-byte form on, else right after it.
  CChannel red(0x00FF0000u), green(0x0000FF00u), blue(0x000000FFu), alpha(0xFF000000u);
  if (bits == 16) {
    red = CChannel(0x7C00u);
    green = CChannel(0x03E0u);
    blue = CChannel(0x001Fu);
    alpha = CChannel(0);
  }
  if (bitFields) {
    const std::uint8_t* masks = p + 40;
    if (headerSize < 52) {
      if (size - headerSize < 12) return std::nullopt;
      masks = p + headerSize;
      at += 12;
    }
    red = CChannel(Le32(masks));
    green = CChannel(Le32(masks + 4));
    blue = CChannel(Le32(masks + 8));
    const std::uint32_t rgbMask = red.mask | green.mask | blue.mask;
    std::uint32_t alphaMask = headerSize >= 56 ? Le32(p + 52) : (bits == 32 ? 0xFF000000u : 0u);
    // A 16-bit pixel has no higher bits, so a mask there would announce an alpha that no pixel can
    // hold.
    if (bits == 16) alphaMask &= 0xFFFFu;
    // Bits claimed by both a colour and alpha count as colour.
    alpha = CChannel(alphaMask & ~rgbMask);
  }
  const std::size_t paletteAt = at;
  at += static_cast<std::size_t>(colors) * 4;
  if (at > size) return std::nullopt;
  const std::size_t xorStride = Stride(w, bits);
  const std::size_t andStride = Stride(w, 1);
  const std::size_t xorAt = at;
  const std::size_t andAt = xorAt + xorStride * static_cast<std::size_t>(height);
  // An image with an alpha channel may come without its mask; all other kinds need it.
  const bool hasMask = andAt + andStride * static_cast<std::size_t>(height) <= size;
  // andAt is also the end of the colour rows, so an image whose colour rows run past the buffer is
  // refused.
  if (andAt > size || (!hasMask && alpha.bits == 0)) return std::nullopt;

  const auto pixelAt = [&](const std::uint8_t* row, int x) -> std::uint32_t {
    switch (bits) {
      case 32: return Le32(row + 4 * x);
      case 24: return Le16(row + 3 * x) | (static_cast<std::uint32_t>(row[3 * x + 2]) << 16);
      case 16: return Le16(row + 2 * x);
      default: {
        const int perByte = 8 / bits;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        const int shift = 8 - bits * (x % perByte + 1);
        return (row[x / perByte] >> shift) & ((1u << bits) - 1u);
      }
    }
  };
  const auto rowAt = [&](int y) {
    // Rows are stored bottom-up unless the height is negative.
    const int row = doubleHeight > 0 ? height - 1 - y : y;
    return p + xorAt + xorStride * static_cast<std::size_t>(row);
  };

  CCursorImage image;
  image.width = w;
  image.height = height;
  image.xHot = e.xHot < w ? e.xHot : w - 1;
  image.yHot = e.yHot < height ? e.yHot : height - 1;
  image.argb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(height), 0);
  // An alpha channel that is zero everywhere is no alpha channel: the mask decides then.
  bool anyAlpha = false;
  for (int y = 0; y < height && alpha.bits != 0 && !anyAlpha; ++y) {
    // Palette indexes and 24-bit values leave the top byte clear, so the default alpha mask finds
    // nothing in them.
    for (int x = 0; x < w && !anyAlpha; ++x) anyAlpha = alpha.Of(pixelAt(rowAt(y), x)) != 0;
  }
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* xorRow = rowAt(y);
    const int row = doubleHeight > 0 ? height - 1 - y : y;
    const std::uint8_t* andRow = hasMask ? p + andAt + andStride * static_cast<std::size_t>(row) : nullptr;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t value = pixelAt(xorRow, x);
      std::uint32_t rgb = 0;
      std::uint32_t a = 255;
      if (bits <= 8) {
        // An index can exceed a short palette; reading on would take pixel data for colours.
        if (value >= colors) return std::nullopt;
        const std::uint8_t* c = p + paletteAt + 4u * value;
        rgb = (static_cast<std::uint32_t>(c[2]) << 16) | (static_cast<std::uint32_t>(c[1]) << 8) | c[0];
      } else {
        rgb = (red.Of(value) << 16) | (green.Of(value) << 8) | blue.Of(value);
        if (anyAlpha) a = alpha.Of(value);
      }
      const bool masked = andRow != nullptr && ((andRow[x / 8] >> (7 - x % 8)) & 1u) != 0;
      // Once any pixel has shown alpha, the mask no longer counts.
      if (!anyAlpha && masked) {
        // Mask set: transparent over black, an inverting pixel otherwise (shown black).
        a = rgb == 0 ? 0 : 255;
        rgb = 0;
      }
      image.argb[static_cast<std::size_t>(y) * w + x] = Premultiply(a, rgb);
    }
  }
  return image;
}

}  // namespace

std::optional<CCursorImage> ParseCursorFile(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 6) return std::nullopt;
  // The second word is 2 for cursors; an icon file has 1 there.
  if (Le16(data) != 0 || Le16(data + 2) != 2) return std::nullopt;
  const std::uint32_t count = Le16(data + 4);
  if (count == 0 || 6 + static_cast<std::size_t>(count) * 16 > size) return std::nullopt;

  const CEntry* best = nullptr;
  std::vector<CEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = data + 6 + 16 * i;
    // A size byte of 0 means 256.
    const CEntry e{p[0] == 0 ? 256 : p[0], p[1] == 0 ? 256 : p[1], static_cast<int>(Le16(p + 4)),
                   static_cast<int>(Le16(p + 6)), Le32(p + 8), Le32(p + 12)};
    // The offset is tested first, so that size - e.offset cannot wrap. A broken entry is skipped,
    // and the others stay eligible.
    if (e.offset >= size || e.size == 0 || e.size > size - e.offset) continue;
    entries.push_back(e);
  }
  // best points into entries, which no longer grows from here on, so the pointer stays valid.
  for (const CEntry& e : entries) {
    if (best == nullptr) {
      best = &e;
      continue;
    }
    const int d = std::abs(e.width - kStandardSize);
    const int bestD = std::abs(best->width - kStandardSize);
    // At equal distance the wider one wins: 16 and 48 are both 16 away from 32, so 48 is taken.
    // Among equal widths the first stays.
    if (d < bestD || (d == bestD && e.width > best->width)) best = &e;
  }
  if (best == nullptr) return std::nullopt;
  const std::uint8_t* image = data + best->offset;
  if (IsPng(image, best->size)) {
    CDecodedImage png;
    if (!DecodePng(image, best->size, kMaxSide, &png)) return std::nullopt;
    CCursorImage out;
    out.width = png.width;
    out.height = png.height;
    out.xHot = best->xHot < png.width ? best->xHot : png.width - 1;
    out.yHot = best->yHot < png.height ? best->yHot : png.height - 1;
    out.argb = std::move(png.argb);
    return out;
  }
  return ParseDib(image, best->size, *best);
}

}  // namespace qv::formats
