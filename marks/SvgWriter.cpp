/*
 * Builds the whole SVG document as one string in memory. WriteSvg puts down the header, the
 * picture as a base64 data URI and one group around the marks, and each mark appends its own
 * markup. Nothing is kept between calls.
 */
#include "marks/SvgWriter.h"

#include <cstdio>

namespace qv {

std::string Base64(const std::vector<unsigned char>& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Adding 2 to i, rather than taking it from the unsigned size, keeps an empty input out of the
  // loop.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left: the single byte 0x4D gives the indices 19 and 16, so "TQ==".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned v = (unsigned{bytes[i]} << 16) | (two ? unsigned{bytes[i + 1]} << 8 : 0u);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string WriteSvg(int width, int height, const std::vector<unsigned char>& picturePng,
                     const std::vector<const CMark*>& marks) {
  std::string svg;
  char line[256];
  std::snprintf(line, sizeof line,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" "
                "width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
                width, height, width, height);
  svg += line;
  std::snprintf(line, sizeof line,
                "<image x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" "
                "style=\"image-rendering:pixelated\" xlink:href=\"data:image/png;base64,",
                width, height);
  svg += line;
  // Later elements paint over earlier ones, so the picture goes in ahead of the marks.
  svg += Base64(picturePng);
  svg += "\"/>\n<g fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
  for (const CMark* mark : marks) mark->AppendSvg(svg);
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace qv
