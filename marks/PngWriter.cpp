#include "marks/PngWriter.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

class CBitWriter {
 public:
  explicit CBitWriter(std::vector<unsigned char>& out) : m_out(out) {}
  // Deflate packs bits from the least significant end.
  void Bits(std::uint32_t value, int count) {
    m_acc |= static_cast<std::uint64_t>(value) << m_count;
    m_count += count;
    while (m_count >= 8) {
      m_out.push_back(static_cast<unsigned char>(m_acc & 0xFF));
      m_acc >>= 8;
      m_count -= 8;
    }
  }
  // Huffman codes go most significant bit first.
  void Code(std::uint32_t code, int length) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
    Bits(reversed, length);
  }
  void Flush() {
    if (m_count > 0) m_out.push_back(static_cast<unsigned char>(m_acc & 0xFF));
    m_acc = 0;
    m_count = 0;
  }

 private:
  std::vector<unsigned char>& m_out;
  std::uint64_t m_acc = 0;
  int m_count = 0;
};

// The fixed literal/length code of deflate.
void Literal(CBitWriter& w, int symbol) {
  if (symbol < 144) {
    w.Code(0x30u + static_cast<std::uint32_t>(symbol), 8);
  } else if (symbol < 256) {
    w.Code(0x190u + static_cast<std::uint32_t>(symbol - 144), 9);
  } else if (symbol < 280) {
    w.Code(static_cast<std::uint32_t>(symbol - 256), 7);
  } else {
    w.Code(0xC0u + static_cast<std::uint32_t>(symbol - 280), 8);
  }
}

constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                             15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistBase = {1,    2,    3,    4,     5,     7,     9,    13,
                                           17,   25,   33,   49,    65,    97,    129,  193,
                                           257,  385,  513,  769,   1025,  1537,  2049, 3073,
                                           4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void Match(CBitWriter& w, int length, int distance) {
  int li = 28;
  while (kLengthBase[static_cast<std::size_t>(li)] > length) --li;
  Literal(w, 257 + li);
  w.Bits(static_cast<std::uint32_t>(length - kLengthBase[static_cast<std::size_t>(li)]),
         kLengthExtra[static_cast<std::size_t>(li)]);
  int di = 29;
  while (kDistBase[static_cast<std::size_t>(di)] > distance) --di;
  w.Code(static_cast<std::uint32_t>(di), 5);
  w.Bits(static_cast<std::uint32_t>(distance - kDistBase[static_cast<std::size_t>(di)]),
         kDistExtra[static_cast<std::size_t>(di)]);
}

constexpr int kWindow = 32768;
constexpr int kHashBits = 15;
constexpr int kMaxChain = 8;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kMaxInsert = 32;

std::uint32_t Hash3(const unsigned char* p) {
  return ((static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2]) *
          2654435761u) >> (32 - kHashBits);
}

std::uint32_t Adler32(const std::vector<unsigned char>& bytes) {
  std::uint32_t a = 1, b = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // 5552 bytes keep the sums below 2^32 between reductions.
    const std::size_t end = std::min(bytes.size(), i + 5552);
    for (; i < end; ++i) {
      a += bytes[i];
      b += a;
    }
    a %= 65521u;
    b %= 65521u;
  }
  return (b << 16) | a;
}

void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

void Chunk(std::vector<unsigned char>& out, const char type[5], const std::vector<unsigned char>& data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Put32(out, Crc32(out.data() + start, out.size() - start));
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::uint32_t Crc32(const unsigned char* data, std::size_t size, std::uint32_t crc) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

std::vector<unsigned char> ZlibCompress(const std::vector<unsigned char>& in) {
  std::vector<unsigned char> out;
  out.reserve(in.size() / 4 + 64);
  out.push_back(0x78);  // deflate, 32K window
  out.push_back(0x01);  // fastest level; header checksum
  CBitWriter w(out);
  w.Bits(1, 1);  // the last block
  w.Bits(1, 2);  // fixed codes
  const int n = static_cast<int>(in.size());
  std::vector<int> head(std::size_t{1} << kHashBits, -1);
  std::vector<int> prev(kWindow, -1);
  const unsigned char* data = in.data();
  auto insert = [&](int at) {
    const std::uint32_t h = Hash3(data + at);
    prev[static_cast<std::size_t>(at & (kWindow - 1))] = head[h];
    head[h] = at;
  };
  int i = 0;
  while (i < n) {
    int bestLen = 0;
    int bestDist = 0;
    if (i + kMinMatch <= n) {
      int candidate = head[Hash3(data + i)];
      const int limit = std::min(kMaxMatch, n - i);
      for (int chain = 0; candidate >= 0 && chain < kMaxChain; ++chain) {
        const int dist = i - candidate;
        if (dist > kWindow - 1 || dist <= 0) break;
        if (data[candidate + bestLen] == data[i + bestLen]) {
          int len = 0;
          while (len < limit && data[candidate + len] == data[i + len]) ++len;
          if (len > bestLen) {
            bestLen = len;
            bestDist = dist;
            if (len == limit) break;
          }
        }
        const int next = prev[static_cast<std::size_t>(candidate & (kWindow - 1))];
        if (next >= candidate) break;  // the slot was reused by a newer position
        candidate = next;
      }
    }
    if (bestLen >= kMinMatch) {
      Match(w, bestLen, bestDist);
      // Inside a long match (flat areas) only its start is worth finding again, as zlib's fast
      // levels do.
      const int end = i + bestLen;
      const int last = bestLen > kMaxInsert ? i + 1 : end;
      for (; i < last; ++i) {
        if (i + kMinMatch <= n) insert(i);
      }
      i = end;
    } else {
      Literal(w, data[i]);
      if (i + kMinMatch <= n) insert(i);
      ++i;
    }
  }
  Literal(w, 256);  // end of block
  w.Flush();
  Put32(out, Adler32(in));
  return out;
}

std::vector<unsigned char> EncodePng(const std::vector<COLORREF>& pixels, int width, int height) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return {};
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  std::vector<unsigned char> raw;
  raw.reserve((stride + 1) * static_cast<std::size_t>(height));
  std::vector<unsigned char> row(stride), above(stride, 0), best(stride);
  for (int y = 0; y < height; ++y) {
    const COLORREF* src = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      row[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>(src[x] & 0xFF);
      row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<unsigned char>((src[x] >> 8) & 0xFF);
      row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>((src[x] >> 16) & 0xFF);
    }
    // Each row takes the filter whose output is smallest as signed bytes, the usual heuristic:
    // all five scored in one pass, then only the chosen one written.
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
    int bestType = 0;
    for (int type = 1; type < 5; ++type) {
      if (score[type] < score[bestType]) bestType = type;
    }
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= 3 ? row[i - 3] : 0;
      const int b = above[i];
      const int c = i >= 3 ? above[i - 3] : 0;
      int predicted = 0;
      switch (bestType) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = Paeth(a, b, c); break;
        default: break;
      }
      best[i] = static_cast<unsigned char>(row[i] - predicted);
    }
    raw.push_back(static_cast<unsigned char>(bestType));
    raw.insert(raw.end(), best.begin(), best.end());
    above.swap(row);
  }

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<unsigned char> ihdr;
  Put32(ihdr, static_cast<std::uint32_t>(width));
  Put32(ihdr, static_cast<std::uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, no interlace
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", ZlibCompress(raw));
  Chunk(png, "IEND", {});
  return png;
}

}  // namespace qv
