// The picture formats the X11 program offers on the clipboard, and the PNG reader that cursor
// files need. Pixels are 0x00RRGGBB (encoders) or premultiplied 0xAARRGGBB (decoder), rows top
// to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::x11 {

// A PNG file of 8-bit RGB; empty when the encoder fails.
std::vector<std::uint8_t> EncodePng(const std::uint32_t* rgb, int width, int height);

// A BMP file (file header, 40-byte info header, 24-bit rows bottom-up, each padded to 4 bytes).
std::vector<std::uint8_t> EncodeBmp(const std::uint32_t* rgb, int width, int height);

struct CDecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;  // premultiplied alpha, as X cursor images take it
};

bool IsPng(const std::uint8_t* data, std::size_t size);
// False for anything that is not a whole, readable PNG of at most maxSide pixels a side.
bool DecodePng(const std::uint8_t* data, std::size_t size, int maxSide, CDecodedImage* out);

}  // namespace qv::x11
