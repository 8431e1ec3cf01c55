// Colours as GDI maps them, for every backend that keeps pixels itself.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace qv::model {

// A COLORREF (0x00BBGGRR) as a pixel of memory order 0x00RRGGBB, and back: the same swap.
constexpr std::uint32_t SwapRedAndBlue(std::uint32_t v) {
  return ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16);
}

// GDI maps a colour into a monochrome bitmap as the nearer of black and white. The sum of the
// channels does not depend on their order, so this holds for either byte order.
constexpr bool IsNearerWhite(std::uint32_t color) {
  return (color & 0xFFu) + ((color >> 8) & 0xFFu) + ((color >> 16) & 0xFFu) >= 3u * 128u;
}
constexpr std::uint32_t MonochromeOf(std::uint32_t color) {
  return IsNearerWhite(color) ? 0x00FFFFFFu : 0u;
}

}  // namespace qv::model
