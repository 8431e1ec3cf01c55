// The ellipse: the one that fits the box from the press to the pointer, drawn as a closed chain
// of short lines, fine enough that it lies within a quarter of a pixel of the true curve, whose
// corners include the ends of both axes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "marks/MarkKinds.h"

namespace qv {

namespace {

class CEllipseMark : public CMark {
 public:
  using CMark::CMark;
  MarkKind Kind() const override { return MarkKind::Ellipse; }

  void AppendSvg(std::string& svg) const override {
    if (m_points.size() < 2 || m_nStyle == PS_NULL) return;
    const Point& a = m_points.front();
    const Point& b = m_points.back();
    if (a.x == b.x && a.y == b.y) return;
    // Hard pixels, as the screen's pen draws them: smoothed edges of a curve would differ from
    // the screen along most of its length.
    svg += "<ellipse shape-rendering=\"crispEdges\" " + SvgPen() + " cx=\"" + SvgNumber((a.x + b.x) / 2.0 + 0.5) + "\" cy=\"" +
           SvgNumber((a.y + b.y) / 2.0 + 0.5) + "\" rx=\"" + SvgNumber(std::abs(b.x - a.x) / 2.0) +
           "\" ry=\"" + SvgNumber(std::abs(b.y - a.y) / 2.0) + "\"/>\n";
  }

 protected:
  void ForEachChain(const std::function<void(std::span<const Point>)>& chain) const override {
    if (m_points.size() < 2) {
      chain(m_points);
      return;
    }
    const Point& a = m_points.front();
    const Point& b = m_points.back();
    const double cx = (a.x + b.x) / 2.0, cy = (a.y + b.y) / 2.0;
    const double rx = std::abs(b.x - a.x) / 2.0, ry = std::abs(b.y - a.y) / 2.0;
    // A chord of an arc of radius r through angle 2pi/n lies r(1 - cos(pi/n)) ~ r pi^2 / 2n^2
    // inside it: n = pi sqrt(2r) keeps that under a quarter of a pixel.
    const double r = std::max(rx, ry);
    // A multiple of four, so that the ends of both axes are corners of the chain.
    const int n = std::clamp(static_cast<int>(std::ceil(std::numbers::pi * std::sqrt(2.0 * r))) + 8, 12, 2048) / 4 * 4;
    std::vector<Point> outline;
    outline.reserve(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) {
      const double t = 2.0 * std::numbers::pi * (i % n) / n;
      outline.push_back(Point{static_cast<int>(std::lround(cx + rx * std::cos(t))),
                              static_cast<int>(std::lround(cy + ry * std::sin(t)))});
    }
    chain(outline);
  }
};

}  // namespace

std::unique_ptr<CMark> MakeEllipse(const CMarkPen& pen) {
  return std::make_unique<CEllipseMark>(pen.width, pen.style, pen.color);
}

}  // namespace qv
