// Device contexts, bitmaps and pens on Xlib. Every bitmap is a pixmap of the server and every
// copy an XCopyArea, so the desktop's picture never travels to the program to be shown. It is
// long because every GDI call of the port maps here onto its Xlib requests, text and pixel reads
// included; the Windows rules they follow come from platform/model.
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/model/GdiObjects.h"
#include "platform/model/ModelGdi.h"
#include "platform/model/PenDash.h"
#include "platform/model/Pixels.h"
#include "platform/posix/NoPicture.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Bitmap.h"
#include "platform/x11/X11Ports.h"
#include "platform/x11/X11Surfaces.h"
#include "platform/x11/X11Text.h"
#include "platform/x11/X11Windows.h"

namespace qv::x11 {

namespace {

constexpr int kMaxLineWidth = 32767;

struct CX11Dc : model::CDcRecord {
  ~CX11Dc() override {
    if (gc != nullptr) XFreeGC(CX11Display::Get().Dpy(), gc);
  }
  Drawable drawable = None;  // None: a memory context with its initial bitmap draws nothing
  GC gc = nullptr;
  int gcDepth = 0;
};

CX11Bitmap* X11Bitmap(model::CBitmapRecord* bitmap) { return static_cast<CX11Bitmap*>(bitmap); }

// What a new memory context holds before anything is selected: a one-pixel monochrome bitmap.
CX11Bitmap& StockBitmap() {
  static CX11Bitmap s_stock = [] {
    CX11Bitmap b;
    b.width = b.height = 1;
    b.depth = 1;
    b.life = model::CGdiLifetime(/*stock=*/true);
    return b;
  }();
  return s_stock;
}

class CX11Gdi final : public model::CModelGdi {
 public:
  CX11Gdi() : CModelGdi(StockBitmap(), kMaxLineWidth) {}

  DcHandle GetWindowDC(WindowHandle hwnd) override { return WindowDc(hwnd); }
  // Windows without borders: the client area is the whole window.
  DcHandle GetDC(WindowHandle hwnd) override { return WindowDc(hwnd); }

  int ReleaseDC(WindowHandle hwnd, DcHandle dc) override {
    (void)hwnd;
    CX11Dc* d = Dc(dc);
    if (d == nullptr || d->memory) return 0;
    m_objects.DestroyDc(d);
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
    return m_objects.AddDc(std::move(d));
  }

  BitmapHandle CreateCompatibleBitmap(DcHandle dc, int cx, int cy) override {
    CX11Dc* d = Dc(dc);
    CX11Display& display = CX11Display::Get();
    if (d == nullptr || !display.IsOpen()) return nullptr;
    switch (model::DecideBitmapSize(cx, cy)) {
      case model::BitmapSize::Refused: return nullptr;
      case model::BitmapSize::Stock: return model::CGdiObjects::HandleOf(&StockBitmap());
      case model::BitmapSize::Make: break;
    }
    // A memory context makes bitmaps like the one selected into it (monochrome at first).
    const int depth = d->memory ? X11Bitmap(d->bitmap)->depth : display.Depth();
    Display* dpy = display.Dpy();
    auto bitmap = std::make_unique<CX11Bitmap>();
    // The pixmap made with the connection serves the first bitmap of the screen's size (the
    // capture); any other first request lets it go, so that it never lingers unused.
    bitmap->pixmap = display.TakeScreenPixmap();
    if (bitmap->pixmap != None && (cx != display.Width() || cy != display.Height() ||
                                   depth != display.Depth())) {
      XFreePixmap(dpy, bitmap->pixmap);
      bitmap->pixmap = None;
    }
    if (bitmap->pixmap == None) {
      CErrorTrap trap(dpy);  // a picture too large for the server's memory
      bitmap->pixmap = XCreatePixmap(dpy, display.Root(), static_cast<unsigned>(cx),
                                     static_cast<unsigned>(cy), static_cast<unsigned>(depth));
      if (trap.Failed()) {
        // The picture of the screen itself: without it the overlay would stay an invisible
        // process, so the program says why and ends.
        if (!d->memory && d->drawable == display.Root()) {
          posix::SayNoPicture("the X server refused the memory for a picture of the screen (" +
                              std::to_string(cx) + "x" + std::to_string(cy) +
                              " pixels): close programs that hold much of it, or lower the "
                              "screen's resolution, and start again");
          Windows().ExitProcess(1);
        }
        return nullptr;
      }
    }
    bitmap->store = std::make_shared<CX11PixmapStore>(bitmap->pixmap);
    bitmap->width = cx;
    bitmap->height = cy;
    bitmap->depth = depth;
    return m_objects.AddBitmap(std::move(bitmap));
  }

  BitmapHandle SelectBitmap(DcHandle dc, BitmapHandle handle) override {
    const BitmapHandle previous = CModelGdi::SelectBitmap(dc, handle);
    if (previous == nullptr) return nullptr;
    CX11Dc* d = Dc(dc);
    CX11Bitmap* bitmap = X11Bitmap(d->bitmap);
    d->drawable = bitmap->pixmap;
    if (d->gc != nullptr && d->gcDepth != bitmap->depth) {
      XFreeGC(CX11Display::Get().Dpy(), d->gc);
      d->gc = nullptr;
    }
    return previous;
  }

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
    CX11Bitmap* toBitmap = to->memory ? X11Bitmap(to->bitmap) : nullptr;
    CX11Bitmap* fromBitmap = from->memory ? X11Bitmap(from->bitmap) : nullptr;
    if (toBitmap != nullptr && fromBitmap != nullptr && IsWholeCopy(*toBitmap, *fromBitmap, copy)) {
      // The whole of one bitmap into the whole of another: they share the pixels from now on.
      SharePixels(*toBitmap, *fromBitmap);
      to->drawable = toBitmap->pixmap;
      return TRUE;
    }
    const bool intoWindow = !to->memory && to->hwnd != nullptr;
    if (intoWindow && fromBitmap != nullptr && WindowShowsCopy(to->drawable, *fromBitmap, copy)) {
      return TRUE;  // the window shows exactly this already
    }
    if (toBitmap != nullptr) to->drawable = PixmapToDrawInto(*toBitmap);
    GC gc = GcOf(*to);
    if (gc == nullptr) return FALSE;
    const unsigned long serial = NextRequest(dpy);
    if (intoWindow && fromBitmap != nullptr && fromDepth == toDepth) {
      NoteWindowCopy(to->drawable, *fromBitmap, copy, serial);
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

  BOOL LineTo(DcHandle dc, int x, int y) override {
    CX11Dc* d = Dc(dc);
    if (d == nullptr) return FALSE;
    const Point from = d->pos;
    d->pos = Point{x, y};
    if (d->pen->style == PS_NULL || d->drawable == None) return TRUE;
    if (d->memory) {
      d->drawable = PixmapToDrawInto(*X11Bitmap(d->bitmap));
    } else if (d->hwnd != nullptr) {
      NoteWindowDrawn(d->drawable);
    }
    GC gc = GcOf(*d);
    if (gc == nullptr) return FALSE;
    ApplyPen(*d, gc);
    XDrawLine(CX11Display::Get().Dpy(), d->drawable, gc, from.x, from.y, x, y);
    return TRUE;
  }

  BOOL TextOut(DcHandle dc, int x, int y, const std::string& text) override {
    CX11Dc* d = Dc(dc);
    if (d == nullptr) return FALSE;
    if (d->drawable == None || text.empty()) return TRUE;
    XFontStruct* font = Font();
    GC gc = GcOf(*d);
    if (font == nullptr || gc == nullptr) return FALSE;
    CX11Display& display = CX11Display::Get();
    Display* dpy = display.Dpy();
    XSetFont(dpy, gc, font->fid);
    XSetForeground(dpy, gc, display.PixelOf(d->textColor));
    XSetBackground(dpy, gc, display.PixelOf(d->bkColor));
    XSetFillStyle(dpy, gc, FillSolid);
    XSetFunction(dpy, gc, GXcopy);
    // GDI places the text's top at y; X its baseline. Opaque text fills its cells.
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), 32767));
    if (d->bkMode == OPAQUE) {
      XDrawImageString(dpy, d->drawable, gc, x, y + font->ascent, text.data(), length);
    } else {
      XDrawString(dpy, d->drawable, gc, x, y + font->ascent, text.data(), length);
    }
    if (!d->memory) XFlush(dpy);
    return TRUE;
  }

  BOOL GetTextExtent(DcHandle dc, const std::string& text, Point* size) override {
    XFontStruct* font = Font();
    if (Dc(dc) == nullptr || font == nullptr || size == nullptr) return FALSE;
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), 32767));
    *size = Point{XTextWidth(font, text.data(), length), font->ascent + font->descent};
    return TRUE;
  }

  BOOL DrawFontText(DcHandle dc, int x, int y, const std::string& utf8, const FontFace& font) override {
    CX11Dc* d = Dc(dc);
    if (d == nullptr) return FALSE;
    if (d->drawable == None || utf8.empty()) return TRUE;
    CX11Display& display = CX11Display::Get();
    // A window: the largest side the protocol can describe; the server clips to the window.
    int width = 32767, height = 32767;
    if (d->memory) {
      CX11Bitmap* bitmap = X11Bitmap(d->bitmap);
      if (bitmap->depth != display.Depth()) return TRUE;  // no text into a monochrome bitmap
      d->drawable = PixmapToDrawInto(*bitmap);
      width = bitmap->width;
      height = bitmap->height;
    } else if (d->hwnd != nullptr) {
      NoteWindowDrawn(d->drawable);
    }
    if (!DrawCairoText(display.Dpy(), d->drawable, display.ScreenVisual(), width, height, x, y, utf8, font,
                       d->textColor)) {
      return FALSE;
    }
    if (!d->memory) XFlush(display.Dpy());
    return TRUE;
  }

  BOOL MeasureFontText(DcHandle dc, const std::string& utf8, const FontFace& font, TextExtent* extent) override {
    if (Dc(dc) == nullptr) return FALSE;
    return MeasureCairoText(utf8, font, extent) ? TRUE : FALSE;
  }

  BOOL GetBitmapPixels(DcHandle dc, BitmapHandle handle, std::vector<COLORREF>* pixels) override {
    CX11Bitmap* bitmap = Bitmap(handle);
    if (Dc(dc) == nullptr || bitmap == nullptr || pixels == nullptr || bitmap->pixmap == None) {
      return FALSE;
    }
    std::vector<std::uint32_t> rgb;
    if (!FetchBitmapPixels(*bitmap, &rgb)) return FALSE;
    pixels->resize(rgb.size());
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      (*pixels)[i] = model::SwapRedAndBlue(rgb[i]);
    }
    return TRUE;
  }

  BOOL SetBitmapPixels(DcHandle dc, BitmapHandle handle, const std::vector<COLORREF>& pixels) override {
    CX11Bitmap* bitmap = X11Bitmap(m_objects.BitmapToWrite(handle, pixels.size()));
    if (Dc(dc) == nullptr || bitmap == nullptr || bitmap->pixmap == None) return FALSE;
    CX11Display& display = CX11Display::Get();
    Display* dpy = display.Dpy();
    XImage* image = XCreateImage(dpy, display.ScreenVisual(), static_cast<unsigned>(bitmap->depth),
                                 ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(bitmap->width),
                                 static_cast<unsigned>(bitmap->height), 32, 0);
    if (image == nullptr) return FALSE;
    std::vector<char> data(static_cast<std::size_t>(image->bytes_per_line) *
                           static_cast<std::size_t>(bitmap->height));
    image->data = data.data();
    const bool direct = image->format == ZPixmap && image->bits_per_pixel == 32 &&
                        image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                        image->blue_mask == 0xFF && image->byte_order == LSBFirst;
    for (int y = 0; y < bitmap->height; ++y) {
      const COLORREF* in = pixels.data() + static_cast<std::size_t>(y) * bitmap->width;
      if (direct) {
        auto* out = reinterpret_cast<std::uint32_t*>(data.data() + static_cast<std::size_t>(y) * image->bytes_per_line);
        for (int x = 0; x < bitmap->width; ++x) {
          out[x] = model::SwapRedAndBlue(in[x]);
        }
        continue;
      }
      for (int x = 0; x < bitmap->width; ++x) {
        const COLORREF c = in[x] & 0x00FFFFFFu;
        if (bitmap->depth == 1) {
          XPutPixel(image, x, y, model::IsNearerWhite(c) ? 1 : 0);
        } else {
          XPutPixel(image, x, y, display.PixelOf(c));
        }
      }
    }
    const Pixmap pixmap = PixmapToDrawInto(*bitmap);
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(bitmap->width),
              static_cast<unsigned>(bitmap->height));
    XFreeGC(dpy, gc);
    image->data = nullptr;  // ours, freed with the vector
    XDestroyImage(image);
    return TRUE;
  }

  CX11Bitmap* Bitmap(BitmapHandle handle) { return X11Bitmap(m_objects.FindBitmap(handle)); }
  void Free(CX11Bitmap* bitmap) { m_objects.FreeBitmap(bitmap); }

 private:
  static bool IsWholeCopy(const CX11Bitmap& to, const CX11Bitmap& from, const CWindowCopy& c) {
    return to.store != nullptr && from.store != nullptr && to.depth == from.depth &&
           c.x == 0 && c.y == 0 && c.srcX == 0 && c.srcY == 0 && c.cx == to.width &&
           c.cy == to.height && to.width == from.width && to.height == from.height;
  }

  DcHandle WindowDc(WindowHandle hwnd) {
    CX11Display& display = CX11Display::Get();
    if (!display.IsOpen()) return nullptr;
    const Window xid = hwnd == nullptr ? display.Root() : XWindowOf(hwnd);
    if (xid == None) return nullptr;
    auto d = std::make_unique<CX11Dc>();
    d->hwnd = hwnd;
    d->drawable = xid;
    return m_objects.AddDc(std::move(d));
  }

  CX11Dc* Dc(DcHandle dc) { return static_cast<CX11Dc*>(m_objects.FindDc(dc)); }

  static int DepthOf(const CX11Dc& d) {
    return d.memory ? X11Bitmap(d.bitmap)->depth : CX11Display::Get().Depth();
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

  static bool IsDashed(const model::CPenRecord& pen) {
    return model::DashPatternOf(pen.style) != nullptr;
  }

  void ApplyPen(CX11Dc& d, GC gc) {
    CX11Display& display = CX11Display::Get();
    const model::CPenRecord& pen = *d.pen;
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


  // The server's own fixed font, loaded the first time text is drawn.
  XFontStruct* Font() {
    if (m_pFont == nullptr && !m_bFontAsked && CX11Display::Get().IsOpen()) {
      m_bFontAsked = true;
      m_pFont = XLoadQueryFont(CX11Display::Get().Dpy(), "fixed");
    }
    return m_pFont;
  }

  XFontStruct* m_pFont = nullptr;
  bool m_bFontAsked = false;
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
