// The rectangle: its outline from the corner where the button went down to the pointer.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "marks/MarkKinds.h"

namespace qv {

namespace {

class CRectangleMark : public CMark {
 public:
  using CMark::CMark;
  MarkKind Kind() const override { return MarkKind::Rectangle; }

  void AppendSvg(std::string& svg) const override {
    if (m_points.size() < 2 || m_nStyle == PS_NULL) return;
    const Point& a = m_points.front();
    const Point& b = m_points.back();
    const int w = std::abs(b.x - a.x), h = std::abs(b.y - a.y);
    if (w == 0 && h == 0) return;
    svg += "<rect " + SvgPen() + " x=\"" + SvgNumber(std::min(a.x, b.x) + 0.5) + "\" y=\"" +
           SvgNumber(std::min(a.y, b.y) + 0.5) + "\" width=\"" + std::to_string(w) + "\" height=\"" +
           std::to_string(h) + "\"/>\n";
  }

 protected:
  void ForEachChain(const std::function<void(std::span<const Point>)>& chain) const override {
    if (m_points.empty()) return;
    const Point& a = m_points.front();
    const Point& b = m_points.back();
    // Once round, back to the corner where it began.
    const std::array<Point, 5> outline{a, Point{b.x, a.y}, b, Point{a.x, b.y}, a};
    chain(m_points.size() < 2 ? std::span<const Point>(m_points) : std::span<const Point>(outline));
  }
};

}  // namespace

std::unique_ptr<CMark> MakeRectangle(const CMarkPen& pen) {
  return std::make_unique<CRectangleMark>(pen.width, pen.style, pen.color);
}

}  // namespace qv
