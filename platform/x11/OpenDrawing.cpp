#include "platform/x11/OpenDrawing.h"

#include "app/OpenRequest.h"
#include "platform/formats/ExpatXml.h"
#include "platform/posix/PosixFiles.h"
#include "platform/x11/ImageCodec.h"

namespace qv::x11 {

bool DecodePngPixels(const unsigned char* data, std::size_t size, int maxSide, int* width, int* height,
                     std::vector<COLORREF>* pixels) {
  CDecodedImage image;
  if (!DecodePng(data, size, maxSide, &image)) return false;
  *width = image.width;
  *height = image.height;
  pixels->resize(image.argb.size());
  for (std::size_t i = 0; i < image.argb.size(); ++i) {
    const std::uint32_t p = image.argb[i];
    (*pixels)[i] = Rgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  return true;
}

std::string ReadDrawingFile(const std::string& path, CDrawing* drawing) {
  const SettingsFileText file = posix::ReadWholeFile(path, kDrawingFileLimit);
  if (file.result != SettingsFileText::Result::kRead) return file.problem;
  return ReadDrawingText(file.text, file.cut, formats::ReadXmlWithExpat, DecodePngPixels, drawing);
}

}  // namespace qv::x11
