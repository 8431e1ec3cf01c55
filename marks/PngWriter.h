// PNG files of the annotated picture, written without any library: 8-bit RGB, rows filtered
// one by one, the data compressed with deflate's fixed codes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace qv {

// `pixels` holds width x height COLORREF values (0x00BBGGRR), rows top to bottom. Empty when
// the size does not fit the pixels.
std::vector<unsigned char> EncodePng(const std::vector<COLORREF>& pixels, int width, int height);

// The zlib stream of the bytes (deflate, fixed codes), as PNG's IDAT chunks carry it.
std::vector<unsigned char> ZlibCompress(const std::vector<unsigned char>& bytes);

std::uint32_t Crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace qv
