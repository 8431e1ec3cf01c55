/*
 * Works out where a stroke can mark the screen and draws it through the GDI port. Bounds gives one
 * rectangle for the whole stroke, Bands a tighter set of strips, and DrawAt plays the points to a
 * device context as one chain of lines. Each of them reads m_points directly and allows for the
 * pen's width with a margin around the centre line. Bounds also remembers how many points it has
 * already covered, so a change to an earlier point must be followed by ForgetBounds.
 */
#include "overlay/Stroke.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace qv {

const CRuntimeClass CStroke::classCStroke = {"CStroke", sizeof(CStroke), 2, &CStroke::CreateObject,
                                             &CObject::classCObject};

CObject* CStroke::CreateObject() { return new CStroke; }

CStroke::CStroke() : m_nWidth(1), m_nStyle(PS_SOLID), m_crColor(0) {}

CStroke::CStroke(int nWidth, int nStyle, COLORREF crColor)
    : m_nWidth(nWidth), m_nStyle(nStyle), m_crColor(crColor) {}

// Folds in only the points added since the last call, so asking again after each new point stays
// cheap on a long stroke. Although const, it writes the mutable cache, so two threads must not
// call it on the same stroke at once.
Rect CStroke::Bounds() const {
  if (m_points.empty()) return Rect{};
  // Half the width each side, and a little more for round ends and the rasteriser's rounding.
  const std::int64_t margin =
      std::min<std::int64_t>(std::llabs(std::int64_t{m_nWidth}), 1 << 20) / 2 + 2;
  // Half the 32-bit range at each end means that a width, right minus left, still fits in 32 bits
  // even for the widest result.
  auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
  };
  std::size_t from = m_nBoundedPoints;
  // Fewer points than were counted means some were removed, so the union starts over. A point
  // moved in place is not noticed here.
  if (from > m_points.size()) from = 0;
  for (std::size_t i = from; i < m_points.size(); ++i) {
    const Point& p = m_points[i];
    // Right and bottom are exclusive, hence the extra 1. For a pen 5 wide at x = 10 the margin is
    // 5 / 2 + 2 = 4, and the rectangle runs from 6 to 15.
    const Rect r{clamp(std::int64_t{p.x} - margin), clamp(std::int64_t{p.y} - margin),
                 clamp(std::int64_t{p.x} + margin + 1), clamp(std::int64_t{p.y} + margin + 1)};
    // The first point replaces the old rectangle. Merging with it would keep stale edges, or pull
    // in the origin from the zeroed initial value.
    if (i == 0) {
      m_rcBounds = r;
    } else {
      m_rcBounds = Rect{std::min(m_rcBounds.left, r.left), std::min(m_rcBounds.top, r.top),
                        std::max(m_rcBounds.right, r.right), std::max(m_rcBounds.bottom, r.bottom)};
    }
  }
  m_nBoundedPoints = static_cast<std::uint32_t>(std::min<std::size_t>(m_points.size(), UINT32_MAX));
  return m_rcBounds;
}

std::vector<Rect> CStroke::Bands(const Rect& within, int rows) const {
  std::vector<Rect> bands;
  if (m_points.empty() || rows <= 0 || within.right <= within.left || within.bottom <= within.top) {
    return bands;
  }
  // Half the pen each side, as for the bounds, and one more for the rasteriser's rounding.
  const std::int64_t margin =
      std::min<std::int64_t>(std::llabs(std::int64_t{m_nWidth}), 1 << 20) / 2 + 3;
  const std::int64_t top = within.top;
  // Rounds up, so a last, shorter band is counted: 25 rows in bands of 10 give (25 + 9) / 10 = 3.
  const std::size_t count = static_cast<std::size_t>((std::int64_t{within.bottom} - top + rows - 1) / rows);
  // The inverted extremes mark a band that no segment has reached; the final loop finds left not
  // below right and drops it.
  std::vector<std::int64_t> left(count, INT64_MAX), right(count, INT64_MIN);
  auto add = [&](const Point& a, const Point& b) {
    const std::int64_t ylo = std::min(a.y, b.y) - margin, yhi = std::max(a.y, b.y) + margin;
    // Must come before the index arithmetic: for a segment far above `within`, yhi - top is
    // negative and would turn into a huge unsigned index.
    if (yhi < top || ylo >= within.bottom) return;
    const std::size_t first = static_cast<std::size_t>(std::max<std::int64_t>(0, (ylo - top) / rows));
    const std::size_t last = std::min(count - 1, static_cast<std::size_t>((yhi - top) / rows));
    for (std::size_t i = first; i <= last; ++i) {
      // Where the centre line lies while it is within the pen's reach of the band's rows.
      const double y0 = static_cast<double>(top + static_cast<std::int64_t>(i) * rows - margin);
      const double y1 = static_cast<double>(top + static_cast<std::int64_t>(i + 1) * rows - 1 + margin);
      double x0 = a.x, x1 = b.x;
      if (a.y != b.y) {
        auto xAt = [&](double y) {
          // Holding t between 0 and 1 keeps x on the segment where the band reaches past its ends.
          // Example: from (0,0) to (64,64), width 1, margin 3, bands of 10 from top 0. Band 2
          // looks at y from 17 to 32, so x runs from 17 to 32 and the band from 14 to 36.
          const double t = std::clamp((y - a.y) / static_cast<double>(b.y - a.y), 0.0, 1.0);
          return a.x + t * static_cast<double>(b.x - a.x);
        };
        x0 = xAt(y0);
        x1 = xAt(y1);
      }
      left[i] = std::min(left[i], static_cast<std::int64_t>(std::floor(std::min(x0, x1))) - margin);
      right[i] = std::max(right[i], static_cast<std::int64_t>(std::ceil(std::max(x0, x1))) + margin + 1);
    }
  };
  // A single point has no segment, so it is taken as one of zero length.
  if (m_points.size() == 1) add(m_points.front(), m_points.front());
  for (std::size_t i = 1; i < m_points.size(); ++i) add(m_points[i - 1], m_points[i]);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t l = std::max<std::int64_t>(left[i], within.left);
    const std::int64_t r = std::min<std::int64_t>(right[i], within.right);
    if (l >= r) continue;
    const std::int64_t bandTop = top + static_cast<std::int64_t>(i) * rows;
    bands.push_back(Rect{static_cast<std::int32_t>(l), static_cast<std::int32_t>(bandTop),
                         static_cast<std::int32_t>(r),
                         static_cast<std::int32_t>(std::min<std::int64_t>(bandTop + rows, within.bottom))});
  }
  return bands;
}

BOOL CStroke::DrawAt(IGdi& gdi, DcHandle dc, Point offset, const Rect* clip) const {
  if (m_points.empty()) return TRUE;  // no pen, and the context is not touched
  CPen pen(gdi);
  if (!pen.CreatePen(m_nStyle, m_nWidth, m_crColor)) return FALSE;

  // Gaps of dashed and dotted lines show what lies beneath.
  const int oldMode = gdi.SetBkMode(dc, TRANSPARENT);
  {
    // The inner scope ends before `pen` is destroyed, so the old pen is selected again first; GDI
    // does not allow deleting a pen that is still selected.
    CSelectPen select(gdi, dc, pen.m_hPen);
    gdi.MoveTo(dc, m_points.front().x + offset.x, m_points.front().y + offset.y);
    // A dash pattern runs on from segment to segment, so leaving some out would shift the dashes
    // of those after them. Such pens draw every segment.
    const bool dashed = std::llabs(std::int64_t{m_nWidth}) <= 1 && m_nStyle >= PS_DASH &&
                        m_nStyle <= PS_DASHDOTDOT;
    const bool cull = clip != nullptr && !dashed;
    const std::int64_t margin =
        std::min<std::int64_t>(std::llabs(std::int64_t{m_nWidth}), 1 << 20) / 2 + 2;
    bool skipped = false;
    for (std::size_t i = 1; i < m_points.size(); ++i) {
      const Point& a = m_points[i - 1];
      const Point& b = m_points[i];
      if (cull && (std::max(a.x, b.x) + margin < clip->left || std::min(a.x, b.x) - margin >= clip->right ||
                   std::max(a.y, b.y) + margin < clip->top || std::min(a.y, b.y) - margin >= clip->bottom)) {
        skipped = true;
        continue;
      }
      // The context's position is still the end of the last line drawn. Without this move the next
      // LineTo would draw a line straight across the gap.
      if (skipped) gdi.MoveTo(dc, a.x + offset.x, a.y + offset.y);
      skipped = false;
      gdi.LineTo(dc, b.x + offset.x, b.y + offset.y);
    }
    // The background mode goes back first, then the pen.
    gdi.SetBkMode(dc, oldMode);
  }
  return TRUE;
}

}  // namespace qv
