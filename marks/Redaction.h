// Redaction: a rectangle of the frozen picture itself made unreadable, so that nothing that
// leaves the program (the clipboard, the saved PNG, the picture in the SVG) holds what was
// there. While the button is held, a frame shows the rectangle; at the release the picture's
// pixels there are replaced, and only the undo step keeps the old ones, in memory.
#pragma once

#include <vector>

#include "platform/types.h"

namespace qv {

enum class RedactionStyle : unsigned char { Pixelate, Solid };

// The side of the squares a pixelated rectangle is made of: too coarse for any text to be read.
inline constexpr int kRedactionBlock = 16;

// Replaces the pixels of `rect` in `pixels` (cx pixels a row): each square of kRedactionBlock
// from the rectangle's corner takes the mean of its pixels, or all become black.
void RedactPixels(std::vector<COLORREF>& pixels, int cx, const Rect& rect, RedactionStyle style);

}  // namespace qv
