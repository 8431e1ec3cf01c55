// Any byte string as the BMP picture another program puts on the clipboard, which the keeper
// decodes: what it reads must be whole, and must come back the same through the BMP encoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/ImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr int kMaxSide = 512;
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  if (!qv::formats::DecodeBmp(data, size, kMaxSide, &width, &height, &rgb)) return 0;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      rgb.size() != static_cast<std::size_t>(width) * height) {
    __builtin_trap();
  }
  for (const std::uint32_t pixel : rgb) {
    if (pixel > 0x00FFFFFFu) __builtin_trap();
  }
  const auto bmp = qv::formats::EncodeBmp(rgb.data(), width, height);
  int againWidth = 0;
  int againHeight = 0;
  std::vector<std::uint32_t> again;
  if (!qv::formats::DecodeBmp(bmp.data(), bmp.size(), kMaxSide, &againWidth, &againHeight, &again) ||
      againWidth != width || againHeight != height || again != rgb) {
    __builtin_trap();
  }
  return 0;
}
