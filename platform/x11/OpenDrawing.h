// The native programs' reading of a saved drawing (--open, --last): the file read whole within
// its bound, without blocking, its XML through libexpat and its picture through libpng, both
// opened only when a drawing is read.
#pragma once

#include <string>

#include "marks/SvgReader.h"

namespace qv::x11 {

// A DrawingFileReader (app/OpenRequest.h).
std::string ReadDrawingFile(const std::string& path, CDrawing* drawing);

// A PngReader (marks/SvgReader.h) on the codec's decoder.
bool DecodePngPixels(const unsigned char* data, std::size_t size, int maxSide, int* width, int* height,
                     std::vector<COLORREF>* pixels);

}  // namespace qv::x11
