// Device contexts, bitmaps and pens in the program's memory. A window's context draws into its
// surface's canvas and marks what it touched; releasing the context presents it, so a copy into a
// window is on its way to the screen when the call returns. The desktop's context holds a picture
// of the output, taken when the context is made.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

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

struct CWlPen {
  int style = PS_SOLID;
  int width = 0;
  COLORREF color = 0;
  model::CGdiLifetime life;
};

struct CWlDc {
  bool memory = false;
  WindowHandle hwnd = nullptr;
  bool desktop = false;
  std::shared_ptr<CImage> picture;  // the desktop's: taken when the context was made
  CWlBitmap* bitmap = nullptr;      // memory contexts: the selected bitmap
  CWlPen* pen = nullptr;
  int bkMode = OPAQUE;
  Point pos{};
};

// What a new context holds before anything is selected: the black pen and, in a memory
// context, a one-pixel monochrome bitmap.
CWlPen g_stockPen{PS_SOLID, 0, 0, model::CGdiLifetime(/*stock=*/true)};
CWlBitmap g_stockBitmap{nullptr, 1, 1, true, false, model::CGdiLifetime(/*stock=*/true)};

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
  DcHandle GetWindowDC(WindowHandle hwnd) override { return WindowDc(hwnd); }
  // Windows without borders: the client area is the whole window.
  DcHandle GetDC(WindowHandle hwnd) override { return WindowDc(hwnd); }

  int ReleaseDC(WindowHandle hwnd, DcHandle dc) override {
    (void)hwnd;
    CWlDc* d = Dc(dc);
    if (d == nullptr || d->memory) return 0;
    if (CWlSurface* surface = Windows().SurfaceOf(d->hwnd)) surface->Present();
    Destroy(d);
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
    d->bitmap = &g_stockBitmap;
    d->pen = &g_stockPen;
    return Keep(std::move(d));
  }

  BOOL DeleteDC(DcHandle dc) override {
    CWlDc* d = Dc(dc);
    if (d == nullptr || !d->memory) return FALSE;
    Destroy(d);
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
    bitmap->mono = d->memory && d->bitmap->mono;
    CWlBitmap* raw = bitmap.release();
    m_bitmaps.insert(raw);
    return reinterpret_cast<BitmapHandle>(raw);
  }

  BOOL DeleteBitmap(BitmapHandle handle) override {
    CWlBitmap* bitmap = Bitmap(handle);
    if (bitmap == nullptr) return FALSE;
    if (bitmap->life.IsDeletePending()) return FALSE;
    Free(bitmap);
    return TRUE;
  }

  BitmapHandle SelectBitmap(DcHandle dc, BitmapHandle handle) override {
    CWlDc* d = Dc(dc);
    CWlBitmap* bitmap = Bitmap(handle);
    if (d == nullptr || !d->memory || bitmap == nullptr || !bitmap->life.IsUsable()) return nullptr;
    if (bitmap->selected && bitmap != d->bitmap) return nullptr;  // one context at a time
    CWlBitmap* previous = d->bitmap;
    if (previous == bitmap) return reinterpret_cast<BitmapHandle>(previous);
    d->bitmap = bitmap;
    if (bitmap != &g_stockBitmap) {
      bitmap->selected = true;
      bitmap->life.OnSelect();
    }
    Deselect(previous);
    return reinterpret_cast<BitmapHandle>(previous);
  }

  BOOL GetBitmapInfo(BitmapHandle handle, BitmapInfo* info) override {
    CWlBitmap* bitmap = Bitmap(handle);
    if (bitmap == nullptr || info == nullptr) return FALSE;
    *info = BitmapInfo{bitmap->width, bitmap->height};
    return TRUE;
  }

  BOOL AttachBitmap(BitmapHandle handle) override { return Bitmap(handle) != nullptr; }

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
    if (to->memory && to->bitmap->mono && !(from->memory && from->bitmap->mono)) {
      MakeMono(*target, Rect{x, y, x + cx, y + cy});
    }
    Touched(*to, Rect{x, y, x + cx, y + cy});
    return TRUE;
  }

  PenHandle CreatePen(int style, int width, COLORREF color) override {
    if (!model::IsKnownPenStyle(style)) return nullptr;
    auto pen = std::make_unique<CWlPen>();
    pen->width = std::min(width == 0 ? 0 : model::DrawnPenWidth(width), kMaxLineWidth);
    pen->style = model::DrawnPenStyle(style, width);
    pen->color = color & 0x00FFFFFFu;
    CWlPen* raw = pen.release();
    m_pens.insert(raw);
    return reinterpret_cast<PenHandle>(raw);
  }

  BOOL DeletePen(PenHandle handle) override {
    auto* pen = reinterpret_cast<CWlPen*>(handle);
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
    CWlDc* d = Dc(dc);
    auto* pen = reinterpret_cast<CWlPen*>(handle);
    if (d == nullptr || (pen != &g_stockPen && m_pens.count(pen) == 0)) return nullptr;
    if (!pen->life.IsUsable()) return nullptr;
    CWlPen* previous = d->pen;
    pen->life.OnSelect();
    d->pen = pen;
    DeselectPen(previous);
    return reinterpret_cast<PenHandle>(previous);
  }

  int SetBkMode(DcHandle dc, int mode) override {
    CWlDc* d = Dc(dc);
    if (d == nullptr || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
    const int previous = d->bkMode;
    d->bkMode = mode;
    return previous;
  }

  BOOL MoveTo(DcHandle dc, int x, int y) override {
    CWlDc* d = Dc(dc);
    if (d == nullptr) return FALSE;
    d->pos = Point{x, y};
    return TRUE;
  }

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
    if (d->memory && d->bitmap->mono) style.rgb = ToMono(style.rgb);
    DrawLine(*target, from, to, style);
    Touched(*d, LineBounds(from, to, style.width));
    return TRUE;
  }

  CWlBitmap* Bitmap(BitmapHandle handle) {
    auto* bitmap = reinterpret_cast<CWlBitmap*>(handle);
    if (bitmap == &g_stockBitmap) return bitmap;
    return m_bitmaps.count(bitmap) != 0 ? bitmap : nullptr;
  }

  void Free(CWlBitmap* bitmap) {
    if (bitmap == nullptr || bitmap == &g_stockBitmap || m_bitmaps.count(bitmap) == 0) return;
    if (bitmap->life.OnDelete() != model::CGdiLifetime::Delete::Now) return;
    Release(bitmap);
  }

 private:
  void Release(CWlBitmap* bitmap) {
    m_bitmaps.erase(bitmap);
    delete bitmap;
  }

  void Deselect(CWlBitmap* bitmap) {
    if (bitmap == &g_stockBitmap) return;
    bitmap->selected = false;
    if (bitmap->life.OnDeselect()) Release(bitmap);
  }

  void DeselectPen(CWlPen* pen) {
    if (pen->life.OnDeselect()) {
      m_pens.erase(pen);
      delete pen;
    }
  }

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
    d->pen = &g_stockPen;
    return Keep(std::move(d));
  }

  CImage* ImageOf(const CWlDc& d) {
    if (d.memory) return d.bitmap->image.get();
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

  DcHandle Keep(std::unique_ptr<CWlDc> d) {
    CWlDc* raw = d.release();
    m_dcs.insert(raw);
    return reinterpret_cast<DcHandle>(raw);
  }

  CWlDc* Dc(DcHandle dc) {
    auto* d = reinterpret_cast<CWlDc*>(dc);
    return m_dcs.count(d) != 0 ? d : nullptr;
  }

  void Destroy(CWlDc* d) {
    m_dcs.erase(d);
    CWlBitmap* bitmap = d->memory ? d->bitmap : nullptr;
    CWlPen* pen = d->pen;
    delete d;
    if (bitmap != nullptr) Deselect(bitmap);
    DeselectPen(pen);
  }

  std::set<CWlDc*> m_dcs;
  std::set<CWlBitmap*> m_bitmaps;
  std::set<CWlPen*> m_pens;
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
