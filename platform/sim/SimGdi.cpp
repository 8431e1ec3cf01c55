// Device contexts, bitmaps and pens of the in-memory desktop, and the GDI calls on them. It is
// long because each GDI call of the port is here with its call-log entry and its failure switch;
// the pixels themselves are in SimRaster.cpp.
#include "platform/sim/SimGdi.h"

#include <algorithm>
#include <cstdint>

#include "platform/Utf8.h"
#include "platform/model/PenDash.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimUtil.h"

namespace qv::sim {

namespace {

constexpr COLORREF kBlack = 0;
constexpr int kMaxBitmapSide = 16384;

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
  if (cx > 0 && cy > 0) CopyPixels(*d, x, y, cx, cy, *s, srcX, srcY);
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

BOOL SimGdi::TextOut(DcHandle dc, int x, int y, const std::string& text) {
  if (m_sim.Enter(SimCall::TextOut, CallText("TextOut", dc, x, y, text))) return FALSE;
  SimDc* d = FindDc(dc);
  if (d == nullptr) return FALSE;
  m_texts.push_back(text);
  RasteriseText(*d, x, y, text);
  return TRUE;
}

BOOL SimGdi::GetTextExtent(DcHandle dc, const std::string& text, Point* size) {
  if (m_sim.Enter(SimCall::GetTextExtent, CallText("GetTextExtent", dc, text))) return FALSE;
  if (FindDc(dc) == nullptr || size == nullptr) return FALSE;
  *size = Point{static_cast<int>(text.size()) * kCharWidth, kCharHeight};
  return TRUE;
}

BOOL SimGdi::DrawFontText(DcHandle dc, int x, int y, const std::string& utf8, const FontSpec& font) {
  if (m_sim.Enter(SimCall::DrawFontText, CallText("DrawFontText", dc, x, y, utf8))) return FALSE;
  SimDc* d = FindDc(dc);
  if (d == nullptr) return FALSE;
  m_texts.push_back(utf8);
  RasteriseFontText(*d, x, y, utf8, font);
  return TRUE;
}

BOOL SimGdi::MeasureFontText(DcHandle dc, const std::string& utf8, const FontSpec& font, TextExtent* extent) {
  if (m_sim.Enter(SimCall::MeasureFontText, CallText("MeasureFontText", dc, utf8))) return FALSE;
  if (FindDc(dc) == nullptr || extent == nullptr) return FALSE;
  *extent = FontExtent(font, DecodeUtf8(utf8).size());
  return TRUE;
}

TextExtent SimGdi::FontExtent(const FontSpec& font, std::size_t characters) {
  const int em = std::max(font.pixels, 1);
  const int advance = std::max((em * 3 + 2) / 5, 1);
  const int ascent = std::max((em * 4 + 2) / 5, 1);
  return TextExtent{static_cast<int>(characters) * advance, ascent, std::max(em - ascent, 1)};
}

COLORREF SimGdi::SetTextColor(DcHandle dc, COLORREF color) {
  if (m_sim.Enter(SimCall::SetTextColor, CallText("SetTextColor", dc, color))) return 0xFFFFFFFFu;
  SimDc* d = FindDc(dc);
  if (d == nullptr) return 0xFFFFFFFFu;  // CLR_INVALID
  const COLORREF previous = d->textColor;
  d->textColor = color;
  return previous;
}

COLORREF SimGdi::SetBkColor(DcHandle dc, COLORREF color) {
  if (m_sim.Enter(SimCall::SetBkColor, CallText("SetBkColor", dc, color))) return 0xFFFFFFFFu;
  SimDc* d = FindDc(dc);
  if (d == nullptr) return 0xFFFFFFFFu;
  const COLORREF previous = d->bkColor;
  d->bkColor = color;
  return previous;
}

BOOL SimGdi::GetBitmapPixels(DcHandle dc, BitmapHandle bitmap, std::vector<COLORREF>* pixels) {
  if (m_sim.Enter(SimCall::GetBitmapPixels, CallText("GetBitmapPixels", dc, bitmap))) return FALSE;
  const SimBitmap* b = Bitmap(bitmap);
  if (b == nullptr || pixels == nullptr || FindDc(dc) == nullptr) return FALSE;
  if (b->selectedInto != nullptr) {
    m_sim.Misuse(CallText("GetBitmapPixels", dc, bitmap) + ": the bitmap is selected into a context");
  }
  *pixels = b->pixels;
  return TRUE;
}

BOOL SimGdi::SetBitmapPixels(DcHandle dc, BitmapHandle bitmap, const std::vector<COLORREF>& pixels) {
  if (m_sim.Enter(SimCall::SetBitmapPixels, CallText("SetBitmapPixels", dc, bitmap))) return FALSE;
  SimBitmap* b = FindBitmap(bitmap);
  if (b == nullptr || FindDc(dc) == nullptr || b->owner == SimBitmapOwner::Stock ||
      pixels.size() != b->pixels.size()) {
    return FALSE;
  }
  if (b->selectedInto != nullptr) {
    m_sim.Misuse(CallText("SetBitmapPixels", dc, bitmap) + ": the bitmap is selected into a context");
  }
  // A monochrome bitmap takes the nearer of black and white, as GDI maps colours into one.
  auto mono = [](COLORREF c) {
    const unsigned sum = (c & 0xFFu) + ((c >> 8) & 0xFFu) + ((c >> 16) & 0xFFu);
    return sum >= 3u * 128u ? Rgb(255, 255, 255) : kBlack;
  };
  if (b->monochrome) {
    std::transform(pixels.begin(), pixels.end(), b->pixels.begin(), [&](COLORREF c) { return mono(c & 0x00FFFFFFu); });
  } else {
    std::transform(pixels.begin(), pixels.end(), b->pixels.begin(), [](COLORREF c) { return c & 0x00FFFFFFu; });
  }
  return TRUE;
}

}  // namespace qv::sim
