// Device contexts, bitmaps and pens in the program's memory. A window's context draws into its
// surface's canvas and marks what it touched; releasing the context presents it, so a copy into a
// window is on its way to the screen when the call returns. The desktop's context holds a picture
// of the output, taken when the context is made.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/model/GdiObjects.h"
#include "platform/model/ModelGdi.h"
#include "platform/model/PenDash.h"
#include "platform/model/Pixels.h"
#include "platform/posix/NoPicture.h"
#include "platform/wayland/WlCapture.h"
#include "platform/wayland/WlPorts.h"
#include "platform/wayland/WlRaster.h"
#include "platform/wayland/WlWindows.h"

namespace qv::wl {

namespace {

constexpr int kMaxLineWidth = 32767;
// A pixel value, 0x00RRGGBB. White reads the same as a COLORREF, so no conversion is needed.
constexpr std::uint32_t kWhite = 0x00FFFFFF;
// Text: one monospace face at one size, drawn without antialiasing so that every pixel is the
// text's colour or the background's, as the X server's fixed font draws.
constexpr const char* kTextFace = "monospace";
// In pixels, since the text is drawn on a cairo image surface with no scaling set. TextOut and
// GetTextExtent both take it through UseTextFont.
constexpr double kTextSize = 13.0;

// A context is one of three kinds: with memory set it draws on its selected bitmap, with desktop
// set it reads its own picture, and otherwise it draws on the canvas of the window in hwnd.
// ImageOf makes that choice.
struct CWlDc : model::CDcRecord {
  bool desktop = false;
  std::shared_ptr<CImage> picture;  // the desktop's: taken when the context was made
  // The desktop's: where the picture's corner lies (the primary output's corner is 0,0), and
  // whether it holds every output yet (taken on the first copy that reaches past the primary).
  Point origin{};
  // Set as soon as the wider capture is tried, so it also stays true after a failed attempt.
  bool everyOutput = false;
};

// The downcast holds because the records given to m_objects here, the stock bitmap included, are
// CWlBitmap objects. Null stays null.
CWlBitmap* WlBitmap(model::CBitmapRecord* bitmap) { return static_cast<CWlBitmap*>(bitmap); }

constexpr std::uint32_t RgbOf(COLORREF c) { return model::SwapRedAndBlue(c); }
constexpr std::uint32_t ToMono(std::uint32_t rgb) { return model::MonochromeOf(rgb); }

class CWlGdi final : public model::CModelGdi {
 public:
  CWlGdi() : CModelGdi(StockBitmap(), kMaxLineWidth) {}

  DcHandle GetWindowDC(WindowHandle hwnd) override { return WindowDc(hwnd); }
  // Windows without borders: the client area is the whole window.
  DcHandle GetDC(WindowHandle hwnd) override { return WindowDc(hwnd); }

  // The window is taken from the context itself, not from the argument. Memory contexts are
  // refused with 0, as they end through DeleteDC.
  int ReleaseDC(WindowHandle hwnd, DcHandle dc) override {
    (void)hwnd;
    CWlDc* d = Dc(dc);
    if (d == nullptr || d->memory) return 0;
    // Present comes before DestroyDc because the window's handle is read from the context, which
    // is gone afterwards.
    if (CWlSurface* surface = Windows().SurfaceOf(d->hwnd)) surface->Present();
    m_objects.DestroyDc(d);
    return 1;
  }

  DcHandle BeginPaint(WindowHandle hwnd) override {
    // The window is marked as painted before its context is made, so it counts as validated even
    // when WindowDc then returns null.
    Windows().Validate(hwnd);
    return WindowDc(hwnd);
  }
  void EndPaint(WindowHandle hwnd, DcHandle dc) override { ReleaseDC(hwnd, dc); }

  DcHandle CreateCompatibleDC(DcHandle dc) override {
    // The given context is only checked, and nothing is copied from it. Null is accepted and gives
    // the same kind of memory context.
    if (dc != nullptr && Dc(dc) == nullptr) return nullptr;
    auto d = std::make_unique<CWlDc>();
    d->memory = true;
    return m_objects.AddDc(std::move(d));
  }

  BitmapHandle CreateCompatibleBitmap(DcHandle dc, int cx, int cy) override {
    CWlDc* d = Dc(dc);
    if (d == nullptr) return nullptr;
    switch (model::DecideBitmapSize(cx, cy)) {
      case model::BitmapSize::Refused: return nullptr;
      case model::BitmapSize::Stock: return model::CGdiObjects::HandleOf(&StockBitmap());
      case model::BitmapSize::Make: break;
    }
    auto bitmap = std::make_unique<CWlBitmap>();
    bitmap->image = CImage::Create(cx, cy);
    if (bitmap->image == nullptr) return nullptr;  // a picture too large for the memory
    bitmap->width = cx;
    bitmap->height = cy;
    // A memory context makes bitmaps like the one selected into it (monochrome at first).
    bitmap->mono = d->memory && WlBitmap(d->bitmap)->mono;
    return m_objects.AddBitmap(std::move(bitmap));
  }

  // Copies pixels one to one, and SRCCOPY is the one operation it takes. An empty rectangle or a
  // context without a picture counts as success with nothing drawn, while a bad handle or another
  // operation gives FALSE.
  BOOL BitBlt(DcHandle dst, int x, int y, int cx, int cy, DcHandle src, int srcX, int srcY,
              DWORD rop) override {
    CWlDc* to = Dc(dst);
    CWlDc* from = Dc(src);
    if (to == nullptr || from == nullptr || rop != SRCCOPY) return FALSE;
    if (cx <= 0 || cy <= 0) return TRUE;
    // The other outputs are captured when a copy first reaches outside the picture held, so a
    // program that stays on the primary output does not pay for them. This must come before
    // ImageOf, since it replaces the picture that ImageOf points at.
    if (from->desktop && !InsidePicture(*from, Rect{srcX, srcY, srcX + cx, srcY + cy})) {
      TakeEveryOutput(*from);
    }
    CImage* source = ImageOf(*from);
    CImage* target = ImageOf(*to);
    if (source == nullptr || target == nullptr) return TRUE;  // the 1x1 initial bitmap
    // Source coordinates are the desktop's, so the picture's corner is taken off: with the origin
    // at -1280, a srcX of -100 reads column 1180. Other contexts keep an origin of 0,0.
    CopyRect(*source, srcX - from->origin.x, srcY - from->origin.y, *target, x, y, cx, cy);
    // A monochrome source needs no second pass. CopyRect may have left the target sharing the
    // source's pixels, and MakeMono detaches before it writes, so the source keeps its colours.
    if (to->memory && WlBitmap(to->bitmap)->mono && !(from->memory && WlBitmap(from->bitmap)->mono)) {
      MakeMono(*target, Rect{x, y, x + cx, y + cy});
    }
    Touched(*to, Rect{x, y, x + cx, y + cy});
    return TRUE;
  }

  // The position moves on even when nothing is drawn, with a null pen or without a canvas for
  // instance, so a chain of LineTo calls goes on from the right point.
  BOOL LineTo(DcHandle dc, int x, int y) override {
    CWlDc* d = Dc(dc);
    if (d == nullptr) return FALSE;
    const Point from = d->pos;
    const Point to{x, y};
    d->pos = to;
    CImage* target = ImageOf(*d);
    if (d->pen->style == PS_NULL || target == nullptr || d->desktop) return TRUE;
    CLineStyle style;
    style.width = d->pen->width;
    style.rgb = RgbOf(d->pen->color);
    style.dash = model::DashPatternOf(d->pen->style);
    // The gaps of an opaque background take the context's background colour, white.
    style.opaque = d->bkMode == OPAQUE;
    style.gapRgb = kWhite;
    // A monochrome bitmap holds black and white pixels alone, so the pen's colour is reduced
    // before the line is drawn.
    if (d->memory && WlBitmap(d->bitmap)->mono) style.rgb = ToMono(style.rgb);
    DrawLine(*target, from, to, style);
    // The bounds take the pen's width into account, as a wide line covers pixels beyond its two
    // end points.
    Touched(*d, LineBounds(from, to, style.width));
    return TRUE;
  }

  // Cairo draws straight into the picture's own memory, so nothing has to be copied back. Empty
  // text and desktop contexts succeed without drawing.
  BOOL TextOut(DcHandle dc, int x, int y, const std::string& text) override {
    CWlDc* d = Dc(dc);
    if (d == nullptr) return FALSE;
    CImage* target = ImageOf(*d);
    if (target == nullptr || d->desktop || text.empty()) return TRUE;
    // Detach may move the picture to new memory, so it has to come before Row(0) is handed to
    // cairo. The other way round, the text would land in pixels that another picture shares.
    if (!target->Detach()) return FALSE;
    // RGB24 is cairo's 32-bit format with an unused top byte, the same layout as CImage. The
    // surface borrows the memory, so it must be gone before the picture's storage can change.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(target->Row(0)), CAIRO_FORMAT_RGB24, target->Width(),
        target->Height(), target->Stride());
    cairo_t* cr = cairo_create(surface);
    UseTextFont(cr);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // GDI places the text's cell at (x, y): its top, not its baseline.
    const Rect cell{x, y, x + static_cast<int>(std::ceil(extents.x_advance)),
                    y + static_cast<int>(std::ceil(font.ascent + font.descent))};
    const bool mono = d->memory && WlBitmap(d->bitmap)->mono;
    // The background is filled before the glyphs are drawn, or it would cover them. In transparent
    // mode the old pixels stay around the letters.
    if (d->bkMode == OPAQUE) {
      SetSource(cr, mono ? ToMono(RgbOf(d->bkColor)) : RgbOf(d->bkColor));
      cairo_rectangle(cr, cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top);
      cairo_fill(cr);
    }
    SetSource(cr, mono ? ToMono(RgbOf(d->textColor)) : RgbOf(d->textColor));
    // Cairo places text by its baseline, so y moves down by the ascent rounded up: an ascent of
    // 11.2 puts the baseline 12 rows below the cell's top.
    cairo_move_to(cr, x, y + std::ceil(font.ascent));
    cairo_show_text(cr, text.c_str());
    cairo_destroy(cr);
    // Cairo may hold drawing back, so the flush makes sure the pixels are in memory before others
    // read them.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    // Glyphs may reach a little past their advance: the damage takes a margin.
    Touched(*d, Rect{cell.left - 2, cell.top - 2, cell.right + 4, cell.bottom + 2});
    return TRUE;
  }

  // Measures on a 1x1 scratch surface, since cairo needs a context for its font metrics. The font
  // setup and the rounding are those of TextOut, so the size matches the cell it fills. The width
  // goes into x and the height into y.
  BOOL GetTextExtent(DcHandle dc, const std::string& text, Point* size) override {
    if (Dc(dc) == nullptr || size == nullptr) return FALSE;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(surface);
    UseTextFont(cr);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    *size = Point{static_cast<int>(std::ceil(extents.x_advance)),
                  static_cast<int>(std::ceil(font.ascent + font.descent))};
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return TRUE;
  }

  BOOL DrawFontText(DcHandle dc, int x, int y, const std::string& utf8, const FontFace& font) override {
    CWlDc* d = Dc(dc);
    if (d == nullptr) return FALSE;
    CImage* target = ImageOf(*d);
    if (target == nullptr || d->desktop || utf8.empty()) return TRUE;
    if (d->memory && WlBitmap(d->bitmap)->mono) return TRUE;  // no text into a monochrome bitmap
    if (!target->Detach()) return FALSE;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(target->Row(0)), CAIRO_FORMAT_RGB24, target->Width(),
        target->Height(), target->Stride());
    cairo_t* cr = cairo_create(surface);
    UseMarkFont(cr, font);
    cairo_font_extents_t fontExtents;
    cairo_font_extents(cr, &fontExtents);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, utf8.c_str(), &extents);
    SetSource(cr, RgbOf(d->textColor));
    // GDI places the line's top at y; cairo its baseline.
    cairo_move_to(cr, x, y + std::ceil(fontExtents.ascent));
    cairo_show_text(cr, utf8.c_str());
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    // Glyphs may reach past their advance and their cell: the damage takes a margin.
    const int margin = 2 + font.pixels / 4;
    Touched(*d, Rect{x - margin, y - margin, x + static_cast<int>(std::ceil(extents.x_advance)) + margin,
                     y + static_cast<int>(std::ceil(fontExtents.ascent + fontExtents.descent)) + margin});
    return TRUE;
  }

  BOOL MeasureFontText(DcHandle dc, const std::string& utf8, const FontFace& font, TextExtent* extent) override {
    if (Dc(dc) == nullptr || extent == nullptr) return FALSE;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(surface);
    UseMarkFont(cr, font);
    cairo_font_extents_t fontExtents;
    cairo_font_extents(cr, &fontExtents);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, utf8.c_str(), &extents);
    *extent = TextExtent{static_cast<int>(std::ceil(extents.x_advance)), static_cast<int>(std::ceil(fontExtents.ascent)),
                         static_cast<int>(std::ceil(fontExtents.descent))};
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return TRUE;
  }

  // Gives the pixels row by row from the top, Width() to a row without padding. The context is
  // checked but not otherwise used, and the stock bitmap fails because it has no image.
  BOOL GetBitmapPixels(DcHandle dc, BitmapHandle handle, std::vector<COLORREF>* pixels) override {
    CWlBitmap* bitmap = Bitmap(handle);
    if (Dc(dc) == nullptr || bitmap == nullptr || pixels == nullptr || bitmap->image == nullptr) {
      return FALSE;
    }
    const CImage& image = *bitmap->image;
    pixels->resize(static_cast<std::size_t>(image.Width()) * static_cast<std::size_t>(image.Height()));
    COLORREF* out = pixels->data();
    for (int y = 0; y < image.Height(); ++y) {
      const std::uint32_t* row = image.Row(y);
      // The top byte of a pixel may hold anything, so it is masked off before the colour is
      // converted.
      for (int x = 0; x < image.Width(); ++x) *out++ = RgbOf(row[x] & 0x00FFFFFFu);
    }
    return TRUE;
  }

  BOOL SetBitmapPixels(DcHandle dc, BitmapHandle handle, const std::vector<COLORREF>& pixels) override {
    CWlBitmap* bitmap = WlBitmap(m_objects.BitmapToWrite(handle, pixels.size()));
    if (Dc(dc) == nullptr || bitmap == nullptr || bitmap->image == nullptr) return FALSE;
    // Pictures that shared these pixels keep theirs.
    CImage& image = *bitmap->image;
    if (!image.Detach()) return FALSE;
    const COLORREF* in = pixels.data();
    for (int y = 0; y < image.Height(); ++y) {
      std::uint32_t* row = image.Row(y);
      for (int x = 0; x < image.Width(); ++x) {
        const std::uint32_t rgb = RgbOf(*in++);
        row[x] = bitmap->mono ? ToMono(rgb) : rgb;
      }
    }
    return TRUE;
  }

  CWlBitmap* Bitmap(BitmapHandle handle) { return WlBitmap(m_objects.FindBitmap(handle)); }
  void Free(CWlBitmap* bitmap) { m_objects.FreeBitmap(bitmap); }

 private:
  // The bitmap a memory context starts with: 1x1, monochrome and without an image. Code that draws
  // must therefore expect a null from ImageOf, and a bitmap made from such a context comes out
  // monochrome.
  static CWlBitmap& StockBitmap() {
    static CWlBitmap s_stock = [] {
      CWlBitmap b;
      b.width = b.height = 1;
      b.mono = true;
      b.life = model::CGdiLifetime(/*stock=*/true);
      return b;
    }();
    return s_stock;
  }

  // AddDc is given CWlDc objects alone, so the cast holds. An unknown handle is tested for by the
  // callers as null.
  CWlDc* Dc(DcHandle dc) { return static_cast<CWlDc*>(m_objects.FindDc(dc)); }

  // Shared by drawing and measuring, so that both see the same glyph sizes. Antialiasing is turned
  // off twice, for the glyphs through the font options and for filled shapes on the context.
  static void UseTextFont(cairo_t* cr) {
    cairo_select_font_face(cr, kTextFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kTextSize);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  }

  // The text of marks: grey smoothing and outlines unhinted, as an SVG renderer draws it.
  static void UseMarkFont(cairo_t* cr, const FontFace& font) {
    cairo_select_font_face(cr, font.family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font.pixels);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  }

  // Cairo wants channels from 0 to 1, hence the division by 255.
  static void SetSource(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFFu) / 255.0, ((rgb >> 8) & 0xFFu) / 255.0,
                         (rgb & 0xFFu) / 255.0);
  }

  DcHandle WindowDc(WindowHandle hwnd) {
    CWlWindows& windows = Windows();
    if (!CWlConnection::Get().IsOpen()) return nullptr;
    auto d = std::make_unique<CWlDc>();
    if (hwnd == nullptr || hwnd == windows.Desktop()) {
      d->desktop = true;
      std::string why;
      d->picture = CaptureDesktop(CWlConnection::Get(), &why);
      if (d->picture == nullptr) {
        // Without its picture the overlay would stay an invisible process: say why and end.
        posix::SayNoPicture(why);
        windows.ExitProcess(1);
        return nullptr;
      }
    } else {
      const model::WindowRecord* w = windows.Record(hwnd);
      if (w == nullptr || w->destroyed) return nullptr;
    }
    d->hwnd = hwnd;
    return m_objects.AddDc(std::move(d));
  }

  // The right and bottom edges are exclusive: in a picture 1920 wide at origin 0, a right edge of
  // 1920 is inside and 1921 is not. Without a picture it answers true, so no wider capture is
  // tried.
  static bool InsidePicture(const CWlDc& d, const Rect& r) {
    if (d.picture == nullptr) return true;
    return r.left >= d.origin.x && r.top >= d.origin.y &&
           r.right <= d.origin.x + d.picture->Width() && r.bottom <= d.origin.y + d.picture->Height();
  }

  // The desktop's picture made one of every output, each copied where it lies; the primary
  // output's is the one already taken. An output whose copy fails stays black.
  static void TakeEveryOutput(CWlDc& d) {
    if (d.everyOutput || d.picture == nullptr) return;
    // Set before the attempt, so that a failure is not tried again on each later copy.
    d.everyOutput = true;
    CWlConnection& connection = CWlConnection::Get();
    const std::vector<const COutputInfo*> outputs = connection.Outputs();
    if (outputs.size() < 2) return;
    Rect all{};
    for (const COutputInfo* output : outputs) all = UnionRect(all, connection.PixelRect(*output));
    std::shared_ptr<CImage> whole = CImage::Create(all.right - all.left, all.bottom - all.top);
    // Without memory for the whole, the context keeps the picture and origin it had.
    if (whole == nullptr) return;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const Rect r = connection.PixelRect(*outputs[i]);
      // Index 0 stands for the picture already taken, which relies on Outputs() listing the
      // primary output first.
      std::shared_ptr<CImage> part = i == 0 ? d.picture : CaptureByScreencopy(connection, *outputs[i]);
      if (part == nullptr) continue;
      // Places are counted from the union's corner. If it runs from x = -1280 to 1920, the whole
      // is 3200 wide and an output at 0 is copied to column 1280.
      CopyRect(*part, 0, 0, *whole, r.left - all.left, r.top - all.top, r.right - r.left,
               r.bottom - r.top);
    }
    d.picture = std::move(whole);
    // The picture and its origin must change together, since BitBlt and InsidePicture use one to
    // read the other.
    d.origin = Point{all.left, all.top};
  }

  // The pointer is borrowed and may go stale when the bitmap, picture or canvas is replaced, so
  // callers fetch it for one operation. Null means there is nothing to draw on.
  CImage* ImageOf(const CWlDc& d) {
    if (d.memory) return WlBitmap(d.bitmap)->image.get();
    if (d.desktop) return d.picture.get();
    CWlSurface* surface = Windows().SurfaceOf(d.hwnd);
    return surface != nullptr ? surface->Canvas() : nullptr;
  }

  void Touched(const CWlDc& d, const Rect& rect) {
    // Bitmaps and the desktop's picture are not on the screen, so there is no damage to note for
    // them.
    if (d.memory || d.desktop) return;
    if (CWlSurface* surface = Windows().SurfaceOf(d.hwnd)) surface->Damage(rect);
  }

  // Works in place. The rectangle arrives unclipped from BitBlt and is cut to the image here, or
  // the loop would write outside its rows.
  static void MakeMono(CImage& image, Rect r) {
    if (!image.Detach()) return;
    r.left = std::max(0, r.left);
    r.top = std::max(0, r.top);
    r.right = std::min(image.Width(), r.right);
    r.bottom = std::min(image.Height(), r.bottom);
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) image.Row(y)[x] = ToMono(image.Row(y)[x]);
    }
  }

};

CWlGdi& Gdi() {
  static CWlGdi s_gdi;
  return s_gdi;
}

}  // namespace

IGdi& WlGdi() { return Gdi(); }

// Lets the other Wayland ports reach the bitmap record behind a handle.
CWlBitmap* BitmapOf(BitmapHandle handle) { return Gdi().Bitmap(handle); }

void FreeBitmap(CWlBitmap* bitmap) { Gdi().Free(bitmap); }

}  // namespace qv::wl
