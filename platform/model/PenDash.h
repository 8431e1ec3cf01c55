// GDI's cosmetic pens: which styles draw dashed, their patterns, and how a wide pen draws.
// One table for every backend that draws lines itself or hands them to a library.
#pragma once

#include "platform/types.h"

namespace qv::model {

// Pixels on and off, starting with on, for a one-pixel pen of a dashed style.
struct DashPattern {
  int count;
  int lengths[6];
  int total;
};

// The pattern of a style, or null for styles that draw solid (or nothing).
const DashPattern* DashPatternOf(int style);

// Whether the pixel at `pos` along a line is in a dash. Each LineTo starts the pattern afresh:
// a chain of lines does not carry it on (as the reference system draws them).
bool DashOn(const DashPattern& pattern, int pos);

// The style a pen draws with: dashed styles exist only one pixel wide, wider ones draw solid;
// a width of 0 is one pixel.
int DrawnPenStyle(int style, int width);

// The width a pen draws with, in pixels: the magnitude of the width asked for, at least 1,
// saturated where the magnitude has no int.
int DrawnPenWidth(int width);

// The styles a cosmetic pen has; CreatePen makes any other a solid pen.
constexpr bool IsKnownPenStyle(int style) { return style >= PS_SOLID && style <= PS_INSIDEFRAME; }

}  // namespace qv::model
