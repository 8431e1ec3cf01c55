/*
 * Rebuilds a drawing from SVG text, accepting only the narrow forms the marks are written in.
 * ReadDrawing has the XML turned into a flat list of elements with depths, checks the fixed head
 * of root, image and group, and hands each mark's element with its descendants to the reader its
 * name selects. The picture is decoded after the marks, and the drawing is filled once everything
 * has passed. Failures travel up as a sentence, where an empty string means success. FitDrawing is
 * a separate step that shrinks a drawing already read.
 */
#include "marks/SvgReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "marks/MarkKinds.h"
#include "marks/TextMark.h"
#include "platform/Utf8.h"

namespace qv {

// The pointer leads into this element's own string, so it lasts only as long as the element stays
// unchanged. A missing attribute gives null, which the callers test for.
const char* XmlElement::Attribute(std::string_view attribute) const {
  for (const auto& [name, value] : attributes) {
    if (name == attribute) return value.c_str();
  }
  return nullptr;
}

namespace {

// Coordinates beyond this are no screen's.
constexpr double kFarthest = 1 << 24;

const std::string kForeign = "is not a drawing saved by quorvane";

std::string Foreign(const std::string& why) { return kForeign + " (" + why + ")"; }

bool Number(std::string_view text, double* value) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, *value);
  // Requiring the end to be reached refuses "12px", and isfinite refuses the "inf" and "nan" that
  // from_chars accepts. The limit on the size lets callers double a value and still cast it to
  // int.
  return error == std::errc() && end == last && std::isfinite(*value) && std::fabs(*value) <= kFarthest;
}

// Takes a missing attribute as a failure, so callers can pass Attribute()'s result straight in. A
// fraction, trailing text or a number too large for int fails as well.
bool Integer(const char* text, int* value) {
  if (text == nullptr) return false;
  const std::string_view s(text);
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), *value);
  return error == std::errc() && end == s.data() + s.size();
}

// A pixel's centre, x + 0.5, back to its pixel x.
bool PixelOfCentre(double v, int* pixel) {
  const double twice = v * 2;
  // Doubled, a centre is an odd whole number: 10.5 gives 21 and pixel 10, while 10 gives 20 and is
  // refused. Taking fabs first lets -0.5 through, and floor makes it pixel -1.
  if (twice != std::floor(twice) || std::fmod(std::fabs(twice), 2.0) != 1.0) return false;
  *pixel = static_cast<int>(std::floor(v));
  return true;
}

bool CentreAttribute(const XmlElement& e, const char* name, int* pixel) {
  double v = 0;
  const char* text = e.Attribute(name);
  return text != nullptr && Number(text, &v) && PixelOfCentre(v, pixel);
}

// A length that is a whole number of pixels, or half of one (an ellipse's radius).
bool HalvesAttribute(const XmlElement& e, const char* name, int* halves) {
  double v = 0;
  const char* text = e.Attribute(name);
  // The result counts half pixels, so that 7.5 stays exact as 15.
  if (text == nullptr || !Number(text, &v) || v < 0 || v * 2 != std::floor(v * 2)) return false;
  *halves = static_cast<int>(v * 2);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The pen of a mark's element: stroke="#rrggbb", stroke-width="N" and, for the dashed one-pixel
// pens, stroke-dasharray.
bool ReadColour(const XmlElement& e, const char* attribute, COLORREF* color, std::string* problem) {
  const char* colour = e.Attribute(attribute);
  // The length is settled first, because the loop below reads the characters at 1 to 6 without
  // looking for the end.
  if (colour == nullptr || std::strlen(colour) != 7 || colour[0] != '#') {
    *problem = Foreign("a <" + e.name + "> without a colour of the form #rrggbb");
    return false;
  }
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = HexDigit(colour[1 + 2 * i]), lo = HexDigit(colour[2 + 2 * i]);
    if (hi < 0 || lo < 0) {
      *problem = Foreign("a <" + e.name + "> without a colour of the form #rrggbb");
      return false;
    }
    // Two digits make one channel: "#ff8000" gives 255, 128 and 0.
    rgb[i] = hi * 16 + lo;
  }
  *color = Rgb(rgb[0], rgb[1], rgb[2]);
  return true;
}

bool ReadPen(const XmlElement& e, CMarkPen* pen, std::string* problem) {
  if (!ReadColour(e, "stroke", &pen->color, problem)) return false;
  if (!Integer(e.Attribute("stroke-width"), &pen->width) || pen->width < 1 || pen->width > (1 << 16)) {
    *problem = Foreign("a <" + e.name + "> without a whole stroke-width from 1 to 65536");
    return false;
  }
  pen->style = PS_SOLID;
  if (const char* dashes = e.Attribute("stroke-dasharray")) {
    pen->style = PenStyleOfDashes(dashes);
    // A negative style means the dashes match no pen style. Dashes are taken at width 1 only, so a
    // wider dashed pen is refused too.
    if (pen->style < 0 || pen->width != 1) {
      *problem = Foreign("a dash pattern that no pen of it draws");
      return false;
    }
  }
  return true;
}

// The chains of a path's d: "M x y L x y ..." once or more, every point a pixel's centre.
bool ReadChains(const char* d, std::vector<std::vector<Point>>* chains) {
  if (d == nullptr) return false;
  const std::string_view s(d);
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < s.size() && s[i] == ' ') ++i;
  };
  auto number = [&](int* pixel) {
    skipBlanks();
    // A number runs to the next blank or command letter, so "M1.5 2.5L3.5 2.5" reads as well as
    // the spaced form. An empty run fails in Number.
    const std::size_t from = i;
    while (i < s.size() && s[i] != ' ' && s[i] != 'M' && s[i] != 'L') ++i;
    double v = 0;
    return Number(s.substr(from, i - from), &v) && PixelOfCentre(v, pixel);
  };
  skipBlanks();
  while (i < s.size()) {
    const char command = s[i++];
    if (command == 'M') {
      chains->emplace_back();
    } else if (command != 'L' || chains->empty()) {
      // An L needs a chain to extend. A second pair of numbers after one letter ends here too,
      // since its first character is taken for a command.
      return false;
    }
    Point p{};
    if (!number(&p.x) || !number(&p.y)) return false;
    chains->back().push_back(p);
    skipBlanks();
  }
  // A path of nothing but blanks has no chain and counts as a failure.
  return !chains->empty();
}

using Marks = std::vector<std::unique_ptr<CMark>>;

std::unique_ptr<CMark> Made(MarkKind kind, const CMarkPen& pen, std::vector<Point> points) {
  std::unique_ptr<CMark> mark = MakeMark(kind, pen);
  // The points are set whole instead of being replayed through DragTo, so they must already be in
  // the form the kind keeps, such as two corners for a rectangle.
  mark->m_points = std::move(points);
  return mark;
}

// <path>: a freehand stroke or a straight line (one chain), an arrow (its shaft, then its head
// ending where the shaft ends), a highlight (see-through, multiplied).
bool ReadPath(const XmlElement& e, std::span<const XmlElement> children, Marks* marks, std::string* problem) {
  if (!children.empty()) {
    *problem = Foreign("an element <" + children.front().name + "> where it writes none");
    return false;
  }
  CMarkPen pen;
  if (!ReadPen(e, &pen, problem)) return false;
  std::vector<std::vector<Point>> chains;
  if (!ReadChains(e.Attribute("d"), &chains)) {
    *problem = Foreign("a <path> whose d is not lines through the pixels' centres");
    return false;
  }
  // The opacity is looked at before the number of chains, because a highlight is a single chain
  // and would otherwise be taken for a line or a freehand stroke.
  if (const char* opacity = e.Attribute("stroke-opacity")) {
    // The highlighter's strength in whole percent, from 1 to 100.
    double strength = 0;
    // The tolerance is for binary fractions: 0.29 * 100 comes out just under 29, and the rounding
    // below still makes it 29.
    const bool whole = Number(opacity, &strength) && std::fabs(strength * 100 - std::round(strength * 100)) < 1e-6;
    // The element's width is three times the pen's plus 12, so the narrowest is 15 for a pen of 1,
    // and 24 means a pen of 4. A width of 16 fits no whole pen.
    if (!whole || strength < 0.01 || strength > 1 || chains.size() != 1 || pen.style != PS_SOLID || pen.width < 15 ||
        (pen.width - 12) % 3 != 0) {
      *problem = Foreign("a see-through <path> that is no highlight of it");
      return false;
    }
    pen.opacity = static_cast<int>(std::lround(strength * 100));
    // Its element carries the highlighter's width, made from the pen's.
    pen.width = (pen.width - 12) / 3;
    marks->push_back(Made(MarkKind::Highlight, pen, std::move(chains.front())));
    return true;
  }
  if (chains.size() == 1 && chains.front().size() >= 2) {
    // A freehand stroke of just two points is written like a line and comes back as one; both draw
    // the same chain.
    const MarkKind kind = chains.front().size() == 2 ? MarkKind::Line : MarkKind::Freehand;
    marks->push_back(Made(kind, pen, std::move(chains.front())));
    return true;
  }
  // The middle point of the three-point head must be the shaft's end; that is what tells an arrow
  // from two unrelated chains.
  if (chains.size() == 2 && chains[0].size() == 2 && chains[1].size() == 3 && chains[1][1] == chains[0][1]) {
    // The head follows from the shaft and the pen: it is drawn again from them.
    marks->push_back(Made(MarkKind::Arrow, pen, std::move(chains[0])));
    return true;
  }
  *problem = Foreign("a <path> that is none of its marks");
  return false;
}

// <rect>: its outline from the corner nearest 0, 0.
bool ReadRect(const XmlElement& e, std::span<const XmlElement> children, Marks* marks, std::string* problem) {
  if (!children.empty()) {
    *problem = Foreign("an element <" + children.front().name + "> where it writes none");
    return false;
  }
  CMarkPen pen;
  if (!ReadPen(e, &pen, problem)) return false;
  Point a{};
  int w = 0, h = 0;
  // One side may be 0, which is a flat outline, but not both: a rectangle without extent is never
  // written.
  if (!CentreAttribute(e, "x", &a.x) || !CentreAttribute(e, "y", &a.y) || !Integer(e.Attribute("width"), &w) ||
      !Integer(e.Attribute("height"), &h) || w < 0 || h < 0 || w > kDrawingMaxSide || h > kDrawingMaxSide ||
      (w == 0 && h == 0)) {
    *problem = Foreign("a <rect> that is no rectangle of it");
    return false;
  }
  // With x 10.5 and width 5 the corners are at 10 and 15. Which corner the drag began at is not in
  // the file, and the outline does not depend on it.
  marks->push_back(Made(MarkKind::Rectangle, pen, {a, Point{a.x + w, a.y + h}}));
  return true;
}

// <ellipse>: the one in the box between two pixels.
bool ReadEllipse(const XmlElement& e, std::span<const XmlElement> children, Marks* marks, std::string* problem) {
  if (!children.empty()) {
    *problem = Foreign("an element <" + children.front().name + "> where it writes none");
    return false;
  }
  CMarkPen pen;
  if (!ReadPen(e, &pen, problem)) return false;
  // Everything is kept in half pixels, so that centres and radii ending in .5 remain whole
  // numbers.
  int cx2 = 0, cy2 = 0, rx2 = 0, ry2 = 0;
  // The centre lies on a pixel's centre or half-way between two.
  if (!HalvesAttribute(e, "rx", &rx2) || !HalvesAttribute(e, "ry", &ry2) || rx2 > 2 * kDrawingMaxSide ||
      ry2 > 2 * kDrawingMaxSide || (rx2 == 0 && ry2 == 0)) {
    *problem = Foreign("an <ellipse> that is no ellipse of it");
    return false;
  }
  double cx = 0, cy = 0;
  const char* cxText = e.Attribute("cx");
  const char* cyText = e.Attribute("cy");
  if (cxText == nullptr || cyText == nullptr || !Number(cxText, &cx) || !Number(cyText, &cy) ||
      cx * 2 != std::floor(cx * 2) || cy * 2 != std::floor(cy * 2)) {
    *problem = Foreign("an <ellipse> that is no ellipse of it");
    return false;
  }
  // The centre is written as (a.x + b.x) / 2 + 0.5; doubling it and taking off 1 leaves the sum of
  // the two corners.
  cx2 = static_cast<int>(cx * 2) - 1;  // a.x + b.x
  cy2 = static_cast<int>(cy * 2) - 1;
  // a.x = (a.x + b.x - |b.x - a.x|) / 2 must be a whole pixel.
  if ((cx2 - rx2) % 2 != 0 || (cy2 - ry2) % 2 != 0) {
    *problem = Foreign("an <ellipse> that is no ellipse of it");
    return false;
  }
  // For corners 10 and 15 the file has cx 13 and rx 2.5: the sum is 25, the doubled radius 5, so
  // a.x is (25 - 5) / 2 = 10 and the other corner 10 + 5 = 15.
  const Point a{(cx2 - rx2) / 2, (cy2 - ry2) / 2};
  marks->push_back(Made(MarkKind::Ellipse, pen, {a, Point{a.x + rx2, a.y + ry2}}));
  return true;
}

// <text>: its colour, font and size, and one <tspan> a line (an empty line too) at the baselines
// one line's height apart; the first baseline stands for the text's place until it is measured.
bool ReadText(const XmlElement& e, std::span<const XmlElement> children, Marks* marks, std::string* problem) {
  CMarkPen pen;
  if (!ReadColour(e, "fill", &pen.color, problem)) return false;
  const char* family = e.Attribute("font-family");
  int pixels = 0;
  if (family == nullptr || *family == '\0' || !Integer(e.Attribute("font-size"), &pixels)) {
    *problem = Foreign("a <text> without its font-family and a whole font-size");
    return false;
  }
  // A size this program gives a text: a size at width one and a pen width that make it.
  int base = 0;
  for (pen.width = 1; pen.width <= 500; ++pen.width) {
    // Each step of pen width takes 2 from the base size: 24 pixels are tried as width 1 with base
    // 24, then width 2 with base 22. The first pair in range that TextPixels confirms is taken, so
    // it need not be the pair the text was typed with.
    base = pixels + 2 - 2 * pen.width;
    if (base >= kMinTextSize && base <= kMaxTextSize && TextPixels(pen.width, base) == pixels) break;
  }
  // The loop leaves 501 behind only when no width matched.
  if (pen.width > 500) {
    *problem = Foreign("a <text> of a size it never gives a text");
    return false;
  }
  auto text = std::make_unique<CTextMark>(pen, family, base);
  int x = 0, firstBaseline = 0, lastBaseline = 0, step = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const XmlElement& line = children[i];
    int lineX = 0, baseline = 0;
    if (line.name != "tspan" || line.depth != e.depth + 1 || !Integer(line.Attribute("x"), &lineX) ||
        !Integer(line.Attribute("y"), &baseline) || line.text.size() >= XmlLimits{}.textBytes) {
      *problem = Foreign("a <text> whose lines are not its <tspan>s");
      return false;
    }
    if (i == 0) {
      x = lineX;
      firstBaseline = baseline;
    } else {
      // The second line sets the step and each later one must repeat it: baselines 20, 44, 68 pass
      // with 24, while 20, 44, 70 fail. A step of 0 or less is refused, as is a line that starts
      // at another x.
      if (i == 1) step = baseline - lastBaseline;
      if (lineX != x || step <= 0 || baseline - lastBaseline != step) {
        *problem = Foreign("a <text> whose lines are not one line's height apart");
        return false;
      }
      // Called before every line but the first, so an empty <tspan> still leaves its empty line.
      text->NewLine();
    }
    lastBaseline = baseline;
    for (const char32_t c : DecodeUtf8(line.text)) {
      // The characters go in one by one through the same object that judges them, and one it
      // refuses makes the whole drawing fail.
      if (!text->Type(c)) {
        *problem = Foreign("a <text> with a character that is no text");
        return false;
      }
    }
  }
  // This also catches a <text> without any <tspan>, for which x and firstBaseline were never read.
  if (text->Empty()) {
    *problem = Foreign("a <text> without a character");
    return false;
  }
  text->m_points = {Point{x, firstBaseline}};
  text->PlaceBaseline();
  marks->push_back(std::move(text));
  return true;
}

// One row for each element a mark is written as; a new kind's element is a row here. The
// elements inside one (a text's lines) come as its children.
struct SvgElementReader {
  const char* element;
  // A reader that returns true has added one mark. One that returns false must have set the
  // problem: ReadDrawing returns that string as its result, and an empty one would pass for
  // success.
  bool (*read)(const XmlElement& e, std::span<const XmlElement> children, Marks* marks, std::string* problem);
};
// ReaderOf compares names exactly, and an element without a row makes the file foreign.
constexpr SvgElementReader kElementReaders[] = {
    {"path", ReadPath},
    {"rect", ReadRect},
    {"ellipse", ReadEllipse},
    {"text", ReadText},
};

const SvgElementReader* ReaderOf(const std::string& element) {
  for (const SvgElementReader& row : kElementReaders) {
    if (element == row.element) return &row;
  }
  return nullptr;
}

bool Is(const char* value, const std::string& expected) { return value != nullptr && expected == value; }

}  // namespace

// Strict base64: blanks and line breaks are refused like any other foreign character. After a
// failure the vector may hold the bytes decoded so far.
bool DecodeBase64(std::string_view text, std::vector<unsigned char>* bytes) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  bytes->clear();
  if (text.size() % 4 != 0) return false;
  bytes->reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only at the end of the last group. An "=" anywhere else reaches value(),
    // which gives -1 and fails the text.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    int v[4];
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = value(text[i + static_cast<std::size_t>(k)]);
      if (v[k] < 0) return false;
    }
    for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
    // Four characters carry 24 bits, three bytes. "TWE=" has one pad and gives 0x4D6100, of which
    // the first two bytes, 0x4D and 0x61, are kept.
    const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    bytes->push_back(static_cast<unsigned char>(n >> 16));
    if (pad < 2) bytes->push_back(static_cast<unsigned char>(n >> 8));
    if (pad < 1) bytes->push_back(static_cast<unsigned char>(n));
  }
  return true;
}

// Returns an empty string on success and otherwise the reason. The drawing is cleared at the start
// and filled at the end, so a failed read leaves it empty, never half read.
std::string ReadDrawing(std::string_view svg, XmlReader xml, PngReader png, CDrawing* drawing) {
  *drawing = CDrawing{};
  if (svg.size() > kDrawingFileLimit) return "is larger than 128 MiB";
  std::vector<XmlElement> elements;
  std::string problem;
  // The XML reader's own words are passed on, so it must set a problem whenever it returns false.
  if (!xml(svg, XmlLimits{}, &elements, &problem)) return problem;

  // What this program writes: <svg> of the picture's size, the picture as a PNG <image>, and
  // one <g> of the marks' elements.
  if (elements.empty() || elements[0].name != "svg") return Foreign("its root is no <svg>");
  const XmlElement& root = elements[0];
  int width = 0, height = 0;
  // The viewBox has to repeat the size exactly, which makes one unit one pixel; the marks'
  // coordinates are used as pixels on the strength of that.
  if (!Is(root.Attribute("xmlns"), "http://www.w3.org/2000/svg") || !Integer(root.Attribute("width"), &width) ||
      !Integer(root.Attribute("height"), &height) || width < 1 || height < 1 || width > kDrawingMaxSide ||
      height > kDrawingMaxSide ||
      !Is(root.Attribute("viewBox"), "0 0 " + std::to_string(width) + " " + std::to_string(height))) {
    return Foreign("its <svg> is not of a picture's size in pixels");
  }
  // The count comes first, since the next checks index elements 1 and 2 directly.
  if (elements.size() < 3) return Foreign("it has no picture of its size as a PNG first");
  const XmlElement& image = elements[1];
  static const std::string kPngData = "data:image/png;base64,";
  // Points into the image element and is used again for decoding after the marks, so the list must
  // not change in between.
  const char* href = image.Attribute("xlink:href");
  if (image.name != "image" || image.depth != 2 || !Is(image.Attribute("x"), "0") || !Is(image.Attribute("y"), "0") ||
      !Is(image.Attribute("width"), std::to_string(width)) || !Is(image.Attribute("height"), std::to_string(height)) ||
      href == nullptr || std::strncmp(href, kPngData.c_str(), kPngData.size()) != 0) {
    return Foreign("it has no picture of its size as a PNG first");
  }
  if (elements[2].name != "g" || elements[2].depth != 2) return Foreign("its marks are not in one <g>");

  Marks marks;
  for (std::size_t i = 3; i < elements.size();) {
    const XmlElement& e = elements[i];
    // The root is at depth 1, the image and the group at 2, so a mark is at 3. A further element
    // at depth 2 gets no reader and is refused.
    const SvgElementReader* reader = e.depth == 3 ? ReaderOf(e.name) : nullptr;
    if (reader == nullptr) return Foreign("an element <" + e.name + "> where it writes none");
    std::size_t end = i + 1;
    while (end < elements.size() && elements[end].depth > e.depth) ++end;
    // The deeper elements that follow are the mark's children: a <text> at index 3 with <tspan>s
    // at 4 and 5 gives end 6 and a span of two.
    if (!reader->read(e, std::span<const XmlElement>(elements).subspan(i + 1, end - i - 1), &marks, &problem)) {
      return problem;
    }
    // Moves on past the children, which would otherwise be met again as marks.
    i = end;
  }

  std::vector<unsigned char> pngBytes;
  if (!DecodeBase64(std::string_view(href).substr(kPngData.size()), &pngBytes)) {
    return "its picture is damaged (the base64 text is cut short or holds other characters)";
  }
  int cx = 0, cy = 0;
  std::vector<COLORREF> pixels;
  // The decoder is given the largest side allowed, and its pixel count is compared with its own
  // size before anything relies on it.
  if (!png(pngBytes.data(), pngBytes.size(), kDrawingMaxSide, &cx, &cy, &pixels) ||
      pixels.size() != static_cast<std::size_t>(cx) * static_cast<std::size_t>(cy)) {
    return "its picture is damaged (no whole PNG)";
  }
  // The PNG's own size must agree as well; the attributes of the <image> only claim it.
  if (cx != width || cy != height) {
    return "its picture is " + std::to_string(cx) + "x" + std::to_string(cy) + ", not the drawing's " +
           std::to_string(width) + "x" + std::to_string(height);
  }
  drawing->width = width;
  drawing->height = height;
  drawing->picture = std::move(pixels);
  drawing->marks = std::move(marks);
  return {};
}

// Only ever shrinks: a drawing that fits, or an empty target, is left as it is with factor 1. The
// picture must hold width x height pixels.
double FitDrawing(CDrawing* drawing, int cx, int cy) {
  if (cx <= 0 || cy <= 0 || (drawing->width <= cx && drawing->height <= cy)) return 1.0;
  // The tighter side decides for both, which keeps the proportions.
  const double factor = std::min(static_cast<double>(cx) / drawing->width, static_cast<double>(cy) / drawing->height);
  // Rounding down could lose a thin side: 4000x1 into 1000x1000 has factor 0.25 and would be 0
  // high, so 1 is the least.
  const int w = std::clamp(static_cast<int>(std::floor(drawing->width * factor)), 1, cx);
  const int h = std::clamp(static_cast<int>(std::floor(drawing->height * factor)), 1, cy);
  std::vector<COLORREF> scaled(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  const std::size_t from = static_cast<std::size_t>(drawing->width);
  for (int y = 0; y < h; ++y) {
    // Each new row averages a run of old ones, and each run starts where the last ended: 10 rows
    // into 4 are 0-1, 2-4, 5-6 and 7-9. The product is taken in 64 bits before the division.
    const int y0 = static_cast<int>(static_cast<std::int64_t>(y) * drawing->height / h);
    const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<std::int64_t>(y + 1) * drawing->height / h));
    for (int x = 0; x < w; ++x) {
      const int x0 = static_cast<int>(static_cast<std::int64_t>(x) * drawing->width / w);
      const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<std::int64_t>(x + 1) * drawing->width / w));
      std::uint64_t sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const COLORREF c = drawing->picture[static_cast<std::size_t>(sy) * from + static_cast<std::size_t>(sx)];
          sum[0] += c & 0xFF;
          sum[1] += (c >> 8) & 0xFF;
          sum[2] += (c >> 16) & 0xFF;
        }
      }
      const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * static_cast<std::uint64_t>(x1 - x0);
      // Adding half of n rounds to the nearest: a sum of 7 over 4 pixels gives 2, where plain
      // division would give 1.
      scaled[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
          Rgb(static_cast<int>((sum[0] + n / 2) / n), static_cast<int>((sum[1] + n / 2) / n),
              static_cast<int>((sum[2] + n / 2) / n));
    }
  }
  for (auto& mark : drawing->marks) {
    for (Point& p : mark->m_points) {
      // Only the points are scaled here; pen widths and text sizes stay, and the factor goes back
      // to the caller.
      p = Point{static_cast<int>(std::lround(p.x * factor)), static_cast<int>(std::lround(p.y * factor))};
    }
  }
  // Replaced last, because the loops above read the old picture by its old width and height.
  drawing->picture = std::move(scaled);
  drawing->width = w;
  drawing->height = h;
  return factor;
}

}  // namespace qv
