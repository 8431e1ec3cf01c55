// Any byte string as a PNG file for the decoder; what it reads goes through both encoders, and
// the PNG encoder's output must decode to the same pixels again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/ImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::formats::CDecodedImage image;
  if (!qv::formats::DecodePng(data, size, 256, &image)) return 0;
  if (image.width < 1 || image.height < 1 || image.width > 256 || image.height > 256 ||
      image.argb.size() != static_cast<std::size_t>(image.width) * image.height) {
    __builtin_trap();
  }
  std::vector<std::uint32_t> rgb(image.argb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = image.argb[i] & 0x00FFFFFFu;
  const auto bmp = qv::formats::EncodeBmp(rgb.data(), image.width, image.height);
  const std::size_t stride = (static_cast<std::size_t>(image.width) * 3 + 3) & ~std::size_t{3};
  if (bmp.size() != 54 + stride * image.height) __builtin_trap();
  const auto png = qv::formats::EncodePng(rgb.data(), image.width, image.height);
  qv::formats::CDecodedImage again;
  if (!qv::formats::DecodePng(png.data(), png.size(), 256, &again)) __builtin_trap();
  if (again.width != image.width || again.height != image.height) __builtin_trap();
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    if (again.argb[i] != (0xFF000000u | rgb[i])) __builtin_trap();
  }
  return 0;
}
