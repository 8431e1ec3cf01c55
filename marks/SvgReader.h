// Reading back an SVG that this program saved (marks/SvgWriter.h): the frozen picture from its
// embedded PNG and every mark from its element, so that a drawing can be taken up again. The
// file comes from outside and is treated as hostile: it is parsed by an XML library that the
// platform gives (no document type, no entities, bounded depth), and anything that is not the
// shape this program writes is refused with one reason.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marks/Mark.h"

namespace qv {

// An element as the XML library reports it: its name and attributes as written (no namespace
// processing), its depth (the root is 1) and the character data directly inside it.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  int depth = 0;
  std::string text;
  const char* Attribute(std::string_view attribute) const;
};

// What an XML reader of the platform must refuse.
struct XmlLimits {
  int depth = 8;
  std::size_t elements = 200000;
  std::size_t textBytes = 4096;  // character data kept of one element
};

// The elements in document order; false with the reason when the text is no well-formed XML,
// holds a document type declaration or an entity, or passes a limit.
using XmlReader = bool (*)(std::string_view text, const XmlLimits& limits, std::vector<XmlElement>* elements,
                           std::string* problem);
// A PNG file's pixels as COLORREF values, rows top down; false for anything but a whole PNG of
// at most `maxSide` pixels a side.
using PngReader = bool (*)(const unsigned char* data, std::size_t size, int maxSide, int* width, int* height,
                           std::vector<COLORREF>* pixels);

// The largest file and picture side taken: more than a saved drawing of a wall of 8K monitors.
inline constexpr std::size_t kDrawingFileLimit = std::size_t{128} << 20;
inline constexpr int kDrawingMaxSide = 32768;

struct CDrawing {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> picture;  // width x height, rows top down
  std::vector<std::unique_ptr<CMark>> marks;  // oldest first
};

// The drawing of an SVG text; empty on success, else why it is no drawing of this program.
std::string ReadDrawing(std::string_view svg, XmlReader xml, PngReader png, CDrawing* drawing);

// Makes a drawing larger than cx x cy fit it: the picture scaled down by one factor (each new
// pixel the mean of those it covers) and every mark's points with it. The factor, 1 when it fits.
double FitDrawing(CDrawing* drawing, int cx, int cy);

// Standard base64 with its padding, nothing else (no blanks); false for anything else.
bool DecodeBase64(std::string_view text, std::vector<unsigned char>* bytes);

}  // namespace qv
