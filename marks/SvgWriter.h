// An SVG file of the annotated screen: the frozen picture embedded as a PNG, and every mark an
// element of its own in its pen's colour, width and dash pattern, so that a vector editor can
// change the marks later.
#pragma once

#include <string>
#include <vector>

#include "marks/Mark.h"

namespace qv {

std::string Base64(const std::vector<unsigned char>& bytes);

// Pixel x, y of the screen is the square from x, y to x+1, y+1: lines run through the pixels'
// centres, so that a one-pixel line covers the pixels the pen drew. Marks oldest first.
std::string WriteSvg(int width, int height, const std::vector<unsigned char>& picturePng,
                     const std::vector<const CMark*>& marks);

}  // namespace qv
