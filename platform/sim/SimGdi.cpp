#include "platform/sim/SimGdi.h"

#include <climits>
#include <cstdint>

#include <algorithm>
#include <cstdlib>

#include "platform/model/PenDash.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimUtil.h"

namespace qv::sim {

namespace {

constexpr COLORREF kWhite = Rgb(255, 255, 255);
constexpr COLORREF kBlack = 0;
constexpr int kMaxBitmapSide = 16384;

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

// A pen colour on a monochrome surface: the nearer of black and white.
COLORREF ToMono(COLORREF c) {
  const unsigned sum = (c & 0xFFu) + ((c >> 8) & 0xFFu) + ((c >> 16) & 0xFFu);
  return sum >= 3u * 128u ? kWhite : kBlack;
}

const char* KindName(SimDcKind kind) {
  switch (kind) {
    case SimDcKind::Screen: return "screen";
    case SimDcKind::Window: return "window";
    case SimDcKind::Client: return "client";
    case SimDcKind::Paint: return "paint";
    case SimDcKind::Memory: return "memory";
  }
  return "?";
}

}  // namespace

struct SimGdi::Surface {
  COLORREF* pixels = nullptr;
  int bufW = 0;
  Point origin{};   // where the context's 0,0 lies in the buffer
  Rect clip{};      // buffer coordinates that drawing reaches
  Rect readable{};  // buffer coordinates that can be read
  bool mono = false;
};

SimGdi::SimGdi(SimDesktop& sim, int screenWidth, int screenHeight)
    : m_sim(sim),
      m_cx(std::max(1, screenWidth)),
      m_cy(std::max(1, screenHeight)),
      m_screen(static_cast<std::size_t>(m_cx) * static_cast<std::size_t>(m_cy)) {
  // The default picture is the same for every desktop of a size: made once per process.
  static std::map<std::pair<int, int>, std::vector<COLORREF>> s_patterns;
  std::vector<COLORREF>& pattern = s_patterns[{m_cx, m_cy}];
  if (pattern.empty()) {
    pattern.resize(m_screen.size());
    for (int y = 0; y < m_cy; ++y) {
      for (int x = 0; x < m_cx; ++x) pattern[static_cast<std::size_t>(y) * m_cx + x] = TestPattern(x, y);
    }
  }
  m_screen = pattern;
  m_wallpaper = pattern;
  const std::uintptr_t pen = m_sim.NewId();
  m_pens[pen] = SimPen{PS_SOLID, 0, kBlack, model::CGdiLifetime(/*stock=*/true)};
  m_stockPen = HandleFromId<PenHandle>(pen);
  const std::uintptr_t nullPen = m_sim.NewId();
  m_pens[nullPen] = SimPen{PS_NULL, 1, kBlack, model::CGdiLifetime(/*stock=*/true)};
  m_nullPen = HandleFromId<PenHandle>(nullPen);
  // A fresh memory context holds a one-pixel monochrome bitmap.
  m_stockBitmap = NewBitmap(1, 1, true, SimBitmapOwner::Stock, kBlack);
}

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

SimDc* SimGdi::FindDc(DcHandle dc) {
  auto it = m_dcs.find(IdOf(dc));
  return it == m_dcs.end() ? nullptr : &it->second;
}
SimBitmap* SimGdi::FindBitmap(BitmapHandle bitmap) {
  auto it = m_bitmaps.find(IdOf(bitmap));
  return it == m_bitmaps.end() ? nullptr : &it->second;
}
SimPen* SimGdi::FindPen(PenHandle pen) {
  auto it = m_pens.find(IdOf(pen));
  return it == m_pens.end() ? nullptr : &it->second;
}
const SimDc* SimGdi::Dc(DcHandle dc) const {
  auto it = m_dcs.find(IdOf(dc));
  return it == m_dcs.end() ? nullptr : &it->second;
}
const SimBitmap* SimGdi::Bitmap(BitmapHandle bitmap) const {
  auto it = m_bitmaps.find(IdOf(bitmap));
  return it == m_bitmaps.end() ? nullptr : &it->second;
}
const SimPen* SimGdi::Pen(PenHandle pen) const {
  auto it = m_pens.find(IdOf(pen));
  return it == m_pens.end() ? nullptr : &it->second;
}

COLORREF SimGdi::BitmapPixel(BitmapHandle bitmap, int x, int y) const {
  const SimBitmap* b = Bitmap(bitmap);
  if (b == nullptr || x < 0 || y < 0 || x >= b->width || y >= b->height) return kBlack;
  return b->pixels[static_cast<std::size_t>(y) * b->width + x];
}

int SimGdi::LivePens() const {
  return static_cast<int>(
      std::count_if(m_pens.begin(), m_pens.end(), [](const auto& p) { return !p.second.life.IsStock(); }));
}
int SimGdi::LiveBitmaps() const {
  return static_cast<int>(std::count_if(m_bitmaps.begin(), m_bitmaps.end(), [](const auto& b) {
    return b.second.owner == SimBitmapOwner::Program;
  }));
}
int SimGdi::ClipboardBitmaps() const {
  return static_cast<int>(std::count_if(m_bitmaps.begin(), m_bitmaps.end(), [](const auto& b) {
    return b.second.owner == SimBitmapOwner::Clipboard;
  }));
}

DcHandle SimGdi::NewDc(SimDc dc) {
  dc.pen = m_stockPen;
  FindPen(m_stockPen)->life.OnSelect();
  const std::uintptr_t id = m_sim.NewId();
  const DcHandle h = HandleFromId<DcHandle>(id);
  if (dc.kind == SimDcKind::Memory) {
    dc.bitmap = m_stockBitmap;
  }
  m_dcs[id] = dc;
  return h;
}

BitmapHandle SimGdi::NewBitmap(int cx, int cy, bool monochrome, SimBitmapOwner owner,
                               COLORREF fill) {
  const std::uintptr_t id = m_sim.NewId();
  SimBitmap b;
  b.width = cx;
  b.height = cy;
  b.monochrome = monochrome;
  b.owner = owner;
  b.pixels.assign(static_cast<std::size_t>(cx) * static_cast<std::size_t>(cy),
                  monochrome ? ToMono(fill) : fill);
  m_bitmaps[id] = std::move(b);
  return HandleFromId<BitmapHandle>(id);
}

bool SimGdi::IsProgramBitmap(BitmapHandle bitmap) const {
  const SimBitmap* b = Bitmap(bitmap);
  return b != nullptr && b->owner == SimBitmapOwner::Program && b->life.IsUsable();
}

void SimGdi::SetOwner(BitmapHandle bitmap, SimBitmapOwner owner) {
  if (SimBitmap* b = FindBitmap(bitmap)) b->owner = owner;
}

void SimGdi::FreeBitmap(BitmapHandle bitmap) {
  SimBitmap* b = FindBitmap(bitmap);
  if (b == nullptr || b->owner == SimBitmapOwner::Stock) return;
  if (b->life.OnDelete() == model::CGdiLifetime::Delete::Now) m_bitmaps.erase(IdOf(bitmap));
}

void SimGdi::Deselect(BitmapHandle bitmap) {
  SimBitmap* b = FindBitmap(bitmap);
  if (b == nullptr) return;
  b->selectedInto = nullptr;
  if (b->life.OnDeselect()) m_bitmaps.erase(IdOf(bitmap));
}

void SimGdi::UnselectPen(PenHandle pen) {
  SimPen* p = FindPen(pen);
  if (p == nullptr) return;
  if (p->life.OnDeselect()) m_pens.erase(IdOf(pen));
}

SimGdi::Surface SimGdi::SurfaceOf(const SimDc& dc) {
  Surface s;
  if (dc.kind == SimDcKind::Memory) {
    SimBitmap* b = FindBitmap(dc.bitmap);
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
  const SimPen* pen = FindPen(dc.pen);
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
    // One-pixel lines leave out their end point; dashes run on along a chain of lines.
    const model::DashPattern* pattern = model::DashPatternOf(pen->style);
    for (int i = 0; i < steps; ++i) {
      if (pattern == nullptr || model::DashOn(*pattern, dc.dashPos)) {
        Plot(s, x, y, pen->color);
      } else if (dc.bkMode == OPAQUE) {
        Plot(s, x, y, dc.bkColor);
      }
      ++dc.dashPos;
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

void SimGdi::Record(SimDrawCall::Kind kind, DcHandle h, const SimDc& dc, Point from, Point to) {
  SimDrawCall call;
  call.kind = kind;
  call.dc = h;
  call.dcKind = dc.kind;
  call.hwnd = dc.hwnd;
  call.from = from;
  call.to = to;
  if (const SimPen* pen = Pen(dc.pen)) {
    call.penStyle = pen->style;
    call.penWidth = pen->width;
    call.penColor = pen->color;
  }
  call.bkMode = dc.bkMode;
  call.bkColor = dc.bkColor;
  m_draws.push_back(call);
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

DcHandle SimGdi::WindowContext(SimCall call, WindowHandle hwnd, SimDcKind kind) {
  if (m_sim.Enter(call, CallText(SimCallName(call), hwnd))) return nullptr;
  SimWindows& windows = m_sim.windows();
  // No window, or the desktop's: the whole screen.
  if (hwnd == nullptr || hwnd == windows.Desktop()) {
    return NewDc(SimDc{SimDcKind::Screen, windows.Desktop()});
  }
  const SimWindow* w = windows.Window(hwnd);
  if (w == nullptr || w->destroyed) return nullptr;
  return NewDc(SimDc{kind, hwnd});
}

DcHandle SimGdi::GetWindowDC(WindowHandle hwnd) {
  return WindowContext(SimCall::GetWindowDC, hwnd, SimDcKind::Window);
}

DcHandle SimGdi::GetDC(WindowHandle hwnd) {
  return WindowContext(SimCall::GetDC, hwnd, SimDcKind::Client);
}

int SimGdi::ReleaseDC(WindowHandle hwnd, DcHandle dc) {
  if (m_sim.Enter(SimCall::ReleaseDC, CallText("ReleaseDC", hwnd, dc))) return 0;
  SimDc* d = FindDc(dc);
  if (d == nullptr || d->kind == SimDcKind::Memory || d->kind == SimDcKind::Paint) {
    m_sim.Misuse(CallText("ReleaseDC", hwnd, dc) + ": not a window's context");
    return 0;
  }
  const bool desktopAlias = hwnd == nullptr && d->kind == SimDcKind::Screen;
  if (d->hwnd != hwnd && !desktopAlias) {
    m_sim.Misuse(CallText("ReleaseDC", hwnd, dc) + ": given back for another window");
  }
  UnselectPen(d->pen);
  m_dcs.erase(IdOf(dc));
  return 1;
}

DcHandle SimGdi::BeginPaint(WindowHandle hwnd) {
  if (m_sim.Enter(SimCall::BeginPaint, CallText("BeginPaint", hwnd))) return nullptr;
  const SimWindow* w = m_sim.windows().Window(hwnd);
  if (w == nullptr || w->destroyed) return nullptr;
  SimDc d{SimDcKind::Paint, hwnd};
  d.emptyClip = !w->invalid;
  const bool erase = w->erasePending;
  const DcHandle dc = NewDc(d);
  m_sim.windows().Validate(hwnd);
  if (erase) m_sim.windows().Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  return dc;
}

void SimGdi::EndPaint(WindowHandle hwnd, DcHandle dc) {
  m_sim.Enter(SimCall::EndPaint, CallText("EndPaint", hwnd, dc));
  if (dc == nullptr) return;
  SimDc* d = FindDc(dc);
  if (d == nullptr || d->kind != SimDcKind::Paint) {
    m_sim.Misuse(CallText("EndPaint", hwnd, dc) + ": not a paint context");
    return;
  }
  UnselectPen(d->pen);
  m_dcs.erase(IdOf(dc));
}

DcHandle SimGdi::CreateCompatibleDC(DcHandle dc) {
  if (m_sim.Enter(SimCall::CreateCompatibleDC, CallText("CreateCompatibleDC", dc))) return nullptr;
  // With no context given it is compatible with the screen.
  if (dc != nullptr && FindDc(dc) == nullptr) return nullptr;
  return NewDc(SimDc{SimDcKind::Memory, nullptr});
}

BOOL SimGdi::DeleteDC(DcHandle dc) {
  if (m_sim.Enter(SimCall::DeleteDC, CallText("DeleteDC", dc))) return FALSE;
  SimDc* d = FindDc(dc);
  if (d == nullptr) return FALSE;
  if (d->kind != SimDcKind::Memory) {
    m_sim.Misuse(CallText("DeleteDC", dc) + ": a " + KindName(d->kind) +
                 " context is given back, not deleted");
    return FALSE;
  }
  const BitmapHandle bitmap = d->bitmap;
  UnselectPen(d->pen);
  m_dcs.erase(IdOf(dc));
  Deselect(bitmap);
  return TRUE;
}

BitmapHandle SimGdi::CreateCompatibleBitmap(DcHandle dc, int cx, int cy) {
  if (m_sim.Enter(SimCall::CreateCompatibleBitmap, CallText("CreateCompatibleBitmap", dc, cx, cy))) {
    return nullptr;
  }
  const SimDc* d = FindDc(dc);
  if (d == nullptr || cx < 0 || cy < 0 || cx > kMaxBitmapSide || cy > kMaxBitmapSide) {
    return nullptr;
  }
  // A memory context gives its selected bitmap's format: monochrome while it holds the stock one.
  bool mono = false;
  if (d->kind == SimDcKind::Memory) {
    const SimBitmap* selected = Bitmap(d->bitmap);
    mono = selected != nullptr && selected->monochrome;
  }
  // An empty size gives a one-pixel monochrome bitmap, as GDI does.
  if (cx == 0 || cy == 0) return NewBitmap(1, 1, true, SimBitmapOwner::Program, kBlack);
  return NewBitmap(cx, cy, mono, SimBitmapOwner::Program, kBlack);
}

BOOL SimGdi::DeleteBitmap(BitmapHandle bitmap) {
  if (m_sim.Enter(SimCall::DeleteBitmap, CallText("DeleteBitmap", bitmap))) return FALSE;
  SimBitmap* b = FindBitmap(bitmap);
  if (b == nullptr || b->life.IsDeletePending()) return FALSE;
  if (b->owner == SimBitmapOwner::Stock) return TRUE;
  if (b->owner == SimBitmapOwner::Clipboard) {
    m_sim.Misuse(CallText("DeleteBitmap", bitmap) + ": the bitmap belongs to the clipboard");
    return FALSE;
  }
  if (b->selectedInto != nullptr) {
    m_sim.Misuse(CallText("DeleteBitmap", bitmap) + ": still selected into a context");
  }
  FreeBitmap(bitmap);
  return TRUE;
}

BitmapHandle SimGdi::SelectBitmap(DcHandle dc, BitmapHandle bitmap) {
  if (m_sim.Enter(SimCall::SelectBitmap, CallText("SelectBitmap", dc, bitmap))) return nullptr;
  SimDc* d = FindDc(dc);
  SimBitmap* b = FindBitmap(bitmap);
  // Bitmaps go only into memory contexts, and into one at a time.
  if (d == nullptr || b == nullptr || !b->life.IsUsable() || d->kind != SimDcKind::Memory) {
    return nullptr;
  }
  if (b->selectedInto != nullptr && b->selectedInto != dc && b->owner != SimBitmapOwner::Stock) {
    return nullptr;
  }
  const BitmapHandle previous = d->bitmap;
  if (previous == bitmap) return previous;
  d->bitmap = bitmap;
  if (b->owner != SimBitmapOwner::Stock) {
    b->selectedInto = dc;
    b->life.OnSelect();
  }
  Deselect(previous);
  return previous;
}

BOOL SimGdi::GetBitmapInfo(BitmapHandle bitmap, BitmapInfo* info) {
  if (m_sim.Enter(SimCall::GetBitmapInfo, CallText("GetBitmapInfo", bitmap))) return FALSE;
  const SimBitmap* b = Bitmap(bitmap);
  if (b == nullptr || info == nullptr) return FALSE;
  info->bmWidth = b->width;
  info->bmHeight = b->height;
  return TRUE;
}

BOOL SimGdi::AttachBitmap(BitmapHandle bitmap) {
  if (m_sim.Enter(SimCall::AttachBitmap, CallText("AttachBitmap", bitmap))) return FALSE;
  return bitmap != nullptr && Bitmap(bitmap) != nullptr ? TRUE : FALSE;
}

BOOL SimGdi::BitBlt(DcHandle dst, int x, int y, int cx, int cy, DcHandle src, int srcX, int srcY,
                    DWORD rop) {
  if (m_sim.Enter(SimCall::BitBlt,
                  CallText("BitBlt", dst, x, y, cx, cy, src, srcX, srcY, Hex{rop}))) {
    return FALSE;
  }
  SimDc* d = FindDc(dst);
  SimDc* s = FindDc(src);
  if (d == nullptr || s == nullptr || rop != SRCCOPY) return FALSE;
  Record(SimDrawCall::Kind::BitBlt, dst, *d, Point{x, y}, Point{cx, cy});
  m_draws.back().src = src;
  m_draws.back().srcPt = Point{srcX, srcY};
  m_draws.back().rop = rop;
  if (cx <= 0 || cy <= 0) return TRUE;
  Surface from = SurfaceOf(*s);
  Surface to = SurfaceOf(*d);
  if (from.pixels == nullptr || to.pixels == nullptr) return TRUE;
  // The part of the block that can be read from the source and reaches the destination.
  const int i0 = std::max({0, from.readable.left - from.origin.x - srcX, to.clip.left - to.origin.x - x});
  const int i1 = std::min({cx, from.readable.right - from.origin.x - srcX, to.clip.right - to.origin.x - x});
  const int j0 = std::max({0, from.readable.top - from.origin.y - srcY, to.clip.top - to.origin.y - y});
  const int j1 = std::min({cy, from.readable.bottom - from.origin.y - srcY, to.clip.bottom - to.origin.y - y});
  if (i0 >= i1 || j0 >= j1) return TRUE;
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
  return TRUE;
}

PenHandle SimGdi::CreatePen(int style, int width, COLORREF color) {
  if (m_sim.Enter(SimCall::CreatePen, CallText("CreatePen", style, width, Hex{color}))) {
    return nullptr;
  }
  if (!model::IsKnownPenStyle(style)) return nullptr;
  // GDI hands out its one stock null pen for every null pen.
  if (style == PS_NULL) return m_nullPen;
  const std::uintptr_t id = m_sim.NewId();
  m_pens[id] = SimPen{style, width, color & 0x00FFFFFFu, model::CGdiLifetime()};
  return HandleFromId<PenHandle>(id);
}

BOOL SimGdi::DeletePen(PenHandle pen) {
  if (m_sim.Enter(SimCall::DeletePen, CallText("DeletePen", pen))) return FALSE;
  SimPen* p = FindPen(pen);
  if (p == nullptr) return FALSE;
  switch (p->life.OnDelete()) {
    case model::CGdiLifetime::Delete::Refused: return FALSE;
    case model::CGdiLifetime::Delete::Stock: return TRUE;
    case model::CGdiLifetime::Delete::Deferred:
      // GDI deletes it once it is deselected.
      m_sim.Misuse(CallText("DeletePen", pen) + ": still selected into a context");
      return TRUE;
    case model::CGdiLifetime::Delete::Now: break;
  }
  m_pens.erase(IdOf(pen));
  return TRUE;
}

PenHandle SimGdi::SelectPen(DcHandle dc, PenHandle pen) {
  if (m_sim.Enter(SimCall::SelectPen, CallText("SelectPen", dc, pen))) return nullptr;
  SimDc* d = FindDc(dc);
  SimPen* p = FindPen(pen);
  if (d == nullptr || p == nullptr || !p->life.IsUsable()) return nullptr;
  const PenHandle previous = d->pen;
  p->life.OnSelect();
  d->pen = pen;
  UnselectPen(previous);
  return previous;
}

int SimGdi::SetBkMode(DcHandle dc, int mode) {
  if (m_sim.Enter(SimCall::SetBkMode, CallText("SetBkMode", dc, mode))) return 0;
  SimDc* d = FindDc(dc);
  if (d == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  const int previous = d->bkMode;
  d->bkMode = mode;
  return previous;
}

BOOL SimGdi::MoveTo(DcHandle dc, int x, int y) {
  if (m_sim.Enter(SimCall::MoveTo, CallText("MoveTo", dc, x, y))) return FALSE;
  SimDc* d = FindDc(dc);
  if (d == nullptr) return FALSE;
  Record(SimDrawCall::Kind::MoveTo, dc, *d, d->pos, Point{x, y});
  d->pos = Point{x, y};
  d->dashPos = 0;
  return TRUE;
}

BOOL SimGdi::LineTo(DcHandle dc, int x, int y) {
  if (m_sim.Enter(SimCall::LineTo, CallText("LineTo", dc, x, y))) return FALSE;
  SimDc* d = FindDc(dc);
  if (d == nullptr) return FALSE;
  Record(SimDrawCall::Kind::LineTo, dc, *d, d->pos, Point{x, y});
  Rasterise(*d, Point{x, y});
  d->pos = Point{x, y};
  return TRUE;
}

}  // namespace qv::sim
