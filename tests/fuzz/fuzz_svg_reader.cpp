// Any byte string as a drawing to take up again (--open): read through libexpat and libpng as
// the program reads it, without a fault; a text that reads as a drawing, written again as the
// program writes it, reads back to the same marks; and a drawing read fits a small screen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "marks/PngWriter.h"
#include "marks/SvgReader.h"
#include "marks/SvgWriter.h"
#include "platform/formats/ExpatXml.h"
#include "platform/x11/OpenDrawing.h"

namespace {

std::string Read(std::string_view text, qv::CDrawing* drawing) {
  return qv::ReadDrawing(text, qv::formats::ReadXmlWithExpat, qv::x11::DecodePngPixels, drawing);
}

std::string Written(const qv::CDrawing& drawing) {
  std::vector<const qv::CMark*> marks;
  for (const auto& mark : drawing.marks) marks.push_back(mark.get());
  return qv::WriteSvg(drawing.width, drawing.height, qv::EncodePng(drawing.picture, drawing.width, drawing.height),
                      marks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::CDrawing drawing;
  const std::string problem = Read(text, &drawing);
  if (!problem.empty()) {
    // Refused: nothing of it is kept.
    if (drawing.width != 0 || !drawing.marks.empty() || !drawing.picture.empty()) __builtin_trap();
    return 0;
  }
  if (drawing.picture.size() != static_cast<std::size_t>(drawing.width) * static_cast<std::size_t>(drawing.height)) {
    __builtin_trap();
  }
  // What the program saves of it is read back the same, and saved the same again.
  const std::string once = Written(drawing);
  qv::CDrawing again;
  if (!Read(once, &again).empty()) __builtin_trap();
  if (again.marks.size() != drawing.marks.size() || again.picture != drawing.picture) __builtin_trap();
  for (std::size_t i = 0; i < drawing.marks.size(); ++i) {
    const qv::CMark& a = *drawing.marks[i];
    const qv::CMark& b = *again.marks[i];
    if (a.m_points != b.m_points || a.Color() != b.Color() || a.Style() != b.Style()) __builtin_trap();
  }
  if (Written(again) != once) __builtin_trap();
  // A screen smaller than the drawing: the picture and the marks scale down to it.
  const int cx = drawing.width > 1 ? drawing.width / 2 : 1, cy = drawing.height > 1 ? drawing.height / 3 : 1;
  qv::FitDrawing(&drawing, cx, cy);
  if (drawing.width > cx || drawing.height > cy ||
      drawing.picture.size() != static_cast<std::size_t>(drawing.width) * static_cast<std::size_t>(drawing.height)) {
    __builtin_trap();
  }
  return 0;
}
