// Reads back the PNG files the program writes (8-bit RGB, any filter), through zlib: a reader
// that shares no code with the writer.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "marks/PngWriter.h"

namespace qv {

// Decodes a PNG held in memory into one COLORREF per pixel, top row first, and returns false at
// the first thing it cannot accept. It walks the chunks and checks their CRCs, takes the size from
// IHDR, joins the IDAT data, inflates it in one call and then undoes each row's filter. The
// outputs may already be partly written when it fails.
inline bool ReadPng(const std::vector<unsigned char>& file, int* width, int* height, std::vector<COLORREF>* pixels) {
  if (file.size() < 8 || std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return false;
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
           (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
  };
  std::vector<unsigned char> idat;
  // A chunk is 12 bytes plus its data: length, type and CRC take four each.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = be32(at);
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    if (at + 12 + length > file.size()) return false;
    // The CRC covers the type and the data but not the length field.
    if (Crc32(&file[at + 4], length + 4) != be32(at + 8 + length)) return false;
    if (type == "IHDR") {
      *width = static_cast<int>(be32(at + 8));
      *height = static_cast<int>(be32(at + 12));
      if (file[at + 16] != 8 || file[at + 17] != 2) return false;
    } else if (type == "IDAT") {
      // One zlib stream may be split over several IDAT chunks, so it is inflated only once joined.
      idat.insert(idat.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  const std::size_t stride = static_cast<std::size_t>(*width) * 3;
  // Each row has a filter byte in front: 2 by 2 pixels need (6 + 1) * 2 = 14 bytes.
  std::vector<unsigned char> raw((stride + 1) * static_cast<std::size_t>(*height));
  uLongf size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &size, idat.data(), static_cast<uLong>(idat.size())) != Z_OK ||
      size != raw.size()) {
    return false;
  }
  pixels->assign(static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height), 0);
  std::vector<unsigned char> prior(stride, 0), row(stride);
  for (int y = 0; y < *height; ++y) {
    const unsigned char* in = &raw[static_cast<std::size_t>(y) * (stride + 1)];
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= 3 ? row[i - 3] : 0, b = prior[i], c = i >= 3 ? prior[i - 3] : 0;
      int p = 0;
      switch (in[0]) {
        case 0: break;
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) / 2; break;
        case 4: {
          // With a = 10, b = 20, c = 12: e = 18, the distances are 8, 2 and 6, so b is chosen.
          const int e = a + b - c, pa = std::abs(e - a), pb = std::abs(e - b), pc = std::abs(e - c);
          p = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: return false;
      }
      // The sum wraps at 256: 200 + 100 gives 44.
      row[i] = static_cast<unsigned char>(in[1 + i] + p);
    }
    for (int x = 0; x < *width; ++x) {
      const std::size_t i = static_cast<std::size_t>(x) * 3;
      (*pixels)[static_cast<std::size_t>(y) * static_cast<std::size_t>(*width) + x] =
          Rgb(row[i], row[i + 1], row[i + 2]);
    }
    prior.swap(row);
  }
  return true;
}

}  // namespace qv
