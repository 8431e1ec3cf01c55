// The in-memory desktop's pixels: the screen and its wallpaper, surfaces of device contexts,
// the line rasteriser (GDI's one-pixel lines with their dashes, round wide pens) and block copies.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/Utf8.h"
#include "platform/model/PenDash.h"
#include "platform/model/Pixels.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimGdi.h"
#include "platform/sim/SimUtil.h"

namespace qv::sim {

namespace {

constexpr COLORREF kWhite = Rgb(255, 255, 255);
constexpr COLORREF kBlack = 0;

Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

bool Contains(const Rect& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A pen colour on a monochrome surface.
constexpr COLORREF ToMono(COLORREF c) { return model::MonochromeOf(c); }

}  // namespace

struct SimGdi::Surface {
  COLORREF* pixels = nullptr;
  int bufW = 0;
  Point origin{};   // where the context's 0,0 lies in the buffer
  Rect clip{};      // buffer coordinates that drawing reaches
  Rect readable{};  // buffer coordinates that can be read
  bool mono = false;
};

COLORREF SimGdi::TestPattern(int x, int y) {
  return Rgb(static_cast<unsigned>(x * 7 + y), static_cast<unsigned>(y * 5 + x * 3),
             static_cast<unsigned>((x ^ y) + 17));
}

COLORREF SimGdi::ScreenPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_cx || y >= m_cy) return kBlack;
  return m_screen[static_cast<std::size_t>(y) * m_cx + x];
}

void SimGdi::SetScreenPixel(int x, int y, COLORREF color) {
  if (x < 0 || y < 0 || x >= m_cx || y >= m_cy) return;
  m_screen[static_cast<std::size_t>(y) * m_cx + x] = color;
}

void SimGdi::FillScreen(const std::function<COLORREF(int x, int y)>& pattern) {
  for (int y = 0; y < m_cy; ++y) {
    for (int x = 0; x < m_cx; ++x) m_screen[static_cast<std::size_t>(y) * m_cx + x] = pattern(x, y);
  }
  m_wallpaper = m_screen;
}

void SimGdi::PaintWallpaperOutside(const std::vector<Rect>& covered) {
  std::vector<std::pair<int, int>> spans;
  for (int y = 0; y < m_cy; ++y) {
    spans.clear();
    for (const Rect& r : covered) {
      if (y >= r.top && y < r.bottom && r.left < r.right) spans.emplace_back(r.left, r.right);
    }
    std::sort(spans.begin(), spans.end());
    const std::size_t row = static_cast<std::size_t>(y) * m_cx;
    int x = 0;
    auto restore = [&](int from, int to) {
      from = std::clamp(from, 0, m_cx);
      to = std::clamp(to, 0, m_cx);
      if (from < to) std::copy(m_wallpaper.begin() + row + from, m_wallpaper.begin() + row + to, m_screen.begin() + row + from);
    };
    for (const auto& [left, right] : spans) {
      restore(x, left);
      x = std::max(x, right);
    }
    restore(x, m_cx);
  }
}

COLORREF SimGdi::BitmapPixel(BitmapHandle bitmap, int x, int y) const {
  const SimBitmap* b = Bitmap(bitmap);
  if (b == nullptr || x < 0 || y < 0 || x >= b->width || y >= b->height) return kBlack;
  return b->pixels[static_cast<std::size_t>(y) * b->width + x];
}

BitmapHandle SimGdi::NewBitmap(int cx, int cy, bool monochrome, SimBitmapOwner owner,
                               COLORREF fill) {
  auto b = std::make_unique<SimBitmap>();
  b->width = cx;
  b->height = cy;
  b->monochrome = monochrome;
  b->owner = owner;
  b->pixels.assign(static_cast<std::size_t>(cx) * static_cast<std::size_t>(cy),
                   monochrome ? ToMono(fill) : fill);
  return m_objects.AddBitmap(std::move(b));
}

SimGdi::Surface SimGdi::SurfaceOf(const SimDc& dc) {
  Surface s;
  if (dc.kind == SimDcKind::Memory) {
    auto* b = static_cast<SimBitmap*>(dc.bitmap);
    if (b == nullptr) return s;
    s.pixels = b->pixels.data();
    s.bufW = b->width;
    s.clip = s.readable = Rect{0, 0, b->width, b->height};
    s.mono = b->monochrome;
    return s;
  }
  s.pixels = m_screen.data();
  s.bufW = m_cx;
  const Rect screen{0, 0, m_cx, m_cy};
  if (dc.kind == SimDcKind::Screen) {
    s.clip = s.readable = screen;
    return s;
  }
  const SimWindow* w = m_sim.windows().Window(dc.hwnd);
  if (w == nullptr || w->destroyed) return s;
  const Rect area = dc.kind == SimDcKind::Window ? w->rect : m_sim.windows().ClientRect(*w);
  s.origin = Point{area.left, area.top};
  s.readable = Intersect(area, screen);
  // A hidden window shows nothing of what is drawn into it.
  if (w->visible() && !dc.emptyClip) s.clip = s.readable;
  return s;
}

void SimGdi::Plot(Surface& s, int x, int y, COLORREF color) {
  const int bx = x + s.origin.x;
  const int by = y + s.origin.y;
  if (!Contains(s.clip, bx, by)) return;
  s.pixels[static_cast<std::size_t>(by) * s.bufW + bx] = s.mono ? ToMono(color) : color;
}

void SimGdi::Stamp(Surface& s, int x, int y, int width, COLORREF color) {
  // A disc of the pen's width centred on the pixel (between pixels for even widths), visited only
  // where it meets the clip, so that a pen as wide as the 32-bit range costs no more than the
  // surface. The arithmetic is 64-bit for the same reason.
  const std::int64_t w = width;
  const std::int64_t e = w % 2 == 0 ? 1 : 0;
  const std::int64_t lo = -(w / 2);
  const std::int64_t hi = (w - 1) / 2;
  const std::int64_t x0 = std::max<std::int64_t>(lo, std::int64_t{s.clip.left} - s.origin.x - x);
  const std::int64_t x1 = std::min<std::int64_t>(hi, std::int64_t{s.clip.right} - 1 - s.origin.x - x);
  const std::int64_t y0 = std::max<std::int64_t>(lo, std::int64_t{s.clip.top} - s.origin.y - y);
  const std::int64_t y1 = std::min<std::int64_t>(hi, std::int64_t{s.clip.bottom} - 1 - s.origin.y - y);
  for (std::int64_t dy = y0; dy <= y1; ++dy) {
    for (std::int64_t dx = x0; dx <= x1; ++dx) {
      const std::int64_t ux = 2 * dx + e;
      const std::int64_t uy = 2 * dy + e;
      if (ux * ux + uy * uy <= w * w) {
        Plot(s, x + static_cast<int>(dx), y + static_cast<int>(dy), color);
      }
    }
  }
}

void SimGdi::Rasterise(SimDc& dc, Point to) {
  const SimPen* pen = dc.pen;
  if (pen == nullptr || pen->style == PS_NULL) return;
  Surface s = SurfaceOf(dc);
  if (s.pixels == nullptr) return;
  const Point from = dc.pos;
  const int dx = std::abs(to.x - from.x);
  const int dy = std::abs(to.y - from.y);
  const int sx = from.x < to.x ? 1 : -1;
  const int sy = from.y < to.y ? 1 : -1;
  const int steps = std::max(dx, dy);
  const int width = model::DrawnPenWidth(pen->width);
  int err = dx - dy;
  int x = from.x;
  int y = from.y;
  auto advance = [&] {
    const int e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
  };
  if (width <= 1) {
    // One-pixel lines leave out their end point; each line starts its dash pattern afresh.
    const model::DashPattern* pattern = model::DashPatternOf(pen->style);
    for (int i = 0; i < steps; ++i) {
      if (pattern == nullptr || model::DashOn(*pattern, i)) {
        Plot(s, x, y, pen->color);
      } else if (dc.bkMode == OPAQUE) {
        Plot(s, x, y, dc.bkColor);
      }
      advance();
    }
    return;
  }
  // Wider pens from CreatePen draw solid, with round ends that cover both end points.
  if (steps == 0) return;
  for (int i = 0; i <= steps; ++i) {
    Stamp(s, x, y, width, pen->color);
    advance();
  }
}

void SimGdi::Fill(DcHandle dc, const Rect& rect, COLORREF color) {
  SimDc* d = FindDc(dc);
  if (d == nullptr) return;
  Surface s = SurfaceOf(*d);
  if (s.pixels == nullptr) return;
  const Rect area = Intersect(Rect{rect.left + s.origin.x, rect.top + s.origin.y,
                                   rect.right + s.origin.x, rect.bottom + s.origin.y},
                              s.clip);
  const COLORREF c = s.mono ? ToMono(color) : color;
  for (int y = area.top; y < area.bottom; ++y) {
    COLORREF* row = s.pixels + static_cast<std::size_t>(y) * s.bufW;
    std::fill(row + area.left, row + area.right, c);
  }
}

void SimGdi::CopyPixels(SimDc& dstDc, int x, int y, int cx, int cy, SimDc& srcDc, int srcX,
                        int srcY) {
  SimDc* d = &dstDc;
  SimDc* s = &srcDc;
  Surface from = SurfaceOf(*s);
  Surface to = SurfaceOf(*d);
  if (from.pixels == nullptr || to.pixels == nullptr) return;
  // The part of the block that can be read from the source and reaches the destination.
  const int i0 = std::max({0, from.readable.left - from.origin.x - srcX, to.clip.left - to.origin.x - x});
  const int i1 = std::min({cx, from.readable.right - from.origin.x - srcX, to.clip.right - to.origin.x - x});
  const int j0 = std::max({0, from.readable.top - from.origin.y - srcY, to.clip.top - to.origin.y - y});
  const int j1 = std::min({cy, from.readable.bottom - from.origin.y - srcY, to.clip.bottom - to.origin.y - y});
  if (i0 >= i1 || j0 >= j1) return;
  const int w = i1 - i0;
  // Read first: source and destination may be the same pixels.
  std::vector<COLORREF> block(static_cast<std::size_t>(w) * static_cast<std::size_t>(j1 - j0));
  for (int j = j0; j < j1; ++j) {
    const COLORREF* src = from.pixels +
                          static_cast<std::size_t>(srcY + j + from.origin.y) * from.bufW +
                          (srcX + i0 + from.origin.x);
    std::copy(src, src + w, block.begin() + static_cast<std::ptrdiff_t>(j - j0) * w);
  }
  // Colour to monochrome: the source's background colour is white, the rest black; and back:
  // white takes the destination's background colour, black its (black) text colour.
  if (to.mono && !from.mono) {
    for (COLORREF& c : block) c = c == s->bkColor ? kWhite : kBlack;
  } else if (from.mono && !to.mono) {
    for (COLORREF& c : block) c = c == kWhite ? d->bkColor : kBlack;
  }
  for (int j = j0; j < j1; ++j) {
    COLORREF* dstRow = to.pixels + static_cast<std::size_t>(y + j + to.origin.y) * to.bufW +
                       (x + i0 + to.origin.x);
    const auto first = block.begin() + static_cast<std::ptrdiff_t>(j - j0) * w;
    std::copy(first, first + w, dstRow);
  }
}

void SimGdi::RasteriseText(const SimDc& dc, int x, int y, const std::string& text) {
  Surface surface = SurfaceOf(dc);
  if (surface.pixels == nullptr) return;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int left = x + static_cast<int>(i) * kCharWidth;
    const unsigned c = static_cast<unsigned char>(text[i]);
    for (int dy = 0; dy < kCharHeight; ++dy) {
      for (int dx = 0; dx < kCharWidth; ++dx) {
        const bool ink = c != ' ' && dx > 0 && dx < kCharWidth - 1 && dy > 2 &&
                         dy < kCharHeight - 3 && (static_cast<unsigned>(dx * 3 + dy) + c) % 4 == 0;
        if (ink) {
          Plot(surface, left + dx, y + dy, dc.textColor);
        } else if (dc.bkMode == OPAQUE) {
          Plot(surface, left + dx, y + dy, dc.bkColor);
        }
      }
    }
  }
}

void SimGdi::RasteriseFontText(const SimDc& dc, int x, int y, const std::string& utf8, const FontFace& font) {
  Surface surface = SurfaceOf(dc);
  if (surface.pixels == nullptr) return;
  const TextExtent cell = FontExtent(font, 1);
  const int em = std::max(font.pixels, 1);
  int left = x;
  for (char32_t c : DecodeUtf8(utf8)) {
    if (c != U' ') {
      const int top = y + em / 5 + static_cast<int>(c % 3);
      for (int py = top; py < y + cell.ascent; ++py) {
        for (int px = left + 1; px < left + std::max(cell.width - 1, 2); ++px) Plot(surface, px, py, dc.textColor);
      }
    }
    left += cell.width;
  }
}

}  // namespace qv::sim
