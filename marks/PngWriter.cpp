#include "marks/PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

namespace qv {

namespace {

void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

// A chunk's length and type go in before its data, its CRC after.
std::size_t BeginChunk(std::vector<unsigned char>& out, const char type[5]) {
  Put32(out, 0);
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  return start;
}

void EndChunk(std::vector<unsigned char>& out, std::size_t start) {
  const std::uint32_t length = static_cast<std::uint32_t>(out.size() - start - 4);
  for (int i = 0; i < 4; ++i) out[start - 4 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(length >> (24 - 8 * i));
  Put32(out, Crc32(out.data() + start, out.size() - start));
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Picks the filter whose output is smallest as signed bytes (the usual heuristic), scoring all
// five in one pass, and writes the filter's byte and the filtered row into `out`.
void FilterRow(const std::vector<unsigned char>& row, const std::vector<unsigned char>& above,
               std::vector<unsigned char>& out) {
  const std::size_t stride = row.size();
  // A row like the one above it (most rows of a screen's flat areas) is all zeros by Up, the
  // best any filter can do.
  if (std::memcmp(row.data(), above.data(), stride) == 0) {
    out[0] = 2;
    std::memset(out.data() + 1, 0, stride);
    return;
  }
  long score[5] = {0, 0, 0, 0, 0};
  auto magnitude = [](int v) {
    const unsigned char b = static_cast<unsigned char>(v);
    return b < 128 ? b : 256 - b;
  };
  for (std::size_t i = 0; i < stride; ++i) {
    const int a = i >= 3 ? row[i - 3] : 0;
    const int b = above[i];
    const int c = i >= 3 ? above[i - 3] : 0;
    const int x = row[i];
    score[0] += magnitude(x);
    score[1] += magnitude(x - a);
    score[2] += magnitude(x - b);
    score[3] += magnitude(x - (a + b) / 2);
    score[4] += magnitude(x - Paeth(a, b, c));
  }
  int type = 0;
  for (int t = 1; t < 5; ++t) {
    if (score[t] < score[type]) type = t;
  }
  out[0] = static_cast<unsigned char>(type);
  for (std::size_t i = 0; i < stride; ++i) {
    const int a = i >= 3 ? row[i - 3] : 0;
    const int b = above[i];
    const int c = i >= 3 ? above[i - 3] : 0;
    int predicted = 0;
    switch (type) {
      case 1: predicted = a; break;
      case 2: predicted = b; break;
      case 3: predicted = (a + b) / 2; break;
      case 4: predicted = Paeth(a, b, c); break;
      default: break;
    }
    out[i + 1] = static_cast<unsigned char>(row[i] - predicted);
  }
}

// One strip of rows, filtered and deflated on its own into `out` as raw deflate blocks (no
// header, no check value): all but the last end on a byte boundary with an empty stored block,
// so that the strips of a picture joined one after another are one deflate stream. `adler` is
// the Adler-32 of the strip's filtered bytes, which the caller joins with adler32_combine.
template <typename At>
bool DeflateStrip(int width, int first, int last, bool final, At at, std::vector<unsigned char>* out,
                  uLong* adler, uLong* length) {
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::vector<unsigned char> row(stride), above(stride, 0), filtered(stride + 1);
  auto pixels = [&](int y, std::vector<unsigned char>& into) {
    for (int x = 0; x < width; ++x) {
      const COLORREF c = at(x, y);
      into[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>(c & 0xFF);
      into[static_cast<std::size_t>(x) * 3 + 1] = static_cast<unsigned char>((c >> 8) & 0xFF);
      into[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>((c >> 16) & 0xFF);
    }
  };
  // The first row is filtered against the row above the strip, as in one stream.
  if (first > 0) pixels(first - 1, above);
  out->resize(stride * static_cast<std::size_t>(last - first) / 16 + 4096);
  std::size_t written = 0;
  bool ok = true;
  *adler = adler32(0L, Z_NULL, 0);
  *length = 0;
  for (int y = first; y < last && ok; ++y) {
    pixels(y, row);
    FilterRow(row, above, filtered);
    *adler = adler32(*adler, filtered.data(), static_cast<uInt>(filtered.size()));
    *length += static_cast<uLong>(filtered.size());
    const int flush = y + 1 < last ? Z_NO_FLUSH : (final ? Z_FINISH : Z_SYNC_FLUSH);
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    int result = Z_OK;
    do {
      if (out->size() - written < 1024) out->resize(out->size() + out->size() / 2 + 4096);
      const std::size_t room = std::min<std::size_t>(out->size() - written, std::numeric_limits<uInt>::max());
      z.next_out = out->data() + written;
      z.avail_out = static_cast<uInt>(room);
      result = deflate(&z, flush);
      written += room - z.avail_out;
      if (result == Z_STREAM_ERROR) ok = false;
    } while (ok && (z.avail_in > 0 || z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END)));
    above.swap(row);
  }
  deflateEnd(&z);
  out->resize(written);
  return ok;
}

// Large pictures are cut into strips of rows deflated side by side: a save is waited for.
constexpr std::size_t kPixelsAStrip = std::size_t{1} << 20;
constexpr unsigned kMostStrips = 4;

// `at(x, y)` gives the pixel's red, green and blue as 0x00BBGGRR.
template <typename At>
std::vector<unsigned char> Encode(int width, int height, At at) {
  if (width <= 0 || height <= 0) return {};
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  if (stride + 1 > std::numeric_limits<uInt>::max() / 2) return {};
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int strips = static_cast<int>(std::clamp<std::size_t>(
      std::min<std::size_t>(pixels / kPixelsAStrip, std::min(cores, kMostStrips)), 1, static_cast<std::size_t>(height)));
  struct CStrip {
    std::vector<unsigned char> bytes;
    uLong adler = 0;
    uLong length = 0;
    bool ok = false;
  };
  std::vector<CStrip> parts(static_cast<std::size_t>(strips));
  auto run = [&](int i) {
    const int first = static_cast<int>(static_cast<long long>(height) * i / strips);
    const int last = static_cast<int>(static_cast<long long>(height) * (i + 1) / strips);
    CStrip& part = parts[static_cast<std::size_t>(i)];
    part.ok = DeflateStrip(width, first, last, i + 1 == strips, at, &part.bytes, &part.adler, &part.length);
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < strips; ++i) {
    try {
      threads.emplace_back(run, i);
    } catch (const std::system_error&) {
      run(i);  // no thread to be had: here, one after another
    }
  }
  run(0);
  for (std::thread& t : threads) t.join();

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::size_t chunk = BeginChunk(png, "IHDR");
  Put32(png, static_cast<std::uint32_t>(width));
  Put32(png, static_cast<std::uint32_t>(height));
  png.insert(png.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, no interlace
  EndChunk(png, chunk);
  // One IDAT chunk: the zlib header, the strips' deflate blocks and the check value of them all.
  chunk = BeginChunk(png, "IDAT");
  png.push_back(0x78);  // deflate, 32K window
  png.push_back(0x01);  // fastest level; header checksum
  uLong adler = adler32(0L, Z_NULL, 0);
  for (const CStrip& part : parts) {
    if (!part.ok) return {};
    png.insert(png.end(), part.bytes.begin(), part.bytes.end());
    adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.length));
  }
  Put32(png, static_cast<std::uint32_t>(adler));
  EndChunk(png, chunk);
  EndChunk(png, BeginChunk(png, "IEND"));
  return png;
}

}  // namespace

std::uint32_t Crc32(const unsigned char* data, std::size_t size, std::uint32_t crc) {
  while (size > 0) {
    const uInt part = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
    crc = static_cast<std::uint32_t>(crc32(crc, data, part));
    data += part;
    size -= part;
  }
  return crc;
}

std::vector<unsigned char> EncodePng(const std::vector<COLORREF>& pixels, int width, int height) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return {};
  }
  const COLORREF* p = pixels.data();
  const std::size_t w = static_cast<std::size_t>(width);
  return Encode(width, height, [&](int x, int y) { return p[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)]; });
}

std::vector<unsigned char> EncodePngRgb(const std::uint32_t* rgb, int width, int height) {
  if (rgb == nullptr) return {};
  const std::size_t w = static_cast<std::size_t>(width);
  return Encode(width, height, [&](int x, int y) {
    const std::uint32_t v = rgb[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
    return ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16);
  });
}

}  // namespace qv
