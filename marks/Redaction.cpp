/*
 * Averages or blackens a rectangle of the picture in place, and supplies the mark that outlines
 * such a rectangle during the drag. The two share no state: the frame knows its dragged points,
 * RedactPixels only the pixels and the Rect handed to it.
 */
#include "marks/Redaction.h"

#include <algorithm>
#include <cstdint>

#include "marks/MarkKinds.h"

namespace qv {

namespace {

// The frame of the rectangle while it is being drawn: a dotted outline that shows over any
// picture. It is never kept: the release turns it into the redaction.
class CRedactionFrame : public CMark {
 public:
  CRedactionFrame() : CMark(1, PS_DOT, Rgb(0, 0, 0)) {}
  MarkKind Kind() const override { return MarkKind::Redaction; }
  void AppendSvg(std::string& svg) const override { (void)svg; }

 protected:
  void ForEachChain(const std::function<void(std::span<const Point>)>& chain) const override {
    if (m_points.size() < 2) return;
    const Point& a = m_points.front();
    const Point& b = m_points.back();
    const Point outline[] = {a, Point{b.x, a.y}, b, Point{a.x, b.y}, a};
    chain(outline);
  }
};

}  // namespace

std::unique_ptr<CMark> MakeRedaction(const CMarkPen& pen) {
  (void)pen;
  // The pen is ignored: the frame is one pixel wide, dotted and black whatever pen is in use.
  return std::make_unique<CRedactionFrame>();
}

// The rectangle must lie inside the picture, since nothing is clipped here; its right and bottom
// are exclusive.
void RedactPixels(std::vector<COLORREF>& pixels, int cx, const Rect& rect, RedactionStyle style) {
  for (int top = rect.top; top < rect.bottom; top += kRedactionBlock) {
    for (int left = rect.left; left < rect.right; left += kRedactionBlock) {
      // The last square of a row or column may be smaller: 40 pixels across give 16, 16 and 8.
      const int right = std::min(rect.right, left + kRedactionBlock);
      const int bottom = std::min(rect.bottom, top + kRedactionBlock);
      std::uint64_t r = 0, g = 0, b = 0, n = 0;
      for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
          const COLORREF c = pixels[static_cast<std::size_t>(y) * cx + x];
          r += c & 0xFF;
          g += (c >> 8) & 0xFF;
          b += (c >> 16) & 0xFF;
          ++n;
        }
      }
      // The loops enter only non-empty squares, so n is at least 1.
      const COLORREF fill = style == RedactionStyle::Solid
                                ? Rgb(0, 0, 0)
                                : Rgb(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
      for (int y = top; y < bottom; ++y) {
        std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(y) * cx + left,
                  pixels.begin() + static_cast<std::ptrdiff_t>(y) * cx + right, fill);
      }
    }
  }
}

}  // namespace qv
