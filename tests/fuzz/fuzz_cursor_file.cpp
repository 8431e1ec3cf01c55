// Any byte string as a .cur file: the parser must refuse it or give a picture that holds
// together (sides within bounds, one pixel per place, hot spot inside, alpha premultiplied).
#include <cstddef>
#include <cstdint>

#include "formats/CursorFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto cursor = qv::formats::ParseCursorFile(data, size);
  if (!cursor) return 0;
  if (cursor->width < 1 || cursor->width > 256 || cursor->height < 1 || cursor->height > 256) {
    __builtin_trap();
  }
  if (cursor->argb.size() != static_cast<std::size_t>(cursor->width) * cursor->height) {
    __builtin_trap();
  }
  if (cursor->xHot < 0 || cursor->xHot >= cursor->width || cursor->yHot < 0 ||
      cursor->yHot >= cursor->height) {
    __builtin_trap();
  }
  for (const std::uint32_t p : cursor->argb) {
    const std::uint32_t a = p >> 24;
    if (((p >> 16) & 0xFFu) > a || ((p >> 8) & 0xFFu) > a || (p & 0xFFu) > a) __builtin_trap();
  }
  return 0;
}
