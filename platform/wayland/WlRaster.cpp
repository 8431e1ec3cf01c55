/*
 * Draws lines straight into an image's pixel rows. DrawLine calls Detach on the image first, then
 * takes a pixel-stepping loop for widths up to one and a cairo stroke for wider ones. Both return
 * the larger of the two coordinate distances.
 */
#include "platform/wayland/WlRaster.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

namespace qv::wl {

namespace {

void Plot(CImage& image, int x, int y, std::uint32_t rgb) {
  if (x < 0 || y < 0 || x >= image.Width() || y >= image.Height()) return;
  image.Row(y)[x] = rgb;
}

// One pixel wide: Bresenham's steps along the major axis, end point excluded.
int DrawThin(CImage& image, Point from, Point to, const CLineStyle& style) {
  const int dx = std::abs(to.x - from.x);
  const int dy = std::abs(to.y - from.y);
  const int sx = to.x >= from.x ? 1 : -1;
  const int sy = to.y >= from.y ? 1 : -1;
  const int steps = std::max(dx, dy);
  int x = from.x;
  int y = from.y;
  // Starting at half the major distance centres the minor steps. From (0,0) to (4,2) the error
  // starts at 2 and the pixels are (0,0), (1,0), (2,1), (3,1); (4,2) is left out.
  int error = (dx >= dy ? dx : dy) / 2;
  for (int i = 0; i < steps; ++i) {
    const bool on = style.dash == nullptr || model::DashOn(*style.dash, i);
    if (on) {
      Plot(image, x, y, style.rgb);
    } else if (style.opaque) {
      Plot(image, x, y, style.gapRgb);
    }
    if (dx >= dy) {
      x += sx;
      error -= dy;
      if (error < 0) {
        y += sy;
        error += dx;
      }
    } else {
      y += sy;
      error -= dx;
      if (error < 0) {
        x += sx;
        error += dy;
      }
    }
  }
  return steps;
}

int DrawWide(CImage& image, Point from, Point to, const CLineStyle& style) {
  // cairo draws directly into the image's memory, so the surface must be flushed and destroyed
  // before the rows are used again.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(image.Row(0)), CAIRO_FORMAT_RGB24, image.Width(),
      image.Height(), image.Stride());
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, ((style.rgb >> 16) & 0xFF) / 255.0, ((style.rgb >> 8) & 0xFF) / 255.0,
                       (style.rgb & 0xFF) / 255.0);
  cairo_set_line_width(cr, style.width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Through the pixels' centres.
  cairo_move_to(cr, from.x + 0.5, from.y + 0.5);
  cairo_line_to(cr, to.x + 0.5, to.y + 0.5);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
}

}  // namespace

int DrawLine(CImage& image, Point from, Point to, const CLineStyle& style) {
  // When Detach fails nothing is drawn, yet the caller gets the same count as for a drawn line.
  if (!image.Detach()) return std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
  if (style.width <= 1) return DrawThin(image, from, to, style);
  return DrawWide(image, from, to, style);
}

Rect LineBounds(Point from, Point to, int width) {
  // Right and bottom are exclusive, hence the extra one there. Width 5 from (10,10) to (20,10)
  // gives a reach of 3 and the rectangle 7, 7, 24, 14.
  const int reach = std::max(1, width) / 2 + 1;
  return Rect{std::min(from.x, to.x) - reach, std::min(from.y, to.y) - reach,
              std::max(from.x, to.x) + reach + 1, std::max(from.y, to.y) + reach + 1};
}

}  // namespace qv::wl
