// Device contexts, bitmaps and pens in the program's memory. A window's context draws into its
// surface's canvas and marks what it touched; releasing the context presents it, so a copy into a
// window is on its way to the screen when the call returns. The desktop's context holds a picture
// of the output, taken when the context is made.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/model/GdiObjects.h"
#include "platform/model/PenDash.h"
#include "platform/wayland/WlCapture.h"
#include "platform/wayland/WlPorts.h"
#include "platform/wayland/WlRaster.h"
#include "platform/wayland/WlWindows.h"

namespace qv::wl {

namespace {

constexpr int kMaxBitmapSide = 32767;
constexpr int kMaxLineWidth = 32767;
constexpr std::uint32_t kWhite = 0x00FFFFFF;

struct CWlDc : model::CDcRecord {
  bool desktop = false;
  std::shared_ptr<CImage> picture;  // the desktop's: taken when the context was made
};

CWlBitmap* WlBitmap(model::CBitmapRecord* bitmap) { return static_cast<CWlBitmap*>(bitmap); }

std::uint32_t RgbOf(COLORREF c) {
  return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

// A colour on a monochrome bitmap: the nearer of black and white.
std::uint32_t ToMono(std::uint32_t rgb) {
  const unsigned sum = ((rgb >> 16) & 0xFFu) + ((rgb >> 8) & 0xFFu) + (rgb & 0xFFu);
  return sum >= 3u * 128u ? kWhite : 0u;
}

class CWlGdi final : public IGdi {
 public:
  CWlGdi() : m_objects(StockBitmap()) {}

  DcHandle GetWindowDC(WindowHandle hwnd) override { return WindowDc(hwnd); }
  // Windows without borders: the client area is the whole window.
  DcHandle GetDC(WindowHandle hwnd) override { return WindowDc(hwnd); }

  int ReleaseDC(WindowHandle hwnd, DcHandle dc) override {
    (void)hwnd;
    CWlDc* d = Dc(dc);
    if (d == nullptr || d->memory) return 0;
    if (CWlSurface* surface = Windows().SurfaceOf(d->hwnd)) surface->Present();
    m_objects.DestroyDc(d);
    return 1;
  }

  DcHandle BeginPaint(WindowHandle hwnd) override {
    Windows().Validate(hwnd);
    return WindowDc(hwnd);
  }
  void EndPaint(WindowHandle hwnd, DcHandle dc) override { ReleaseDC(hwnd, dc); }

  DcHandle CreateCompatibleDC(DcHandle dc) override {
    if (dc != nullptr && Dc(dc) == nullptr) return nullptr;
    auto d = std::make_unique<CWlDc>();
    d->memory = true;
    return m_objects.AddDc(std::move(d));
  }

  BOOL DeleteDC(DcHandle dc) override {
    CWlDc* d = Dc(dc);
    if (d == nullptr || !d->memory) return FALSE;
    m_objects.DestroyDc(d);
    return TRUE;
  }

  BitmapHandle CreateCompatibleBitmap(DcHandle dc, int cx, int cy) override {
    CWlDc* d = Dc(dc);
    if (d == nullptr) return nullptr;
    if (cx <= 0 || cy <= 0 || cx > kMaxBitmapSide || cy > kMaxBitmapSide) return nullptr;
    auto bitmap = std::make_unique<CWlBitmap>();
    bitmap->image = CImage::Create(cx, cy);
    if (bitmap->image == nullptr) return nullptr;  // a picture too large for the memory
    bitmap->width = cx;
    bitmap->height = cy;
    // A memory context makes bitmaps like the one selected into it (monochrome at first).
    bitmap->mono = d->memory && WlBitmap(d->bitmap)->mono;
    return m_objects.AddBitmap(std::move(bitmap));
  }

  BOOL DeleteBitmap(BitmapHandle handle) override { return m_objects.DeleteBitmap(handle); }

  BitmapHandle SelectBitmap(DcHandle dc, BitmapHandle handle) override {
    return m_objects.SelectBitmap(dc, handle);
  }

  BOOL GetBitmapInfo(BitmapHandle handle, BitmapInfo* info) override {
    model::CBitmapRecord* bitmap = m_objects.FindBitmap(handle);
    if (bitmap == nullptr || info == nullptr) return FALSE;
    *info = BitmapInfo{bitmap->width, bitmap->height};
    return TRUE;
  }

  BOOL AttachBitmap(BitmapHandle handle) override { return m_objects.FindBitmap(handle) != nullptr; }

  BOOL BitBlt(DcHandle dst, int x, int y, int cx, int cy, DcHandle src, int srcX, int srcY,
              DWORD rop) override {
    CWlDc* to = Dc(dst);
    CWlDc* from = Dc(src);
    if (to == nullptr || from == nullptr || rop != SRCCOPY) return FALSE;
    if (cx <= 0 || cy <= 0) return TRUE;
    CImage* source = ImageOf(*from);
    CImage* target = ImageOf(*to);
    if (source == nullptr || target == nullptr) return TRUE;  // the 1x1 initial bitmap
    CopyRect(*source, srcX, srcY, *target, x, y, cx, cy);
    if (to->memory && WlBitmap(to->bitmap)->mono && !(from->memory && WlBitmap(from->bitmap)->mono)) {
      MakeMono(*target, Rect{x, y, x + cx, y + cy});
    }
    Touched(*to, Rect{x, y, x + cx, y + cy});
    return TRUE;
  }

  PenHandle CreatePen(int style, int width, COLORREF color) override {
    return m_objects.CreatePen(style, width, color, kMaxLineWidth);
  }
  BOOL DeletePen(PenHandle pen) override { return m_objects.DeletePen(pen); }
  PenHandle SelectPen(DcHandle dc, PenHandle pen) override { return m_objects.SelectPen(dc, pen); }
  int SetBkMode(DcHandle dc, int mode) override { return m_objects.SetBkMode(dc, mode); }
  BOOL MoveTo(DcHandle dc, int x, int y) override { return m_objects.MoveTo(dc, x, y); }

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
    if (d->memory && WlBitmap(d->bitmap)->mono) style.rgb = ToMono(style.rgb);
    DrawLine(*target, from, to, style);
    Touched(*d, LineBounds(from, to, style.width));
    return TRUE;
  }

  CWlBitmap* Bitmap(BitmapHandle handle) { return WlBitmap(m_objects.FindBitmap(handle)); }
  void Free(CWlBitmap* bitmap) { m_objects.FreeBitmap(bitmap); }

 private:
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

  CWlDc* Dc(DcHandle dc) { return static_cast<CWlDc*>(m_objects.FindDc(dc)); }

  DcHandle WindowDc(WindowHandle hwnd) {
    CWlWindows& windows = Windows();
    if (!CWlConnection::Get().IsOpen()) return nullptr;
    auto d = std::make_unique<CWlDc>();
    if (hwnd == nullptr || hwnd == windows.Desktop()) {
      d->desktop = true;
      d->picture = CaptureDesktop(CWlConnection::Get());
      if (d->picture == nullptr) {
        std::fprintf(stderr, "quorvane: no picture of the desktop (no screen copy, no portal)\n");
        return nullptr;
      }
    } else {
      const model::WindowRecord* w = windows.Record(hwnd);
      if (w == nullptr || w->destroyed) return nullptr;
    }
    d->hwnd = hwnd;
    return m_objects.AddDc(std::move(d));
  }

  CImage* ImageOf(const CWlDc& d) {
    if (d.memory) return WlBitmap(d.bitmap)->image.get();
    if (d.desktop) return d.picture.get();
    CWlSurface* surface = Windows().SurfaceOf(d.hwnd);
    return surface != nullptr ? surface->Canvas() : nullptr;
  }

  void Touched(const CWlDc& d, const Rect& rect) {
    if (d.memory || d.desktop) return;
    if (CWlSurface* surface = Windows().SurfaceOf(d.hwnd)) surface->Damage(rect);
  }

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

  model::CGdiObjects m_objects;
};

CWlGdi& Gdi() {
  static CWlGdi s_gdi;
  return s_gdi;
}

}  // namespace

IGdi& WlGdi() { return Gdi(); }

CWlBitmap* BitmapOf(BitmapHandle handle) { return Gdi().Bitmap(handle); }

void FreeBitmap(CWlBitmap* bitmap) { Gdi().Free(bitmap); }

}  // namespace qv::wl
