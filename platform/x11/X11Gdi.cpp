// Device contexts, bitmaps and pens on Xlib. Every bitmap is a pixmap of the server and every
// copy an XCopyArea, so the desktop's picture never travels to the program to be shown.
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "platform/model/PenDash.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Bitmap.h"
#include "platform/x11/X11Ports.h"
#include "platform/x11/X11Surfaces.h"
#include "platform/x11/X11Windows.h"

namespace qv::x11 {

namespace {

// The largest side of a pixmap the protocol can describe.
constexpr int kMaxPixmapSide = 32767;
constexpr int kMaxLineWidth = 32767;

struct CX11Pen {
  int style = PS_SOLID;
  int width = 0;
  COLORREF color = 0;
  model::CGdiLifetime life;
};

struct CX11Dc {
  bool memory = false;
  WindowHandle hwnd = nullptr;
  Drawable drawable = None;  // None: a memory context with its initial bitmap draws nothing
  GC gc = nullptr;
  int gcDepth = 0;
  CX11Bitmap* bitmap = nullptr;  // memory contexts: the selected bitmap
  CX11Pen* pen = nullptr;
  int bkMode = OPAQUE;
  Point pos{};
};

// What a new context holds before anything is selected: the black pen and, in a memory
// context, a one-pixel monochrome bitmap.
CX11Pen g_stockPen{PS_SOLID, 0, 0, model::CGdiLifetime(/*stock=*/true)};
CX11Bitmap g_stockBitmap{None, 1, 1, 1, false, model::CGdiLifetime(/*stock=*/true), nullptr};

class CX11Gdi final : public IGdi {
 public:
  DcHandle GetWindowDC(WindowHandle hwnd) override { return WindowDc(hwnd); }
  // Windows without borders: the client area is the whole window.
  DcHandle GetDC(WindowHandle hwnd) override { return WindowDc(hwnd); }

  int ReleaseDC(WindowHandle hwnd, DcHandle dc) override {
    (void)hwnd;
    CX11Dc* d = Dc(dc);
    if (d == nullptr || d->memory) return 0;
    Destroy(d);
    return 1;
  }

  DcHandle BeginPaint(WindowHandle hwnd) override {
    ValidateWindow(hwnd);
    return WindowDc(hwnd);
  }
  void EndPaint(WindowHandle hwnd, DcHandle dc) override { ReleaseDC(hwnd, dc); }

  DcHandle CreateCompatibleDC(DcHandle dc) override {
    if (dc != nullptr && Dc(dc) == nullptr) return nullptr;
    if (!CX11Display::Get().IsOpen()) return nullptr;
    auto d = std::make_unique<CX11Dc>();
    d->memory = true;
    d->bitmap = &g_stockBitmap;
    d->pen = &g_stockPen;
    return Keep(std::move(d));
  }

  BOOL DeleteDC(DcHandle dc) override {
    CX11Dc* d = Dc(dc);
    if (d == nullptr || !d->memory) return FALSE;
    Destroy(d);
    return TRUE;
  }

  BitmapHandle CreateCompatibleBitmap(DcHandle dc, int cx, int cy) override {
    CX11Dc* d = Dc(dc);
    CX11Display& display = CX11Display::Get();
    if (d == nullptr || !display.IsOpen()) return nullptr;
    if (cx <= 0 || cy <= 0 || cx > kMaxPixmapSide || cy > kMaxPixmapSide) return nullptr;
    // A memory context makes bitmaps like the one selected into it (monochrome at first).
    const int depth = d->memory ? d->bitmap->depth : display.Depth();
    Display* dpy = display.Dpy();
    auto bitmap = std::make_unique<CX11Bitmap>();
    {
      CErrorTrap trap(dpy);  // a picture too large for the server's memory
      bitmap->pixmap = XCreatePixmap(dpy, display.Root(), static_cast<unsigned>(cx),
                                     static_cast<unsigned>(cy), static_cast<unsigned>(depth));
      if (trap.Failed()) return nullptr;
    }
    bitmap->store = std::make_shared<CX11PixmapStore>(bitmap->pixmap);
    bitmap->width = cx;
    bitmap->height = cy;
    bitmap->depth = depth;
    CX11Bitmap* raw = bitmap.release();
    m_bitmaps.insert(raw);
    return reinterpret_cast<BitmapHandle>(raw);
  }

  BOOL DeleteBitmap(BitmapHandle handle) override {
    CX11Bitmap* bitmap = Bitmap(handle);
    if (bitmap == nullptr) return FALSE;
    if (bitmap->life.IsDeletePending()) return FALSE;
    Free(bitmap);
    return TRUE;
  }

  BitmapHandle SelectBitmap(DcHandle dc, BitmapHandle handle) override {
    CX11Dc* d = Dc(dc);
    CX11Bitmap* bitmap = Bitmap(handle);
    if (d == nullptr || !d->memory || bitmap == nullptr || !bitmap->life.IsUsable()) return nullptr;
    if (bitmap->selected && bitmap != d->bitmap) return nullptr;  // one context at a time
    CX11Bitmap* previous = d->bitmap;
    if (previous == bitmap) return reinterpret_cast<BitmapHandle>(previous);
    d->bitmap = bitmap;
    if (bitmap != &g_stockBitmap) {
      bitmap->selected = true;
      bitmap->life.OnSelect();
    }
    Deselect(previous);
    d->drawable = bitmap->pixmap;
    if (d->gc != nullptr && d->gcDepth != bitmap->depth) {
      XFreeGC(CX11Display::Get().Dpy(), d->gc);
      d->gc = nullptr;
    }
    return reinterpret_cast<BitmapHandle>(previous);
  }

  BOOL GetBitmapInfo(BitmapHandle handle, BitmapInfo* info) override {
    CX11Bitmap* bitmap = Bitmap(handle);
    if (bitmap == nullptr || info == nullptr) return FALSE;
    *info = BitmapInfo{bitmap->width, bitmap->height};
    return TRUE;
  }

  BOOL AttachBitmap(BitmapHandle handle) override { return Bitmap(handle) != nullptr; }

  BOOL BitBlt(DcHandle dst, int x, int y, int cx, int cy, DcHandle src, int srcX, int srcY,
              DWORD rop) override {
    CX11Dc* to = Dc(dst);
    CX11Dc* from = Dc(src);
    if (to == nullptr || from == nullptr || rop != SRCCOPY) return FALSE;
    if (cx <= 0 || cy <= 0) return TRUE;
    if (to->drawable == None || from->drawable == None) return TRUE;  // the 1x1 initial bitmap
    Display* dpy = CX11Display::Get().Dpy();
    const int fromDepth = DepthOf(*from);
    const int toDepth = DepthOf(*to);
    const CWindowCopy copy{x, y, cx, cy, srcX, srcY};
    if (to->memory && from->memory && IsWholeCopy(*to->bitmap, *from->bitmap, copy)) {
      // The whole of one bitmap into the whole of another: they share the pixels from now on.
      SharePixels(*to->bitmap, *from->bitmap);
      to->drawable = to->bitmap->pixmap;
      return TRUE;
    }
    const bool intoWindow = !to->memory && to->hwnd != nullptr;
    if (intoWindow && from->memory && WindowShowsCopy(to->drawable, *from->bitmap, copy)) {
      return TRUE;  // the window shows exactly this already
    }
    if (to->memory) to->drawable = PixmapToDrawInto(*to->bitmap);
    GC gc = GcOf(*to);
    if (gc == nullptr) return FALSE;
    const unsigned long serial = NextRequest(dpy);
    if (intoWindow && from->memory && fromDepth == toDepth) {
      NoteWindowCopy(to->drawable, *from->bitmap, copy, serial);
    } else if (intoWindow) {
      NoteWindowDrawn(to->drawable);
    }
    if (fromDepth == toDepth) {
      XCopyArea(dpy, from->drawable, to->drawable, gc, srcX, srcY, static_cast<unsigned>(cx),
                static_cast<unsigned>(cy), x, y);
    } else if (fromDepth == 1) {
      // Monochrome to colour: 0 bits take the text colour (black), 1 bits the background (white).
      CX11Display& display = CX11Display::Get();
      XSetForeground(dpy, gc, display.PixelOf(0x00FFFFFF));
      XSetBackground(dpy, gc, display.PixelOf(0));
      XSetFillStyle(dpy, gc, FillSolid);
      XCopyPlane(dpy, from->drawable, to->drawable, gc, srcX, srcY, static_cast<unsigned>(cx),
                 static_cast<unsigned>(cy), x, y, 1);
    } else {
      return FALSE;
    }
    // A copy into a window is on the screen when the call returns, as GDI's is; the server
    // shows it before it turns to whatever the program asks next.
    if (!to->memory) XSync(dpy, False);
    return TRUE;
  }

  PenHandle CreatePen(int style, int width, COLORREF color) override {
    if (!model::IsKnownPenStyle(style)) return nullptr;
    auto pen = std::make_unique<CX11Pen>();
    pen->width = std::min(width == 0 ? 0 : model::DrawnPenWidth(width), kMaxLineWidth);
    pen->style = model::DrawnPenStyle(style, width);
    pen->color = color & 0x00FFFFFFu;
    CX11Pen* raw = pen.release();
    m_pens.insert(raw);
    return reinterpret_cast<PenHandle>(raw);
  }

  BOOL DeletePen(PenHandle handle) override {
    auto* pen = reinterpret_cast<CX11Pen*>(handle);
    if (pen != &g_stockPen && m_pens.count(pen) == 0) return FALSE;
    switch (pen->life.OnDelete()) {
      case model::CGdiLifetime::Delete::Refused: return FALSE;
      case model::CGdiLifetime::Delete::Now: break;
      default: return TRUE;  // stock, or still selected: it goes when it is deselected
    }
    m_pens.erase(pen);
    delete pen;
    return TRUE;
  }

  PenHandle SelectPen(DcHandle dc, PenHandle handle) override {
    CX11Dc* d = Dc(dc);
    auto* pen = reinterpret_cast<CX11Pen*>(handle);
    if (d == nullptr || (pen != &g_stockPen && m_pens.count(pen) == 0)) return nullptr;
    if (!pen->life.IsUsable()) return nullptr;
    CX11Pen* previous = d->pen;
    pen->life.OnSelect();
    d->pen = pen;
    DeselectPen(previous);
    return reinterpret_cast<PenHandle>(previous);
  }

  int SetBkMode(DcHandle dc, int mode) override {
    CX11Dc* d = Dc(dc);
    if (d == nullptr || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
    const int previous = d->bkMode;
    d->bkMode = mode;
    return previous;
  }

  BOOL MoveTo(DcHandle dc, int x, int y) override {
    CX11Dc* d = Dc(dc);
    if (d == nullptr) return FALSE;
    d->pos = Point{x, y};
    return TRUE;
  }

  BOOL LineTo(DcHandle dc, int x, int y) override {
    CX11Dc* d = Dc(dc);
    if (d == nullptr) return FALSE;
    const Point from = d->pos;
    d->pos = Point{x, y};
    if (d->pen->style == PS_NULL || d->drawable == None) return TRUE;
    if (d->memory) {
      d->drawable = PixmapToDrawInto(*d->bitmap);
    } else if (d->hwnd != nullptr) {
      NoteWindowDrawn(d->drawable);
    }
    GC gc = GcOf(*d);
    if (gc == nullptr) return FALSE;
    ApplyPen(*d, gc);
    XDrawLine(CX11Display::Get().Dpy(), d->drawable, gc, from.x, from.y, x, y);
    return TRUE;
  }

  CX11Bitmap* Bitmap(BitmapHandle handle) {
    auto* bitmap = reinterpret_cast<CX11Bitmap*>(handle);
    if (bitmap == &g_stockBitmap) return bitmap;
    return m_bitmaps.count(bitmap) != 0 ? bitmap : nullptr;
  }

  void Free(CX11Bitmap* bitmap) {
    if (bitmap == nullptr || bitmap == &g_stockBitmap || m_bitmaps.count(bitmap) == 0) return;
    if (bitmap->life.OnDelete() != model::CGdiLifetime::Delete::Now) return;
    Release(bitmap);
  }

 private:
  void Release(CX11Bitmap* bitmap) {
    m_bitmaps.erase(bitmap);
    delete bitmap;  // the pixmap goes with the last bitmap that holds it
  }

  static bool IsWholeCopy(const CX11Bitmap& to, const CX11Bitmap& from, const CWindowCopy& c) {
    return to.store != nullptr && from.store != nullptr && to.depth == from.depth &&
           c.x == 0 && c.y == 0 && c.srcX == 0 && c.srcY == 0 && c.cx == to.width &&
           c.cy == to.height && to.width == from.width && to.height == from.height;
  }

  void Deselect(CX11Bitmap* bitmap) {
    if (bitmap == &g_stockBitmap) return;
    bitmap->selected = false;
    if (bitmap->life.OnDeselect()) Release(bitmap);
  }

  void DeselectPen(CX11Pen* pen) {
    if (pen->life.OnDeselect()) {
      m_pens.erase(pen);
      delete pen;
    }
  }

  DcHandle WindowDc(WindowHandle hwnd) {
    CX11Display& display = CX11Display::Get();
    if (!display.IsOpen()) return nullptr;
    const Window xid = hwnd == nullptr ? display.Root() : XWindowOf(hwnd);
    if (xid == None) return nullptr;
    auto d = std::make_unique<CX11Dc>();
    d->hwnd = hwnd;
    d->drawable = xid;
    d->pen = &g_stockPen;
    return Keep(std::move(d));
  }

  DcHandle Keep(std::unique_ptr<CX11Dc> d) {
    CX11Dc* raw = d.release();
    m_dcs.insert(raw);
    return reinterpret_cast<DcHandle>(raw);
  }

  CX11Dc* Dc(DcHandle dc) {
    auto* d = reinterpret_cast<CX11Dc*>(dc);
    return m_dcs.count(d) != 0 ? d : nullptr;
  }

  void Destroy(CX11Dc* d) {
    if (d->gc != nullptr) XFreeGC(CX11Display::Get().Dpy(), d->gc);
    m_dcs.erase(d);
    CX11Bitmap* bitmap = d->memory ? d->bitmap : nullptr;
    CX11Pen* pen = d->pen;
    delete d;
    if (bitmap != nullptr) Deselect(bitmap);
    DeselectPen(pen);
  }

  static int DepthOf(const CX11Dc& d) {
    return d.memory ? d.bitmap->depth : CX11Display::Get().Depth();
  }

  GC GcOf(CX11Dc& d) {
    if (d.gc != nullptr) return d.gc;
    if (d.drawable == None) return nullptr;
    XGCValues values{};
    // Copies from the root take what the windows on it show; nothing asks for exposures.
    values.subwindow_mode = IncludeInferiors;
    values.graphics_exposures = False;
    d.gc = XCreateGC(CX11Display::Get().Dpy(), d.drawable, GCSubwindowMode | GCGraphicsExposures,
                     &values);
    d.gcDepth = DepthOf(d);
    return d.gc;
  }

  static bool IsDashed(const CX11Pen& pen) { return model::DashPatternOf(pen.style) != nullptr; }

  void ApplyPen(CX11Dc& d, GC gc) {
    CX11Display& display = CX11Display::Get();
    const CX11Pen& pen = *d.pen;
    XGCValues values{};
    values.foreground = display.PixelOf(pen.color);
    // The gaps of an opaque background take the context's background colour, white.
    values.background = display.PixelOf(0x00FFFFFF);
    values.function = GXcopy;
    values.fill_style = FillSolid;
    // One-pixel lines leave out their last point, as GDI's do; wider ones are round.
    values.line_width = pen.width <= 1 ? 0 : pen.width;
    values.cap_style = pen.width <= 1 ? CapNotLast : CapRound;
    values.join_style = JoinRound;
    values.line_style = LineSolid;
    if (IsDashed(pen)) values.line_style = d.bkMode == OPAQUE ? LineDoubleDash : LineOnOffDash;
    Display* dpy = display.Dpy();
    XChangeGC(dpy, gc,
              GCForeground | GCBackground | GCFunction | GCFillStyle | GCLineWidth |
                  GCCapStyle | GCJoinStyle | GCLineStyle,
              &values);
    if (const model::DashPattern* pattern = model::DashPatternOf(pen.style)) {
      char lengths[6];
      for (int i = 0; i < pattern->count; ++i) lengths[i] = static_cast<char>(pattern->lengths[i]);
      XSetDashes(dpy, gc, /*dash_offset=*/0, lengths, pattern->count);  // afresh for each line
    }
  }

  std::set<CX11Dc*> m_dcs;
  std::set<CX11Bitmap*> m_bitmaps;
  std::set<CX11Pen*> m_pens;
};

CX11Gdi& Gdi() {
  static CX11Gdi s_gdi;
  return s_gdi;
}

}  // namespace

IGdi& X11Gdi() { return Gdi(); }

CX11Bitmap* BitmapOf(BitmapHandle handle) { return Gdi().Bitmap(handle); }

void FreeBitmap(CX11Bitmap* bitmap) { Gdi().Free(bitmap); }

}  // namespace qv::x11
