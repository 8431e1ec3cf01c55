// Device contexts, bitmaps and pens on USER32 and GDI32.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Utf8.h"
#include "platform/model/Pixels.h"
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Ports.h"

namespace qv::win32 {
namespace {

// The font of a text, made and selected for one call and given back as the call ends. The
// generic families of an SVG (sans-serif, serif, monospace) name no face: GDI's font mapper
// picks the system's face of that family. Smoothed in grey, as an SVG renderer smooths.
class CSelectedFont {
 public:
  CSelectedFont(HDC dc, const FontFace& font) : m_dc(dc) {
    LOGFONTW lf{};
    lf.lfHeight = -std::max(font.pixels, 1);  // the em, not the cell
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    lf.lfQuality = ANTIALIASED_QUALITY;
    const std::string family = font.family != nullptr ? font.family : "";
    BYTE pitch = VARIABLE_PITCH | FF_SWISS;
    std::u16string face = Utf16FromUtf8(family);
    if (family == "sans-serif") {
      face.clear();
    } else if (family == "serif") {
      face.clear();
      pitch = VARIABLE_PITCH | FF_ROMAN;
    } else if (family == "monospace") {
      face.clear();
      pitch = FIXED_PITCH | FF_MODERN;
    }
    lf.lfPitchAndFamily = pitch;
    face.resize(std::min<std::size_t>(face.size(), LF_FACESIZE - 1));
    std::copy(face.begin(), face.end(), reinterpret_cast<char16_t*>(lf.lfFaceName));
    m_font = ::CreateFontIndirectW(&lf);
    if (m_font != nullptr) m_old = ::SelectObject(dc, m_font);
  }
  ~CSelectedFont() {
    if (m_old != nullptr) ::SelectObject(m_dc, m_old);
    if (m_font != nullptr) ::DeleteObject(m_font);
  }
  CSelectedFont(const CSelectedFont&) = delete;
  CSelectedFont& operator=(const CSelectedFont&) = delete;
  bool ok() const { return m_font != nullptr && m_old != nullptr && m_old != HGDI_ERROR; }

 private:
  HDC m_dc;
  HFONT m_font = nullptr;
  HGDIOBJ m_old = nullptr;
};

class CWin32Gdi final : public IGdi {
 public:
  DcHandle GetWindowDC(WindowHandle hwnd) override { return FromHdc(::GetWindowDC(ToHwnd(hwnd))); }
  DcHandle GetDC(WindowHandle hwnd) override { return FromHdc(::GetDC(ToHwnd(hwnd))); }
  int ReleaseDC(WindowHandle hwnd, DcHandle dc) override {
    return ::ReleaseDC(ToHwnd(hwnd), ToHdc(dc));
  }

  DcHandle BeginPaint(WindowHandle hwnd) override {
    // EndPaint needs the PAINTSTRUCT that BeginPaint filled.
    m_paints.push_back(CPaint{hwnd, PAINTSTRUCT{}});
    return FromHdc(::BeginPaint(ToHwnd(hwnd), &m_paints.back().ps));
  }
  void EndPaint(WindowHandle hwnd, DcHandle dc) override {
    (void)dc;
    // Searches from the newest entry, so nested paints of one window end innermost first. A window
    // without an entry is left alone.
    for (auto it = m_paints.rbegin(); it != m_paints.rend(); ++it) {
      if (it->hwnd != hwnd) continue;
      // The struct starts zeroed, so a null hdc means BeginPaint gave no DC: there is nothing to
      // end, but the entry still goes.
      if (it->ps.hdc != nullptr) ::EndPaint(ToHwnd(hwnd), &it->ps);
      // A reverse iterator's base() is one past its element, so the step to next comes first. With
      // three entries and it on the last, it.base() is end() while next(it).base() is index 2, the
      // entry meant. The erase invalidates the iterators, hence the return right after.
      m_paints.erase(std::next(it).base());
      return;
    }
  }

  DcHandle CreateCompatibleDC(DcHandle dc) override {
    return FromHdc(::CreateCompatibleDC(ToHdc(dc)));
  }
  BOOL DeleteDC(DcHandle dc) override { return ::DeleteDC(ToHdc(dc)); }

  // The DC decides the colour format: a memory DC that still has its default bitmap selected gives
  // a monochrome one.
  BitmapHandle CreateCompatibleBitmap(DcHandle dc, int cx, int cy) override {
    return FromHbitmap(::CreateCompatibleBitmap(ToHdc(dc), cx, cy));
  }
  BOOL DeleteBitmap(BitmapHandle bitmap) override { return ::DeleteObject(ToHbitmap(bitmap)); }
  BitmapHandle SelectBitmap(DcHandle dc, BitmapHandle bitmap) override {
    return FromHbitmap(::SelectObject(ToHdc(dc), ToHbitmap(bitmap)));
  }
  // Leaves info untouched when the handle is not a bitmap.
  BOOL GetBitmapInfo(BitmapHandle bitmap, BitmapInfo* info) override {
    BITMAP bm{};
    if (::GetObjectA(ToHbitmap(bitmap), sizeof bm, &bm) == 0) return FALSE;
    *info = BitmapInfo{bm.bmWidth, bm.bmHeight};
    return TRUE;
  }
  // Takes nothing over; it only checks that the handle is a live GDI bitmap.
  BOOL AttachBitmap(BitmapHandle bitmap) override {
    return bitmap != nullptr && ::GetObjectType(ToHbitmap(bitmap)) == OBJ_BITMAP;
  }
  BOOL BitBlt(DcHandle dst, int x, int y, int cx, int cy, DcHandle src, int srcX, int srcY,
              DWORD rop) override {
    return ::BitBlt(ToHdc(dst), x, y, cx, cy, ToHdc(src), srcX, srcY, rop);
  }

  PenHandle CreatePen(int style, int width, COLORREF color) override {
    return FromHpen(::CreatePen(style, width, color));
  }
  BOOL DeletePen(PenHandle pen) override { return ::DeleteObject(ToHpen(pen)); }
  PenHandle SelectPen(DcHandle dc, PenHandle pen) override {
    return FromHpen(::SelectObject(ToHdc(dc), ToHpen(pen)));
  }
  int SetBkMode(DcHandle dc, int mode) override { return ::SetBkMode(ToHdc(dc), mode); }
  BOOL MoveTo(DcHandle dc, int x, int y) override { return ::MoveToEx(ToHdc(dc), x, y, nullptr); }
  BOOL LineTo(DcHandle dc, int x, int y) override { return ::LineTo(ToHdc(dc), x, y); }

  BOOL TextOut(DcHandle dc, int x, int y, const std::string& text) override {
    return ::TextOutA(ToHdc(dc), x, y, text.data(), static_cast<int>(text.size()));
  }
  BOOL GetTextExtent(DcHandle dc, const std::string& text, Point* size) override {
    SIZE s{};
    if (!::GetTextExtentPoint32A(ToHdc(dc), text.data(), static_cast<int>(text.size()), &s)) {
      return FALSE;
    }
    *size = Point{s.cx, s.cy};
    return TRUE;
  }
  BOOL DrawFontText(DcHandle dc, int x, int y, const std::string& utf8, const FontFace& font) override {
    CSelectedFont selected(ToHdc(dc), font);
    if (!selected.ok()) return FALSE;
    const std::u16string text = Utf16FromUtf8(utf8);
    return ::TextOutW(ToHdc(dc), x, y, reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()));
  }
  BOOL MeasureFontText(DcHandle dc, const std::string& utf8, const FontFace& font, TextExtent* extent) override {
    if (extent == nullptr) return FALSE;
    CSelectedFont selected(ToHdc(dc), font);
    if (!selected.ok()) return FALSE;
    const std::u16string text = Utf16FromUtf8(utf8);
    SIZE size{};
    TEXTMETRICW metrics{};
    if (!::GetTextExtentPoint32W(ToHdc(dc), reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()),
                                 &size) ||
        !::GetTextMetricsW(ToHdc(dc), &metrics)) {
      return FALSE;
    }
    *extent = TextExtent{size.cx, metrics.tmAscent, metrics.tmDescent};
    return TRUE;
  }
  COLORREF SetTextColor(DcHandle dc, COLORREF color) override {
    return ::SetTextColor(ToHdc(dc), color);
  }
  COLORREF SetBkColor(DcHandle dc, COLORREF color) override {
    return ::SetBkColor(ToHdc(dc), color);
  }
  BOOL GetBitmapPixels(DcHandle dc, BitmapHandle bitmap, std::vector<COLORREF>* pixels) override {
    BITMAP bm{};
    if (::GetObjectA(ToHbitmap(bitmap), sizeof bm, &bm) == 0) return FALSE;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = bm.bmWidth;
    info.bmiHeader.biHeight = -bm.bmHeight;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> bgrx(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight);
    if (::GetDIBits(ToHdc(dc), ToHbitmap(bitmap), 0, static_cast<UINT>(bm.bmHeight), bgrx.data(),
                    &info, DIB_RGB_COLORS) != bm.bmHeight) {
      return FALSE;
    }
    // 0x00RRGGBB in memory order to the core's 0x00BBGGRR.
    pixels->resize(bgrx.size());
    for (std::size_t i = 0; i < bgrx.size(); ++i) {
      const std::uint32_t v = bgrx[i];
      (*pixels)[i] = model::SwapRedAndBlue(v);
    }
    return TRUE;
  }
  BOOL SetBitmapPixels(DcHandle dc, BitmapHandle bitmap, const std::vector<COLORREF>& pixels) override {
    BITMAP bm{};
    if (::GetObjectA(ToHbitmap(bitmap), sizeof bm, &bm) == 0) return FALSE;
    if (pixels.size() != static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight) return FALSE;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = bm.bmWidth;
    info.bmiHeader.biHeight = -bm.bmHeight;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // The core's 0x00BBGGRR to 0x00RRGGBB in memory order.
    std::vector<std::uint32_t> bgrx(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const std::uint32_t v = pixels[i];
      bgrx[i] = model::SwapRedAndBlue(v);
    }
    return ::SetDIBits(ToHdc(dc), ToHbitmap(bitmap), 0, static_cast<UINT>(bm.bmHeight), bgrx.data(),
                       &info, DIB_RGB_COLORS) == bm.bmHeight;
  }

 private:
  struct CPaint {
    WindowHandle hwnd;
    PAINTSTRUCT ps;
  };
  // Paints begun and not yet ended, oldest first.
  std::vector<CPaint> m_paints;
};

}  // namespace

IGdi& Win32Gdi() {
  static CWin32Gdi s_gdi;
  return s_gdi;
}

}  // namespace qv::win32
