/*
 * Builds an SVG document as a single string: the header, the picture as a base64 data URI, then a
 * path for each stroke that leaves a mark. WriteSvg puts the parts together in that order, using
 * small helpers for the dash pattern, the colour and the base64 text. No state is kept between
 * calls, and the picture's bytes are embedded as they come, without a check that they form a PNG.
 */
#include "overlay/SvgWriter.h"

#include <cstdio>
#include <cstdlib>

namespace qv {

namespace {

// The dash patterns the one-pixel pens draw, pixels on and off; wider styled pens draw solid.
const char* DashArray(int style, int width) {
  if (std::abs(width) > 1) return nullptr;
  switch (style) {
    case PS_DASH: return "18 6";
    case PS_DOT: return "3 3";
    case PS_DASHDOT: return "9 6 3 6";
    case PS_DASHDOTDOT: return "9 3 3 3 3 3";
    default: return nullptr;
  }
}

// COLORREF has red in its low byte, so the bytes come out in reverse order: 0x00FF8000 becomes
// #0080ff. The buffer holds exactly the #, six digits and the terminator.
std::string Colour(COLORREF c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(c & 0xFF),
                static_cast<unsigned>((c >> 8) & 0xFF), static_cast<unsigned>((c >> 16) & 0xFF));
  return text;
}

}  // namespace

std::string Base64(const std::vector<unsigned char>& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact final length, padding included; dividing first rounds up to whole groups, so 4 bytes
  // give 6 / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over. Missing bits count as zero and = fills the group: the single
  // byte 77 gives indexes 19 and 16, hence TQ==.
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
                     const std::vector<SvgStroke>& strokes) {
  std::string svg;
  // Holds only short formatted pieces. The base64 text is appended to the string directly, since
  // snprintf would cut it off at this size.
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
  svg += Base64(picturePng);
  svg += "\"/>\n<g fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
  for (const SvgStroke& s : strokes) {
    // A stroke of one point, or with the null pen, leaves no mark.
    if (s.points.size() < 2 || s.style == PS_NULL) continue;
    // A pen of width 0 still draws one pixel, while an SVG stroke of width 0 is invisible.
    const int w = std::abs(s.width) < 1 ? 1 : std::abs(s.width);
    std::snprintf(line, sizeof line, "<path stroke=\"%s\" stroke-width=\"%d\"", Colour(s.color).c_str(), w);
    svg += line;
    if (const char* dashes = DashArray(s.style, s.width)) {
      svg += " stroke-dasharray=\"";
      svg += dashes;
      // Overrides the group's round caps, which would lengthen every dash at both ends and narrow
      // the gaps.
      svg += "\" stroke-linecap=\"butt\"";
    }
    svg += " d=\"";
    for (std::size_t i = 0; i < s.points.size(); ++i) {
      std::snprintf(line, sizeof line, "%s%.1f %.1f", i == 0 ? "M" : " L", s.points[i].x + 0.5,
                    s.points[i].y + 0.5);
      svg += line;
    }
    svg += "\"/>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace qv
