#include "formats/ImageCodec.h"

#include <png.h>

#include "marks/PngWriter.h"

#include <csetjmp>
#include <cstring>

namespace qv::formats {

namespace {

// libpng reads: it is opened when a cursor file or another program's picture first holds a PNG
// image. The pictures written go through the program's one PNG encoder (marks/PngWriter.h).
#define QV_PNG_CALLS(X) \
  X(png_get_io_ptr) \
  X(png_longjmp) \
  X(png_error) \
  X(png_create_info_struct) \
  X(png_create_read_struct) \
  X(png_destroy_read_struct) \
  X(png_set_read_fn) \
  X(png_read_info) \
  X(png_get_image_width) \
  X(png_get_image_height) \
  X(png_set_expand) \
  X(png_set_strip_16) \
  X(png_set_gray_to_rgb) \
  X(png_set_add_alpha) \
  X(png_set_interlace_handling) \
  X(png_read_update_info) \
  X(png_get_rowbytes) \
  X(png_read_row) \
  X(png_read_end) \
  X(png_set_longjmp_fn) \
  X(png_set_user_limits) \
  X(png_set_chunk_malloc_max) \
  X(png_set_benign_errors)

struct CPngCalls {
#define QV_PNG_MEMBER(name) decltype(&::name) name = nullptr;
  QV_PNG_CALLS(QV_PNG_MEMBER)
#undef QV_PNG_MEMBER
  bool ok = false;
};

}  // namespace

posix::CLazyLibrary& PngLibrary() {
  // The soname the build linked before libpng was opened on demand: the ABI of the header.
  static posix::CLazyLibrary s_library("libpng16.so.16");
  return s_library;
}

namespace {

const CPngCalls& PngCalls() {
  static const CPngCalls s_calls = [] {
    CPngCalls calls;
    bool all = true;
#define QV_PNG_FIND(name)                        \
  calls.name = posix::LazyFunction<decltype(::name)>(PngLibrary(), #name); \
  all = all && calls.name != nullptr;
    QV_PNG_CALLS(QV_PNG_FIND)
#undef QV_PNG_FIND
    calls.ok = all;
    return calls;
  }();
  return s_calls;
}

void IgnoreWarning(png_structp, png_const_charp) {}
void QuietError(png_structp png, png_const_charp) { PngCalls().png_longjmp(png, 1); }

struct CPngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void ReadFromSource(png_structp png, png_bytep data, png_size_t length) {
  const CPngCalls& P = PngCalls();
  auto* source = static_cast<CPngSource*>(P.png_get_io_ptr(png));
  if (length > source->size - source->at) {
    P.png_error(png, "truncated");
    return;
  }
  std::memcpy(data, source->data + source->at, length);
  source->at += length;
}

void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, v & 0xFFFFu);
  PutLe16(p + 2, v >> 16);
}

// libpng reports errors by a long jump; nothing in the reader needs a destructor between the
// jump's set-up and its landing.

// The largest ancillary chunk read (an ICC profile, a text): far more than any picture needs.
constexpr png_alloc_size_t kMaxPngChunk = png_alloc_size_t{4} << 20;

bool ReadPng(CPngSource* source, int maxSide, CDecodedImage* out) {
  const CPngCalls& P = PngCalls();
  if (!P.ok) return false;
  // Files come from outside: their warnings are not the user's business.
  png_structp png =
      P.png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &QuietError, &IgnoreWarning);
  if (png == nullptr) return false;
  png_infop info = P.png_create_info_struct(png);
  if (info == nullptr || setjmp(*P.png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
    P.png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  P.png_set_read_fn(png, source, &ReadFromSource);
  // A chunk that claims more than a picture of this size can need is refused before libpng
  // allocates it: a file of 70 bytes (an sCAL chunk of 1.2 GB) had it allocate and clear that
  // much. libpng only warns of a chunk over the limit unless its benign errors are errors.
  P.png_set_user_limits(png, static_cast<png_uint_32>(maxSide), static_cast<png_uint_32>(maxSide));
  P.png_set_chunk_malloc_max(png, kMaxPngChunk);
  P.png_set_benign_errors(png, 0);
  P.png_read_info(png, info);
  const png_uint_32 width = P.png_get_image_width(png, info);
  const png_uint_32 height = P.png_get_image_height(png, info);
  if (width == 0 || height == 0 || width > static_cast<png_uint_32>(maxSide) ||
      height > static_cast<png_uint_32>(maxSide)) {
    P.png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Every format becomes 8-bit RGBA.
  P.png_set_expand(png);
  P.png_set_strip_16(png);
  P.png_set_gray_to_rgb(png);
  P.png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Interlaced images come in seven passes over the same rows, each filling in more pixels.
  const int passes = P.png_set_interlace_handling(png);
  P.png_read_update_info(png, info);
  if (P.png_get_rowbytes(png, info) != width * 4) {
    P.png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->argb.assign(static_cast<std::size_t>(width) * height, 0);
  // Read in place: four bytes per pixel, then rearranged below.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      P.png_read_row(png, reinterpret_cast<png_bytep>(&out->argb[y * width]), nullptr);
    }
  }
  P.png_read_end(png, nullptr);
  P.png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const std::uint32_t* rgb, int width, int height) {
  if (rgb == nullptr || width <= 0 || height <= 0) return {};
  return EncodePngRgb(rgb, width, height);
}

std::vector<std::uint8_t> EncodeBmp(const std::uint32_t* rgb, int width, int height) {
  std::vector<std::uint8_t> out;
  if (rgb == nullptr || width <= 0 || height <= 0) return out;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  const std::size_t pixels = stride * static_cast<std::size_t>(height);
  const std::size_t headers = 14 + 40;
  out.assign(headers + pixels, 0);
  std::uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  PutLe32(p + 2, static_cast<std::uint32_t>(out.size()));
  PutLe32(p + 10, static_cast<std::uint32_t>(headers));
  PutLe32(p + 14, 40);
  PutLe32(p + 18, static_cast<std::uint32_t>(width));
  PutLe32(p + 22, static_cast<std::uint32_t>(height));  // positive: bottom-up rows
  PutLe16(p + 26, 1);
  PutLe16(p + 28, 24);
  PutLe32(p + 34, static_cast<std::uint32_t>(pixels));
  PutLe32(p + 38, 2835);  // 72 dots per inch
  PutLe32(p + 42, 2835);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* src = rgb + static_cast<std::size_t>(height - 1 - y) * width;
    std::uint8_t* dst = p + headers + stride * static_cast<std::size_t>(y);
    for (int x = 0; x < width; ++x) {
      dst[3 * x] = static_cast<std::uint8_t>(src[x]);
      dst[3 * x + 1] = static_cast<std::uint8_t>(src[x] >> 8);
      dst[3 * x + 2] = static_cast<std::uint8_t>(src[x] >> 16);
    }
  }
  return out;
}

namespace {

std::uint32_t Le32At(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Where a channel sits in a pixel: a contiguous mask of 1 to 8 bits, scaled to 8 bits.
struct CMask {
  int shift = 0;
  int bits = 0;
  bool Set(std::uint32_t mask) {
    if (mask == 0) return false;
    while ((mask & 1u) == 0) {
      mask >>= 1;
      ++shift;
    }
    while ((mask & 1u) != 0) {
      mask >>= 1;
      ++bits;
    }
    return mask == 0 && bits <= 8;
  }
  std::uint32_t Of(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel >> shift) & ((1u << bits) - 1u);
    return bits == 8 ? v : v * 255u / ((1u << bits) - 1u);
  }
};

}  // namespace

bool DecodeBmp(const std::uint8_t* data, std::size_t size, int maxSide, int* width, int* height,
               std::vector<std::uint32_t>* rgb) {
  constexpr std::size_t kFileHeader = 14;
  if (data == nullptr || size < kFileHeader + 40 || data[0] != 'B' || data[1] != 'M') return false;
  const std::uint8_t* info = data + kFileHeader;
  const std::uint32_t infoSize = Le32At(info);
  if (infoSize < 40 || infoSize > size - kFileHeader) return false;
  const std::int64_t w = static_cast<std::int32_t>(Le32At(info + 4));
  const std::int64_t storedHeight = static_cast<std::int32_t>(Le32At(info + 8));
  const std::int64_t h = storedHeight < 0 ? -storedHeight : storedHeight;
  const unsigned planes = info[12] | (info[13] << 8);
  const unsigned bits = info[14] | (info[15] << 8);
  const std::uint32_t compression = Le32At(info + 16);
  if (w <= 0 || h <= 0 || w > maxSide || h > maxSide || planes != 1 || (bits != 24 && bits != 32)) {
    return false;
  }
  CMask red, green, blue;
  if (compression == 3 && bits == 32) {
    // The masks follow a 40-byte header, or are part of a longer one.
    const std::size_t at = kFileHeader + 40;
    if (size < at + 12) return false;
    if (!red.Set(Le32At(data + at)) || !green.Set(Le32At(data + at + 4)) ||
        !blue.Set(Le32At(data + at + 8))) {
      return false;
    }
  } else if (compression == 0) {
    red.Set(0xFF0000u);
    green.Set(0xFF00u);
    blue.Set(0xFFu);
  } else {
    return false;
  }
  const std::uint32_t offset = Le32At(data + 10);
  const std::size_t stride = (static_cast<std::size_t>(w) * bits / 8 + 3) & ~std::size_t{3};
  const std::size_t rows = stride * static_cast<std::size_t>(h);
  if (offset < kFileHeader + infoSize || offset > size || size - offset < rows) return false;

  const std::size_t bytesPerPixel = bits / 8;
  rgb->assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  for (std::int64_t y = 0; y < h; ++y) {
    // Positive heights store the bottom row first.
    const std::int64_t stored = storedHeight > 0 ? h - 1 - y : y;
    const std::uint8_t* row = data + offset + stride * static_cast<std::size_t>(stored);
    std::uint32_t* out = rgb->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (std::int64_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row + bytesPerPixel * static_cast<std::size_t>(x);
      const std::uint32_t pixel = bits == 32 ? Le32At(p) : p[0] | (p[1] << 8) | (p[2] << 16);
      out[x] = (red.Of(pixel) << 16) | (green.Of(pixel) << 8) | blue.Of(pixel);
    }
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

bool IsPng(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(data, kSignature, 8) == 0;
}

bool DecodePng(const std::uint8_t* data, std::size_t size, int maxSide, CDecodedImage* out) {
  if (data == nullptr || out == nullptr || !IsPng(data, size)) return false;
  CPngSource source{data, size, 0};
  CDecodedImage image;
  if (!ReadPng(&source, maxSide, &image)) return false;
  // RGBA bytes to premultiplied ARGB words.
  for (std::uint32_t& word : image.argb) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    const std::uint32_t a = bytes[3];
    const std::uint32_t r = bytes[0] * a / 255;
    const std::uint32_t g = bytes[1] * a / 255;
    const std::uint32_t b = bytes[2] * a / 255;
    word = (a << 24) | (r << 16) | (g << 8) | b;
  }
  *out = std::move(image);
  return true;
}

}  // namespace qv::formats
