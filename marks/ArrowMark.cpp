// The arrow: a line from the press to the release with its head at the release, two barbs whose
// length grows with the pen's width so that a wide arrow keeps a head that shows.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "marks/MarkKinds.h"

namespace qv {

namespace {

class CArrowMark : public CMark {
 public:
  using CMark::CMark;
  MarkKind Kind() const override { return MarkKind::Arrow; }

  void AppendSvg(std::string& svg) const override {
    if (m_points.size() < 2 || m_nStyle == PS_NULL) return;
    std::array<Point, 3> head{};
    if (!Head(&head)) return;
    auto at = [](const Point& p) { return SvgNumber(p.x + 0.5) + " " + SvgNumber(p.y + 0.5); };
    svg += "<path " + SvgPen() + " d=\"M" + at(m_points.front()) + " L" + at(m_points.back()) + " M" +
           at(head[0]) + " L" + at(head[1]) + " L" + at(head[2]) + "\"/>\n";
  }

 protected:
  void ForEachChain(const std::function<void(std::span<const Point>)>& chain) const override {
    if (m_points.size() < 2) {
      chain(m_points);
      return;
    }
    const std::array<Point, 2> shaft{m_points.front(), m_points.back()};
    chain(shaft);
    std::array<Point, 3> head{};
    if (Head(&head)) chain(head);
  }

 private:
  // The barbs' far ends either side of the tip, and the tip between them; false while the
  // press and the pointer are one point and the arrow has no direction.
  bool Head(std::array<Point, 3>* head) const {
    const Point& from = m_points.front();
    const Point& tip = m_points.back();
    const double dx = static_cast<double>(tip.x) - from.x, dy = static_cast<double>(tip.y) - from.y;
    const double length = std::hypot(dx, dy);
    if (length == 0) return false;
    const double width = std::max(1.0, static_cast<double>(std::min(std::abs(m_nWidth), 1 << 16)));
    const double barb = 8.0 + 3.0 * width;
    constexpr double kSpread = std::numbers::pi / 7;  // each barb about 26 degrees off the shaft
    const double back = std::atan2(-dy, -dx);
    auto end = [&](double angle) {
      return Point{static_cast<int>(std::lround(tip.x + barb * std::cos(angle))),
                   static_cast<int>(std::lround(tip.y + barb * std::sin(angle)))};
    };
    *head = {end(back + kSpread), tip, end(back - kSpread)};
    return true;
  }
};

}  // namespace

std::unique_ptr<CMark> MakeArrow(const CMarkPen& pen) {
  return std::make_unique<CArrowMark>(pen.width, pen.style, pen.color);
}

}  // namespace qv
