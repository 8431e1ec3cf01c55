// An SVG file of the annotated screen: the frozen picture embedded as a PNG, and every stroke a
// path of its own in its pen's colour, width and dash pattern, so that a vector editor can
// change the strokes later.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace qv {

struct SvgStroke {
  int width = 0;
  int style = PS_SOLID;
  COLORREF color = 0;
  std::vector<Point> points;
};

std::string Base64(const std::vector<unsigned char>& bytes);

// Pixel x, y of the screen is the square from x, y to x+1, y+1: paths run through the pixels'
// centres, so that a one-pixel line covers the pixels the pen drew.
std::string WriteSvg(int width, int height, const std::vector<unsigned char>& picturePng,
                     const std::vector<SvgStroke>& strokes);

}  // namespace qv
