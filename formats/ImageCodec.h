// The picture formats the native program offers on the clipboard (and the keeper reads from
// Wine's), and the PNG reader that cursor files need. Pixels are 0x00RRGGBB (encoders) or
// premultiplied 0xAARRGGBB (decoder), rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/posix/LazyLibrary.h"

namespace qv::formats {

// libpng, opened the first time a picture is encoded or read.
posix::CLazyLibrary& PngLibrary();

// A PNG file of 8-bit RGB; empty when the encoder fails.
std::vector<std::uint8_t> EncodePng(const std::uint32_t* rgb, int width, int height);

// A BMP file (file header, 40-byte info header, 24-bit rows bottom-up, each padded to 4 bytes).
std::vector<std::uint8_t> EncodeBmp(const std::uint32_t* rgb, int width, int height);

struct CDecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;  // premultiplied alpha, as X cursor images take it
};

// The pixels (0x00RRGGBB, rows top down) of a BMP file as other programs put one on the
// clipboard: 24 or 32 bits a pixel, plain or with bit-field masks (one contiguous mask of at most
// 8 bits a channel), rows bottom-up or top-down. False for any other kind, a side above maxSide,
// or a file too short for its own header.
bool DecodeBmp(const std::uint8_t* data, std::size_t size, int maxSide, int* width, int* height,
               std::vector<std::uint32_t>* rgb);

bool IsPng(const std::uint8_t* data, std::size_t size);
// False for anything that is not a whole, readable PNG of at most maxSide pixels a side.
bool DecodePng(const std::uint8_t* data, std::size_t size, int maxSide, CDecodedImage* out);

}  // namespace qv::formats
