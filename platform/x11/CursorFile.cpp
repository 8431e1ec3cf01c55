#include "platform/x11/CursorFile.h"

#include <cstdlib>

#include "platform/x11/ImageCodec.h"

namespace qv::x11 {

namespace {

constexpr int kStandardSize = 32;
constexpr int kMaxSide = 256;

// Built byte by byte, so the address needs no alignment and the host's byte order does not matter.
// The caller checks the bounds.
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

// One row's bits: 1, 4, 8, 24 or 32 per pixel, rows padded to four bytes.
std::size_t Stride(int width, int bits) {
  // Rounds up to whole 32-bit groups: 32 pixels at 1 bit take 4 bytes, 33 pixels take (33 + 31) /
  // 32 = 2 groups, so 8 bytes.
  return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
}

// Expects channels of 0 to 255 and rounds down, so no colour channel can exceed alpha: 200 at
// alpha 128 becomes 100.
std::uint32_t Premultiply(std::uint32_t a, std::uint32_t rgb) {
  const std::uint32_t r = ((rgb >> 16) & 0xFFu) * a / 255;
  const std::uint32_t g = ((rgb >> 8) & 0xFFu) * a / 255;
  const std::uint32_t b = (rgb & 0xFFu) * a / 255;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

std::optional<CCursorImage> ParseDib(const std::uint8_t* p, std::size_t size, const CEntry& e) {
  if (size < 40) return std::nullopt;
  const std::uint32_t headerSize = Le32(p);
  if (headerSize < 40 || headerSize > size) return std::nullopt;
  const int width = static_cast<std::int32_t>(Le32(p + 4));
  const int doubleHeight = static_cast<std::int32_t>(Le32(p + 8));
  const int bits = static_cast<int>(Le16(p + 14));
  const std::uint32_t compression = Le32(p + 16);
  std::uint32_t colors = Le32(p + 32);
  // The height counts the colour image and the mask together.
  const int height = std::abs(doubleHeight) / 2;
  if (width <= 0 || width > kMaxSide || height <= 0 || height > kMaxSide) return std::nullopt;
  if (compression != 0 && !(compression == 3 && bits == 32)) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
  if (bits <= 8 && (colors == 0 || colors > (1u << bits))) colors = 1u << bits;
  if (bits > 8) colors = 0;
  std::size_t at = headerSize;
  if (compression == 3) at += 12;  // the three masks of BI_BITFIELDS, the usual ones
  const std::size_t paletteAt = at;
  at += static_cast<std::size_t>(colors) * 4;
  const std::size_t xorStride = Stride(width, bits);
  const std::size_t andStride = Stride(width, 1);
  const std::size_t xorAt = at;
  const std::size_t andAt = xorAt + xorStride * static_cast<std::size_t>(height);
  // A 32-bit image may come without its mask; all other kinds need it.
  const bool hasMask = andAt + andStride * static_cast<std::size_t>(height) <= size;
  if (andAt > size || (!hasMask && bits != 32)) return std::nullopt;

  CCursorImage image;
  image.width = width;
  image.height = height;
  image.xHot = e.xHot < width ? e.xHot : width - 1;
  image.yHot = e.yHot < height ? e.yHot : height - 1;
  image.argb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  bool anyAlpha = false;
  if (bits == 32) {
    for (int y = 0; y < height && !anyAlpha; ++y) {
      for (int x = 0; x < width; ++x) {
        if (p[xorAt + xorStride * static_cast<std::size_t>(y) + 4u * static_cast<std::size_t>(x) + 3] != 0) {
          anyAlpha = true;
          break;
        }
      }
    }
  }
  for (int y = 0; y < height; ++y) {
    // Rows are stored bottom-up unless the height is negative.
    const int row = doubleHeight > 0 ? height - 1 - y : y;
    const std::uint8_t* xorRow = p + xorAt + xorStride * static_cast<std::size_t>(row);
    const std::uint8_t* andRow = hasMask ? p + andAt + andStride * static_cast<std::size_t>(row) : nullptr;
    for (int x = 0; x < width; ++x) {
      std::uint32_t rgb = 0;
      std::uint32_t alpha = 255;
      switch (bits) {
        case 32: {
          const std::uint8_t* px = xorRow + 4 * x;
          rgb = (static_cast<std::uint32_t>(px[2]) << 16) | (static_cast<std::uint32_t>(px[1]) << 8) | px[0];
          if (anyAlpha) alpha = px[3];
          break;
        }
        case 24: {
          const std::uint8_t* px = xorRow + 3 * x;
          rgb = (static_cast<std::uint32_t>(px[2]) << 16) | (static_cast<std::uint32_t>(px[1]) << 8) | px[0];
          break;
        }
        default: {
          const int perByte = 8 / bits;
          const std::uint8_t byte = xorRow[x / perByte];
          const int shift = 8 - bits * (x % perByte + 1);
          const std::uint32_t index = (byte >> shift) & ((1u << bits) - 1u);
          if (index >= colors) return std::nullopt;
          const std::uint8_t* c = p + paletteAt + 4u * index;
          rgb = (static_cast<std::uint32_t>(c[2]) << 16) | (static_cast<std::uint32_t>(c[1]) << 8) | c[0];
          break;
        }
      }
      const bool masked = andRow != nullptr && ((andRow[x / 8] >> (7 - x % 8)) & 1u) != 0;
      if (!anyAlpha && masked) {
        // Mask set: transparent over black, an inverting pixel otherwise (shown black).
        alpha = rgb == 0 ? 0 : 255;
        rgb = 0;
      }
      image.argb[static_cast<std::size_t>(y) * width + x] = Premultiply(alpha, rgb);
    }
  }
  return image;
}

}  // namespace

std::optional<CCursorImage> ParseCursorFile(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 6) return std::nullopt;
  if (Le16(data) != 0 || Le16(data + 2) != 2) return std::nullopt;
  const std::uint32_t count = Le16(data + 4);
  // The whole directory, 16 bytes an entry after the 6-byte header, must fit before an entry is
  // read.
  if (count == 0 || 6 + static_cast<std::size_t>(count) * 16 > size) return std::nullopt;

  const CEntry* best = nullptr;
  std::vector<CEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = data + 6 + 16 * i;
    // A size byte of 0 means 256.
    const CEntry e{p[0] == 0 ? 256 : p[0], p[1] == 0 ? 256 : p[1], static_cast<int>(Le16(p + 4)),
                   static_cast<int>(Le16(p + 6)), Le32(p + 8), Le32(p + 12)};
    // The offset is compared first so that size - e.offset cannot wrap. A damaged entry is skipped
    // and the others stay usable.
    if (e.offset >= size || e.size == 0 || e.size > size - e.offset) continue;
    entries.push_back(e);
  }
  // Widths 16 and 48 are both 16 away from 32, so 48 wins. Of equal widths the first stays. The
  // pointer aims into the vector, which must not change from here on.
  for (const CEntry& e : entries) {
    if (best == nullptr) {
      best = &e;
      continue;
    }
    const int d = std::abs(e.width - kStandardSize);
    const int bestD = std::abs(best->width - kStandardSize);
    if (d < bestD || (d == bestD && e.width > best->width)) best = &e;
  }
  if (best == nullptr) return std::nullopt;
  const std::uint8_t* image = data + best->offset;
  if (IsPng(image, best->size)) {
    CDecodedImage png;
    if (!DecodePng(image, best->size, kMaxSide, &png)) return std::nullopt;
    // The picture's own size replaces the one in the directory, so the hot spot is limited against
    // the decoded sides.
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

}  // namespace qv::x11
