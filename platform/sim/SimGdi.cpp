// Device contexts, bitmaps and pens of the in-memory desktop, and the GDI calls on them. It is
// long because each GDI call of the port is here with its call-log entry and its failure switch;
// the pixels themselves are in SimRaster.cpp.
#include "platform/sim/SimGdi.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <cstdint>

#include "platform/Utf8.h"
#include "platform/model/PenDash.h"
#include "platform/model/Pixels.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimUtil.h"

namespace qv::sim {

namespace {

constexpr COLORREF kBlack = 0;

SimBitmap OnePixelStockBitmap() {
  SimBitmap b;
  b.width = b.height = 1;
  b.monochrome = true;
  b.pixels = {kBlack};
  // This owner makes DeleteBitmap report success and leave the bitmap alone, and keeps it out of
  // both LiveBitmaps and ClipboardBitmaps.
  b.owner = SimBitmapOwner::Stock;
  b.life = model::CGdiLifetime(/*stock=*/true);
  return b;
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

// Sizes below 1 become 1, so the screen has at least one pixel. Members are initialised in the
// order they are declared: m_cx and m_cy must come before m_screen, which is sized from them, and
// m_stockBitmap before m_objects, which is given it.
SimGdi::SimGdi(SimDesktop& sim, int screenWidth, int screenHeight)
    : m_sim(sim),
      m_cx(std::max(1, screenWidth)),
      m_cy(std::max(1, screenHeight)),
      m_screen(static_cast<std::size_t>(m_cx) * static_cast<std::size_t>(m_cy)),
      m_stockBitmap(OnePixelStockBitmap()),
      m_objects(m_stockBitmap) {
  // The default picture is the same for every desktop of a size: made once per process.
  static std::map<std::pair<int, int>, std::vector<COLORREF>> s_patterns;
  // Looking up a new size adds an empty vector, and since a screen has at least one pixel, empty
  // can only mean that the pattern is still to be made.
  std::vector<COLORREF>& pattern = s_patterns[{m_cx, m_cy}];
  if (pattern.empty()) {
    pattern.resize(m_screen.size());
    for (int y = 0; y < m_cy; ++y) {
      // Pixels lie row by row: on a screen 1024 wide, x = 3, y = 2 is at 2 * 1024 + 3 = 2051.
      for (int x = 0; x < m_cx; ++x) pattern[static_cast<std::size_t>(y) * m_cx + x] = TestPattern(x, y);
    }
  }
  // Both are copies, so drawing on this desktop's screen changes neither its wallpaper nor the
  // pattern that later desktops start from.
  m_screen = pattern;
  m_wallpaper = pattern;
}

// The cast is unchecked. It holds for the records NewDc adds, which are SimDc objects; a plain
// CDcRecord put into m_objects would make it undefined behaviour. The bitmap lookups depend on
// SimBitmap in the same way.
SimDc* SimGdi::FindDc(DcHandle dc) { return static_cast<SimDc*>(m_objects.FindDc(dc)); }
SimBitmap* SimGdi::FindBitmap(BitmapHandle bitmap) {
  return static_cast<SimBitmap*>(m_objects.FindBitmap(bitmap));
}
SimPen* SimGdi::FindPen(PenHandle pen) { return m_objects.FindPen(pen); }
const SimDc* SimGdi::Dc(DcHandle dc) const { return static_cast<const SimDc*>(m_objects.FindDc(dc)); }
const SimBitmap* SimGdi::Bitmap(BitmapHandle bitmap) const {
  return static_cast<const SimBitmap*>(m_objects.FindBitmap(bitmap));
}
const SimPen* SimGdi::Pen(PenHandle pen) const {
  return const_cast<model::CGdiObjects&>(m_objects).FindPen(pen);
}

int SimGdi::LivePens() const { return static_cast<int>(m_objects.PenCount()); }
int SimGdi::LiveBitmaps() const {
  int n = 0;
  m_objects.ForEachBitmap([&](const model::CBitmapRecord& b) {
    // The comparison adds 1 or 0, so the stock bitmap and the clipboard's bitmaps do not count.
    n += static_cast<const SimBitmap&>(b).owner == SimBitmapOwner::Program;
  });
  return n;
}
int SimGdi::ClipboardBitmaps() const {
  int n = 0;
  m_objects.ForEachBitmap([&](const model::CBitmapRecord& b) {
    n += static_cast<const SimBitmap&>(b).owner == SimBitmapOwner::Clipboard;
  });
  return n;
}

// m_objects takes ownership of the context and callers hold only its handle, which is why each way
// of giving one back ends in m_objects.DestroyDc.
DcHandle SimGdi::NewDc(SimDcKind kind, WindowHandle hwnd, bool emptyClip) {
  auto dc = std::make_unique<SimDc>();
  dc->kind = kind;
  // Repeats the kind for the base record, and has to agree with it: CreateCompatibleBitmap goes by
  // this flag, while ReleaseDC and DeleteDC go by the kind.
  dc->memory = kind == SimDcKind::Memory;
  dc->hwnd = hwnd;
  dc->emptyClip = emptyClip;
  return m_objects.AddDc(std::move(dc));
}

bool SimGdi::IsProgramBitmap(BitmapHandle bitmap) const {
  const SimBitmap* b = Bitmap(bitmap);
  return b != nullptr && b->owner == SimBitmapOwner::Program && b->life.IsUsable();
}

void SimGdi::SetOwner(BitmapHandle bitmap, SimBitmapOwner owner) {
  if (SimBitmap* b = FindBitmap(bitmap)) b->owner = owner;
}

void SimGdi::FreeBitmap(BitmapHandle bitmap) { m_objects.FreeBitmap(FindBitmap(bitmap)); }

// Copies the pen's and background's values instead of keeping pointers, so a recorded call still
// shows what was in force after the pen is deleted or another is selected. With no pen, the
// defaults of SimDrawCall stay.
void SimGdi::Record(SimDrawCall::Kind kind, DcHandle h, const SimDc& dc, Point from, Point to) {
  SimDrawCall call;
  call.kind = kind;
  call.dc = h;
  call.dcKind = dc.kind;
  call.hwnd = dc.hwnd;
  call.from = from;
  call.to = to;
  if (const SimPen* pen = dc.pen) {
    call.penStyle = pen->style;
    call.penWidth = pen->width;
    call.penColor = pen->color;
  }
  call.bkMode = dc.bkMode;
  call.bkColor = dc.bkColor;
  m_draws.push_back(call);
}

DcHandle SimGdi::WindowContext(SimCall call, WindowHandle hwnd, SimDcKind kind) {
  // Enter comes before the window is looked at, so a call with a bad handle is logged and counted
  // too.
  if (m_sim.Enter(call, CallText(SimCallName(call), hwnd))) return nullptr;
  SimWindows& windows = m_sim.windows();
  // No window, or the desktop's: the whole screen.
  if (hwnd == nullptr || hwnd == windows.Desktop()) {
    // The context stores the desktop's handle even when null was asked for; ReleaseDC allows for
    // that when null is handed back.
    return NewDc(SimDcKind::Screen, windows.Desktop());
  }
  const SimWindow* w = windows.Window(hwnd);
  if (w == nullptr || w->destroyed) return nullptr;
  return NewDc(kind, hwnd);
}

DcHandle SimGdi::GetWindowDC(WindowHandle hwnd) {
  return WindowContext(SimCall::GetWindowDC, hwnd, SimDcKind::Window);
}

DcHandle SimGdi::GetDC(WindowHandle hwnd) {
  return WindowContext(SimCall::GetDC, hwnd, SimDcKind::Client);
}

// A context given back for the wrong window is noted as misuse but still destroyed, with 1
// returned. A memory or paint context is refused and stays alive, as does any context when the
// call is ordered to fail, so it still shows in LiveDcs.
int SimGdi::ReleaseDC(WindowHandle hwnd, DcHandle dc) {
  if (m_sim.Enter(SimCall::ReleaseDC, CallText("ReleaseDC", hwnd, dc))) return 0;
  SimDc* d = FindDc(dc);
  if (d == nullptr || d->kind == SimDcKind::Memory || d->kind == SimDcKind::Paint) {
    m_sim.Misuse(CallText("ReleaseDC", hwnd, dc) + ": not a window's context");
    return 0;
  }
  // GetDC(nullptr) made a context whose hwnd is the desktop's, so releasing it with null differs
  // from d->hwnd and yet is a correct pair.
  const bool desktopAlias = hwnd == nullptr && d->kind == SimDcKind::Screen;
  if (d->hwnd != hwnd && !desktopAlias) {
    m_sim.Misuse(CallText("ReleaseDC", hwnd, dc) + ": given back for another window");
  }
  m_objects.DestroyDc(d);
  return 1;
}

DcHandle SimGdi::BeginPaint(WindowHandle hwnd) {
  if (m_sim.Enter(SimCall::BeginPaint, CallText("BeginPaint", hwnd))) return nullptr;
  const SimWindow* w = m_sim.windows().Window(hwnd);
  if (w == nullptr || w->destroyed) return nullptr;
  // The erase and invalid flags are both read before Validate, so that the clip and the erase
  // follow the state the window had when painting began.
  const bool erase = w->erasePending;
  const DcHandle dc = NewDc(SimDcKind::Paint, hwnd, /*emptyClip=*/!w->invalid);
  m_sim.windows().Validate(hwnd);
  // A sent message runs at once, so the background is handled through this same context before the
  // caller receives it and draws over it.
  if (erase) m_sim.windows().Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  return dc;
}

void SimGdi::EndPaint(WindowHandle hwnd, DcHandle dc) {
  // The result of Enter is ignored: the call has no way to report failure, and the context is
  // given back even when a failure was ordered. hwnd goes into the log text only and is not
  // compared with the context's window.
  m_sim.Enter(SimCall::EndPaint, CallText("EndPaint", hwnd, dc));
  if (dc == nullptr) return;
  SimDc* d = FindDc(dc);
  if (d == nullptr || d->kind != SimDcKind::Paint) {
    m_sim.Misuse(CallText("EndPaint", hwnd, dc) + ": not a paint context");
    return;
  }
  m_objects.DestroyDc(d);
}

DcHandle SimGdi::CreateCompatibleDC(DcHandle dc) {
  if (m_sim.Enter(SimCall::CreateCompatibleDC, CallText("CreateCompatibleDC", dc))) return nullptr;
  // With no context given it is compatible with the screen.
  if (dc != nullptr && FindDc(dc) == nullptr) return nullptr;
  return NewDc(SimDcKind::Memory, nullptr);
}

// Only memory contexts end here. One that came from GetDC, GetWindowDC or BeginPaint is noted as
// misuse and stays alive, so it can still be given back the right way.
BOOL SimGdi::DeleteDC(DcHandle dc) {
  if (m_sim.Enter(SimCall::DeleteDC, CallText("DeleteDC", dc))) return FALSE;
  SimDc* d = FindDc(dc);
  if (d == nullptr) return FALSE;
  if (d->kind != SimDcKind::Memory) {
    m_sim.Misuse(CallText("DeleteDC", dc) + ": a " + KindName(d->kind) +
                 " context is given back, not deleted");
    return FALSE;
  }
  m_objects.DestroyDc(d);
  return TRUE;
}

BitmapHandle SimGdi::CreateCompatibleBitmap(DcHandle dc, int cx, int cy) {
  if (m_sim.Enter(SimCall::CreateCompatibleBitmap, CallText("CreateCompatibleBitmap", dc, cx, cy))) {
    return nullptr;
  }
  const SimDc* d = FindDc(dc);
  if (d == nullptr) return nullptr;
  // A size judged Stock gives the shared one-pixel bitmap, so several such calls return the same
  // handle, and deleting it succeeds without effect.
  switch (model::DecideBitmapSize(cx, cy)) {
    case model::BitmapSize::Refused: return nullptr;
    case model::BitmapSize::Stock: return StockBitmap();
    case model::BitmapSize::Make: break;
  }
  // A memory context gives its selected bitmap's format: monochrome while it holds the stock one.
  const bool mono = d->memory && static_cast<const SimBitmap*>(d->bitmap)->monochrome;
  // A fresh memory context holds the stock bitmap, so a bitmap made from it is monochrome. For a
  // colour one, pass a window's or the screen's context, or a memory context that already holds a
  // colour bitmap.
  return NewBitmap(cx, cy, mono, SimBitmapOwner::Program, kBlack);
}

BOOL SimGdi::DeleteBitmap(BitmapHandle bitmap) {
  if (m_sim.Enter(SimCall::DeleteBitmap, CallText("DeleteBitmap", bitmap))) return FALSE;
  SimBitmap* b = FindBitmap(bitmap);
  // A bitmap whose deletion is already pending counts as gone, so a second delete fails before any
  // misuse is noted.
  if (b == nullptr || b->life.IsDeletePending()) return FALSE;
  if (b->owner == SimBitmapOwner::Stock) return TRUE;
  if (b->owner == SimBitmapOwner::Clipboard) {
    m_sim.Misuse(CallText("DeleteBitmap", bitmap) + ": the bitmap belongs to the clipboard");
    return FALSE;
  }
  // Noted only: the request still goes on to m_objects, unlike that for a clipboard bitmap, which
  // stops above.
  if (b->selected) {
    m_sim.Misuse(CallText("DeleteBitmap", bitmap) + ": still selected into a context");
  }
  return m_objects.DeleteBitmap(bitmap);
}

BitmapHandle SimGdi::SelectBitmap(DcHandle dc, BitmapHandle bitmap) {
  if (m_sim.Enter(SimCall::SelectBitmap, CallText("SelectBitmap", dc, bitmap))) return nullptr;
  // Bitmaps go only into memory contexts, and into one at a time.
  return m_objects.SelectBitmap(dc, bitmap);
}

BOOL SimGdi::GetBitmapInfo(BitmapHandle bitmap, BitmapInfo* info) {
  if (m_sim.Enter(SimCall::GetBitmapInfo, CallText("GetBitmapInfo", bitmap))) return FALSE;
  const SimBitmap* b = Bitmap(bitmap);
  if (b == nullptr || info == nullptr) return FALSE;
  info->bmWidth = b->width;
  info->bmHeight = b->height;
  return TRUE;
}

// Changes nothing; it only tells whether the handle names a bitmap that exists.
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
  // A raster operation other than SRCCOPY fails here, before anything is recorded or drawn.
  if (d == nullptr || s == nullptr || rop != SRCCOPY) return FALSE;
  // For a blit the two points carry the destination corner and the size. The source fields are
  // then filled in through m_draws.back(), so nothing may add a draw call between Record and those
  // lines.
  Record(SimDrawCall::Kind::BitBlt, dst, *d, Point{x, y}, Point{cx, cy});
  m_draws.back().src = src;
  m_draws.back().srcPt = Point{srcX, srcY};
  m_draws.back().rop = rop;
  // An empty or negative size copies no pixels, but the call is still recorded and succeeds.
  if (cx > 0 && cy > 0) CopyPixels(*d, x, y, cx, cy, *s, srcX, srcY);
  return TRUE;
}

PenHandle SimGdi::CreatePen(int style, int width, COLORREF color) {
  if (m_sim.Enter(SimCall::CreatePen, CallText("CreatePen", style, width, Hex{color}))) {
    return nullptr;
  }
  return m_objects.CreatePen(style, width, color, INT_MAX);
}

BOOL SimGdi::DeletePen(PenHandle pen) {
  if (m_sim.Enter(SimCall::DeletePen, CallText("DeletePen", pen))) return FALSE;
  const SimPen* p = FindPen(pen);
  // GDI deletes a selected pen once it is deselected; the program is not meant to rely on it.
  if (p != nullptr && !p->life.IsStock() && p->life.IsUsable() && p->life.IsSelected()) {
    // The misuse is noted and the deletion is passed on all the same; the result is whatever
    // m_objects returns.
    m_sim.Misuse(CallText("DeletePen", pen) + ": still selected into a context");
  }
  return m_objects.DeletePen(pen);
}

PenHandle SimGdi::SelectPen(DcHandle dc, PenHandle pen) {
  if (m_sim.Enter(SimCall::SelectPen, CallText("SelectPen", dc, pen))) return nullptr;
  return m_objects.SelectPen(dc, pen);
}

int SimGdi::SetBkMode(DcHandle dc, int mode) {
  if (m_sim.Enter(SimCall::SetBkMode, CallText("SetBkMode", dc, mode))) return 0;
  return m_objects.SetBkMode(dc, mode);
}

BOOL SimGdi::MoveTo(DcHandle dc, int x, int y) {
  if (m_sim.Enter(SimCall::MoveTo, CallText("MoveTo", dc, x, y))) return FALSE;
  SimDc* d = FindDc(dc);
  if (d == nullptr) return FALSE;
  // Recorded before the position changes, so `from` is the old one: at (2, 3), MoveTo(10, 3)
  // records (2, 3) to (10, 3), and a LineTo(10, 8) after it records (10, 3) to (10, 8).
  Record(SimDrawCall::Kind::MoveTo, dc, *d, d->pos, Point{x, y});
  d->pos = Point{x, y};
  return TRUE;
}

BOOL SimGdi::LineTo(DcHandle dc, int x, int y) {
  if (m_sim.Enter(SimCall::LineTo, CallText("LineTo", dc, x, y))) return FALSE;
  SimDc* d = FindDc(dc);
  if (d == nullptr) return FALSE;
  Record(SimDrawCall::Kind::LineTo, dc, *d, d->pos, Point{x, y});
  // Rasterise is given only the end point and takes the start from the context, so d->pos must not
  // move until it has run.
  Rasterise(*d, Point{x, y});
  d->pos = Point{x, y};
  return TRUE;
}

BOOL SimGdi::TextOut(DcHandle dc, int x, int y, const std::string& text) {
  if (m_sim.Enter(SimCall::TextOut, CallText("TextOut", dc, x, y, text))) return FALSE;
  SimDc* d = FindDc(dc);
  if (d == nullptr) return FALSE;
  // Text is kept in Texts() and not among the draw calls, so ClearDrawCalls leaves it.
  m_texts.push_back(text);
  RasteriseText(*d, x, y, text);
  return TRUE;
}

// Counts one cell for each byte: "abc" measures 24 by 16, and a character of two UTF-8 bytes is 16
// wide. MeasureFontText counts decoded characters instead.
BOOL SimGdi::GetTextExtent(DcHandle dc, const std::string& text, Point* size) {
  if (m_sim.Enter(SimCall::GetTextExtent, CallText("GetTextExtent", dc, text))) return FALSE;
  if (FindDc(dc) == nullptr || size == nullptr) return FALSE;
  *size = Point{static_cast<int>(text.size()) * kCharWidth, kCharHeight};
  return TRUE;
}

BOOL SimGdi::DrawFontText(DcHandle dc, int x, int y, const std::string& utf8, const FontFace& font) {
  if (m_sim.Enter(SimCall::DrawFontText, CallText("DrawFontText", dc, x, y, utf8))) return FALSE;
  SimDc* d = FindDc(dc);
  if (d == nullptr) return FALSE;
  m_texts.push_back(utf8);
  RasteriseFontText(*d, x, y, utf8, font);
  return TRUE;
}

BOOL SimGdi::MeasureFontText(DcHandle dc, const std::string& utf8, const FontFace& font, TextExtent* extent) {
  if (m_sim.Enter(SimCall::MeasureFontText, CallText("MeasureFontText", dc, utf8))) return FALSE;
  if (FindDc(dc) == nullptr || extent == nullptr) return FALSE;
  *extent = FontExtent(font, DecodeUtf8(utf8).size());
  return TRUE;
}

// Adding 2 before dividing by 5 rounds to the nearest pixel. For 20 pixels and 3 characters the
// advance is 62 / 5 = 12 and the ascent 82 / 5 = 16, which gives a width of 36, 16 above the
// baseline and 4 below. Each part is at least 1, so at tiny sizes the two heights can exceed the
// em: a size of 0 is taken as 1 and gives 1 and 1.
TextExtent SimGdi::FontExtent(const FontFace& font, std::size_t characters) {
  const int em = std::max(font.pixels, 1);
  const int advance = std::max((em * 3 + 2) / 5, 1);
  const int ascent = std::max((em * 4 + 2) / 5, 1);
  return TextExtent{static_cast<int>(characters) * advance, ascent, std::max(em - ascent, 1)};
}

COLORREF SimGdi::SetTextColor(DcHandle dc, COLORREF color) {
  // This is GDI's CLR_INVALID. Its high byte is set, so it cannot be mistaken for a previous RGB
  // colour.
  if (m_sim.Enter(SimCall::SetTextColor, CallText("SetTextColor", dc, color))) return 0xFFFFFFFFu;
  return m_objects.SetTextColor(dc, color);
}

COLORREF SimGdi::SetBkColor(DcHandle dc, COLORREF color) {
  if (m_sim.Enter(SimCall::SetBkColor, CallText("SetBkColor", dc, color))) return 0xFFFFFFFFu;
  return m_objects.SetBkColor(dc, color);
}

// Copies the bitmap's whole pixel vector. The context has to exist but does not affect the result,
// and a selected bitmap is noted as misuse and read all the same.
BOOL SimGdi::GetBitmapPixels(DcHandle dc, BitmapHandle bitmap, std::vector<COLORREF>* pixels) {
  if (m_sim.Enter(SimCall::GetBitmapPixels, CallText("GetBitmapPixels", dc, bitmap))) return FALSE;
  const SimBitmap* b = Bitmap(bitmap);
  if (b == nullptr || pixels == nullptr || FindDc(dc) == nullptr) return FALSE;
  if (b->selected) {
    m_sim.Misuse(CallText("GetBitmapPixels", dc, bitmap) + ": the bitmap is selected into a context");
  }
  *pixels = b->pixels;
  return TRUE;
}

BOOL SimGdi::SetBitmapPixels(DcHandle dc, BitmapHandle bitmap, const std::vector<COLORREF>& pixels) {
  if (m_sim.Enter(SimCall::SetBitmapPixels, CallText("SetBitmapPixels", dc, bitmap))) return FALSE;
  if (const SimBitmap* selected = Bitmap(bitmap); selected != nullptr && selected->selected) {
    m_sim.Misuse(CallText("SetBitmapPixels", dc, bitmap) + ": the bitmap is selected into a context");
  }
  // The loops below write from b->pixels.begin() and do not grow the vector, so the number of
  // pixels handed over here must fit the bitmap.
  auto* b = static_cast<SimBitmap*>(m_objects.BitmapToWrite(bitmap, pixels.size()));
  if (b == nullptr || FindDc(dc) == nullptr) return FALSE;
  // Keeps the rule that a monochrome bitmap holds only black or white, whatever colours the caller
  // passes.
  if (b->monochrome) {
    std::transform(pixels.begin(), pixels.end(), b->pixels.begin(), [](COLORREF c) { return model::MonochromeOf(c); });
  } else {
    // Clears the top byte, so 0xFF102030 is stored as 0x00102030 and compares equal to the plain
    // colour.
    std::transform(pixels.begin(), pixels.end(), b->pixels.begin(), [](COLORREF c) { return c & 0x00FFFFFFu; });
  }
  return TRUE;
}

}  // namespace qv::sim
