/*
 * Turns a mark's chains of points into everything the document needs from it: pen lines on a
 * context, a pixel mask, bounds, narrowed bands, the hit test and SVG pen attributes. ForEachChain
 * supplies the geometry to each of these, so a kind that yields its chains gets them all. DrawAt
 * passes the mark's own pen to DrawWith, while Mask runs DrawWith with another width in white on
 * black. Reach gives the margin around the centre line, and Bounds, Bands and the culling in
 * DrawWith must keep it wide enough, or pixels the pen paints would be left unrepaired.
 */
#include "marks/Mark.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qv {

namespace {

// The dash patterns the one-pixel pens draw, pixels on and off; wider styled pens draw solid.
struct DashRow {
  int style;
  const char* dashes;
};
// Read both ways: DashArray writes these strings into an SVG and PenStyleOfDashes finds the style
// again by exact comparison, so a change in spelling or spacing breaks recognition of patterns
// written before it.
constexpr DashRow kDashes[] = {
    {PS_DASH, "18 6"}, {PS_DOT, "3 3"}, {PS_DASHDOT, "9 6 3 6"}, {PS_DASHDOTDOT, "9 3 3 3 3 3"}};

const char* DashArray(int style, int width) {
  if (std::abs(width) > 1) return nullptr;
  for (const DashRow& row : kDashes) {
    if (row.style == style) return row.dashes;
  }
  return nullptr;
}

// COLORREF keeps red in its low byte, so the bytes come out in reverse: 0x00FF8000 gives #0080ff.
// Eight chars hold the sign, six digits and the terminator.
std::string Colour(COLORREF c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(c & 0xFF),
                static_cast<unsigned>((c >> 8) & 0xFF), static_cast<unsigned>((c >> 16) & 0xFF));
  return text;
}

// Half the 32-bit range on each side, so that even the widest rectangle's right minus left still
// fits in 32 bits.
std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

}  // namespace

int PenStyleOfDashes(std::string_view dashes) {
  for (const DashRow& row : kDashes) {
    if (dashes == row.dashes) return row.style;
  }
  return -1;
}

std::string SvgNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// Cutting back to one point keeps the press and drops the previous pointer position. The press
// must already be in the list, since resize would otherwise put a default point in its place.
void CMark::DragTo(Point point) {
  m_points.resize(1);
  m_points.push_back(point);
}

// Widened to 64 bits before the absolute value, so that INT_MIN does not overflow. Width 5 with
// extra 2 gives 5 / 2 + 2 = 4.
std::int64_t CMark::Reach(int extra) const {
  return std::min<std::int64_t>(std::llabs(std::int64_t{m_nWidth}), 1 << 20) / 2 + extra;
}

bool CMark::Dashed() const {
  return std::llabs(std::int64_t{m_nWidth}) <= 1 && m_nStyle >= PS_DASH && m_nStyle <= PS_DASHDOTDOT;
}

std::string CMark::SvgPen() const {
  const int w = std::abs(m_nWidth) < 1 ? 1 : std::abs(m_nWidth);
  std::string pen = "stroke=\"" + Colour(m_crColor) + "\" stroke-width=\"" + std::to_string(w) + "\"";
  if (const char* dashes = DashArray(m_nStyle, m_nWidth)) {
    pen += " stroke-dasharray=\"";
    pen += dashes;
    // Butt caps end each dash at its stated length; round ones would reach into the gaps.
    pen += "\" stroke-linecap=\"butt\"";
  }
  return pen;
}

Rect CMark::Bounds() const {
  Rect bounds{};
  bool any = false;
  const std::int64_t margin = Reach(2);
  ForEachChain([&](std::span<const Point> chain) {
    for (const Point& p : chain) {
      // Right and bottom are exclusive, hence the extra one: width 5 at x = 10 covers 6 up to 15.
      const Rect r{Clamp32(std::int64_t{p.x} - margin), Clamp32(std::int64_t{p.y} - margin),
                   Clamp32(std::int64_t{p.x} + margin + 1), Clamp32(std::int64_t{p.y} + margin + 1)};
      bounds = any ? Rect{std::min(bounds.left, r.left), std::min(bounds.top, r.top),
                          std::max(bounds.right, r.right), std::max(bounds.bottom, r.bottom)}
                   : r;
      any = true;
    }
  });
  return bounds;
}

std::vector<Rect> CMark::Bands(const Rect& within, int rows) const {
  std::vector<Rect> bands;
  if (m_points.empty() || rows <= 0 || within.right <= within.left || within.bottom <= within.top) {
    return bands;
  }
  // Half the pen each side, as for the bounds, and one more for the rasteriser's rounding.
  const std::int64_t margin = Reach(3);
  const std::int64_t top = within.top;
  // Rounded up, so a shorter last band counts: 100 rows in bands of 32 make 4.
  const std::size_t count = static_cast<std::size_t>((std::int64_t{within.bottom} - top + rows - 1) / rows);
  // Inverted extremes mark a band that no segment has reached; the l >= r test below drops it.
  std::vector<std::int64_t> left(count, INT64_MAX), right(count, INT64_MIN);
  auto add = [&](const Point& a, const Point& b) {
    const std::int64_t ylo = std::min(a.y, b.y) - margin, yhi = std::max(a.y, b.y) + margin;
    if (yhi < top || ylo >= within.bottom) return;
    const std::size_t first = static_cast<std::size_t>(std::max<std::int64_t>(0, (ylo - top) / rows));
    const std::size_t last = std::min(count - 1, static_cast<std::size_t>((yhi - top) / rows));
    for (std::size_t i = first; i <= last; ++i) {
      // Where the centre line lies while it is within the pen's reach of the band's rows.
      const double y0 = static_cast<double>(top + static_cast<std::int64_t>(i) * rows - margin);
      // The band's rows are widened by the margin, because a centre line outside the band can
      // still paint into it. For a one-pixel pen from 0,0 to 100,100 and 32 rows, the first band
      // takes y from -3 to 34, so x runs 0 to 34 and, with the margin, -3 up to 38.
      const double y1 = static_cast<double>(top + static_cast<std::int64_t>(i + 1) * rows - 1 + margin);
      double x0 = a.x, x1 = b.x;
      if (a.y != b.y) {
        auto xAt = [&](double y) {
          // Clamped to the segment's ends, so the line is not extended past them.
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
  ForEachChain([&](std::span<const Point> chain) {
    if (chain.size() == 1) add(chain.front(), chain.front());
    for (std::size_t i = 1; i < chain.size(); ++i) add(chain[i - 1], chain[i]);
  });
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

bool CMark::Touches(Point point, int reach) const {
  const double limit = static_cast<double>(Reach(0)) + std::max(reach, 0);
  const double px = point.x, py = point.y;
  bool touched = false;
  auto near = [&](const Point& a, const Point& b) {
    const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
    const double length2 = dx * dx + dy * dy;
    // The nearest place on the segment, as a fraction of its length; a segment of no length is
    // measured from its one point. With width 6 and reach 4 the limit is 7, so 13,4 touches a
    // segment from 0,0 to 10,0: t is cut to 1 and the distance is 5.
    double t = length2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
    return ex * ex + ey * ey <= limit * limit;
  };
  ForEachChain([&](std::span<const Point> chain) {
    if (touched || chain.empty()) return;
    // A chain of one point draws nothing, and there is nothing to touch.
    for (std::size_t i = 1; i < chain.size() && !touched; ++i) touched = near(chain[i - 1], chain[i]);
  });
  return touched && m_nStyle != PS_NULL;
}

BOOL CMark::BlendInto(IGdi& gdi, DcHandle dc, std::vector<COLORREF>& pixels, int cx, int cy, Point offset) const {
  (void)gdi;
  (void)dc;
  (void)pixels;
  (void)cx;
  (void)cy;
  (void)offset;
  return TRUE;
}

std::vector<COLORREF> CMark::Mask(IGdi& gdi, DcHandle dc, int cx, int cy, Point offset, int width) const {
  std::vector<COLORREF> mask;
  if (cx <= 0 || cy <= 0) return mask;
  const BitmapHandle bitmap = gdi.CreateCompatibleBitmap(dc, cx, cy);
  if (bitmap == nullptr) return mask;
  bool drawn = false;
  // Filled with black first, so that any nonzero pixel afterwards comes from the white pen.
  if (gdi.SetBitmapPixels(dc, bitmap, std::vector<COLORREF>(static_cast<std::size_t>(cx) * cy, 0))) {
    CMemoryDC maskDC(gdi, dc);
    if (maskDC.m_hDC != nullptr) {
      CSelectBitmap select(gdi, maskDC.m_hDC, bitmap);
      // The buffer's area in the mark's coordinates: an offset of -100 makes the clip start at
      // 100.
      const Rect clip{-offset.x, -offset.y, cx - offset.x, cy - offset.y};
      drawn = DrawWith(gdi, maskDC.m_hDC, offset, &clip, width, Rgb(255, 255, 255)) != FALSE;
    }
  }
  if (!drawn || !gdi.GetBitmapPixels(dc, bitmap, &mask) || mask.size() != static_cast<std::size_t>(cx) * cy) {
    mask.clear();
  }
  // Reached on failure too, and after the inner scope has ended the selection.
  gdi.DeleteBitmap(bitmap);
  return mask;
}

BOOL CMark::DrawAt(IGdi& gdi, DcHandle dc, Point offset, const Rect* clip) const {
  if (Blends()) return TRUE;  // put on with BlendInto, where the pixels beneath can be had
  return DrawWith(gdi, dc, offset, clip, m_nWidth, m_crColor);
}

BOOL CMark::DrawWith(IGdi& gdi, DcHandle dc, Point offset, const Rect* clip, int width, COLORREF color) const {
  if (m_points.empty()) return TRUE;  // no pen, and the context is not touched
  CPen pen(gdi);
  // A blending mark gets a solid pen, so its mask has no dash gaps.
  if (!pen.CreatePen(Blends() ? PS_SOLID : m_nStyle, width, color)) return FALSE;

  // Gaps of dashed and dotted lines show what lies beneath.
  const int oldMode = gdi.SetBkMode(dc, TRANSPARENT);
  {
    // Declared after the pen, so it is destroyed first and the pen is no longer selected when it
    // is deleted.
    CSelectPen select(gdi, dc, pen.m_hPen);
    const bool cull = clip != nullptr && !Dashed();
    const std::int64_t margin = Reach(2);
    ForEachChain([&](std::span<const Point> chain) {
      if (chain.empty()) return;
      gdi.MoveTo(dc, chain.front().x + offset.x, chain.front().y + offset.y);
      bool skipped = false;
      for (std::size_t i = 1; i < chain.size(); ++i) {
        const Point& a = chain[i - 1];
        const Point& b = chain[i];
        // Compared without the offset, as clip is in the mark's coordinates.
        if (cull && (std::max(a.x, b.x) + margin < clip->left || std::min(a.x, b.x) - margin >= clip->right ||
                     std::max(a.y, b.y) + margin < clip->top || std::min(a.y, b.y) - margin >= clip->bottom)) {
          skipped = true;
          continue;
        }
        // Skipped segments leave the context's position behind. If A-B was left out, the pen must
        // move to B before the line to C, or it would draw from A.
        if (skipped) gdi.MoveTo(dc, a.x + offset.x, a.y + offset.y);
        skipped = false;
        gdi.LineTo(dc, b.x + offset.x, b.y + offset.y);
      }
    });
    // The background mode goes back first, then the pen.
    gdi.SetBkMode(dc, oldMode);
  }
  return TRUE;
}

}  // namespace qv
