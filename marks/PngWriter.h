// PNG files of the annotated picture: 8-bit RGB, each row with the filter that suits it, the
// data compressed by zlib at its fastest level (a save is waited for; screens compress well),
// large pictures in strips side by side.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace qv {

// `pixels` holds width x height COLORREF values (0x00BBGGRR), rows top to bottom. Empty when
// the size does not fit the pixels or the encoder fails.
std::vector<unsigned char> EncodePng(const std::vector<COLORREF>& pixels, int width, int height);
// The same from 0x00RRGGBB values (the X server's order), `width` of them a row.
std::vector<unsigned char> EncodePngRgb(const std::uint32_t* rgb, int width, int height);

std::uint32_t Crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace qv
