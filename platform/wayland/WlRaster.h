// Lines into a picture as GDI's pens draw them: one-pixel lines step from pixel to pixel and leave
// out their last point, each line starting the pen's dash pattern afresh; wider lines are
// round-capped strokes through cairo, without antialiasing, so every pixel is the pen's colour or
// what lay beneath.
#pragma once

#include <cstdint>

#include "platform/model/PenDash.h"
#include "platform/types.h"
#include "platform/wayland/WlImage.h"

namespace qv::wl {

struct CLineStyle {
  int width = 0;  // 0 and 1 draw one pixel wide
  std::uint32_t rgb = 0;         // 0x00RRGGBB
  const model::DashPattern* dash = nullptr;  // null for a solid pen
  bool opaque = false;           // the gaps take `gapRgb` (an opaque background)
  std::uint32_t gapRgb = 0x00FFFFFF;
};

// Draws from `from` to `to`; returns the pixels stepped along the major axis.
int DrawLine(CImage& image, Point from, Point to, const CLineStyle& style);

// The pixels a line can touch, for the damage of a surface.
Rect LineBounds(Point from, Point to, int width);

}  // namespace qv::wl
