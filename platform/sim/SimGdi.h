// The in-memory desktop's GDI: device contexts, bitmaps and pens with the window model's object
// lifetimes, a record of every drawing call, and the screen's pixels (drawn in SimRaster.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/model/GdiObjects.h"
#include "platform/ports.h"
#include "platform/sim/SimCalls.h"

namespace qv::sim {

class SimDesktop;

enum class SimBitmapOwner { Program, Clipboard, Stock };

// The objects are the window model's records (platform/model/GdiObjects.h), with their pixels.
struct SimBitmap : model::CBitmapRecord {
  bool monochrome = false;  // pixels then hold only black or white
  std::vector<COLORREF> pixels;
  SimBitmapOwner owner = SimBitmapOwner::Program;
};

using SimPen = model::CPenRecord;  // the style and width it draws with

enum class SimDcKind { Screen, Window, Client, Paint, Memory };

struct SimDc : model::CDcRecord {
  SimDcKind kind = SimDcKind::Memory;  // hwnd: the window whose pixels it reaches
  bool emptyClip = false;   // a paint context for a window that needed no repaint
};

// One drawing call with the state in force when it was made.
struct SimDrawCall {
  enum class Kind { MoveTo, LineTo, BitBlt } kind = Kind::MoveTo;
  DcHandle dc = nullptr;
  SimDcKind dcKind = SimDcKind::Memory;
  WindowHandle hwnd = nullptr;
  Point from{};  // LineTo: the current position before the call; BitBlt: destination x, y
  Point to{};    // MoveTo/LineTo: the point given; BitBlt: cx, cy
  int penStyle = PS_SOLID;
  int penWidth = 0;
  COLORREF penColor = 0;
  int bkMode = OPAQUE;
  COLORREF bkColor = 0;
  DcHandle src = nullptr;  // BitBlt only
  Point srcPt{};
  DWORD rop = 0;
};

class SimGdi : public IGdi {
 public:
  SimGdi(SimDesktop& sim, int screenWidth, int screenHeight);

  // IGdi
  DcHandle GetWindowDC(WindowHandle hwnd) override;
  DcHandle GetDC(WindowHandle hwnd) override;
  int ReleaseDC(WindowHandle hwnd, DcHandle dc) override;
  DcHandle BeginPaint(WindowHandle hwnd) override;
  void EndPaint(WindowHandle hwnd, DcHandle dc) override;
  DcHandle CreateCompatibleDC(DcHandle dc) override;
  BOOL DeleteDC(DcHandle dc) override;
  BitmapHandle CreateCompatibleBitmap(DcHandle dc, int cx, int cy) override;
  BOOL DeleteBitmap(BitmapHandle bitmap) override;
  BitmapHandle SelectBitmap(DcHandle dc, BitmapHandle bitmap) override;
  BOOL GetBitmapInfo(BitmapHandle bitmap, BitmapInfo* info) override;
  BOOL AttachBitmap(BitmapHandle bitmap) override;
  BOOL BitBlt(DcHandle dst, int x, int y, int cx, int cy, DcHandle src, int srcX, int srcY,
              DWORD rop) override;
  PenHandle CreatePen(int style, int width, COLORREF color) override;
  BOOL DeletePen(PenHandle pen) override;
  PenHandle SelectPen(DcHandle dc, PenHandle pen) override;
  int SetBkMode(DcHandle dc, int mode) override;
  BOOL MoveTo(DcHandle dc, int x, int y) override;
  BOOL LineTo(DcHandle dc, int x, int y) override;
  BOOL TextOut(DcHandle dc, int x, int y, const std::string& text) override;
  BOOL GetTextExtent(DcHandle dc, const std::string& text, Point* size) override;
  COLORREF SetTextColor(DcHandle dc, COLORREF color) override;
  COLORREF SetBkColor(DcHandle dc, COLORREF color) override;
  BOOL DrawFontText(DcHandle dc, int x, int y, const std::string& utf8, const FontFace& font) override;
  BOOL MeasureFontText(DcHandle dc, const std::string& utf8, const FontFace& font, TextExtent* extent) override;
  BOOL GetBitmapPixels(DcHandle dc, BitmapHandle bitmap, std::vector<COLORREF>* pixels) override;
  BOOL SetBitmapPixels(DcHandle dc, BitmapHandle bitmap, const std::vector<COLORREF>& pixels) override;

  // Text: every character a cell of this size, its background filled when opaque and a few
  // pixels of the text colour in it that depend on the character.
  static constexpr int kCharWidth = 8;
  static constexpr int kCharHeight = 16;
  // Text in a font, the stand-in for a scalable one: every character an advance of 3/5 of the
  // em, an ascent of 4/5 of it, and, but for a blank, a solid box in the text colour from a
  // fifth of the em (a little lower for some characters, so that they differ) down to the
  // baseline, a pixel short of the advance on each side.
  static TextExtent FontExtent(const FontFace& font, std::size_t characters);
  // The texts drawn so far, in order.
  const std::vector<std::string>& Texts() const { return m_texts; }

  // The screen.
  int ScreenWidth() const { return m_cx; }
  int ScreenHeight() const { return m_cy; }
  COLORREF ScreenPixel(int x, int y) const;
  void SetScreenPixel(int x, int y, COLORREF color);
  // Fills the screen and remembers the picture as the wallpaper that the desktop repaints
  // where no window of the program lies.
  void FillScreen(const std::function<COLORREF(int x, int y)>& pattern);
  // A pattern in which neighbouring pixels differ, the default screen content.
  static COLORREF TestPattern(int x, int y);
  void PaintWallpaperOutside(const std::vector<Rect>& covered);

  // Objects, for inspection.
  const SimBitmap* Bitmap(BitmapHandle bitmap) const;
  const SimPen* Pen(PenHandle pen) const;
  const SimDc* Dc(DcHandle dc) const;
  COLORREF BitmapPixel(BitmapHandle bitmap, int x, int y) const;
  BitmapHandle StockBitmap() const { return model::CGdiObjects::HandleOf(&m_stockBitmap); }

  // Live objects of the program: made and not yet given back.
  int LivePens() const;
  int LiveDcs() const { return static_cast<int>(m_objects.DcCount()); }
  int LiveBitmaps() const;  // the program's own; the clipboard's are counted apart
  int ClipboardBitmaps() const;

  const std::vector<SimDrawCall>& DrawCalls() const { return m_draws; }
  void ClearDrawCalls() { m_draws.clear(); }

  // For the clipboard: bitmaps it is given or that another program puts there.
  BitmapHandle NewBitmap(int cx, int cy, bool monochrome, SimBitmapOwner owner, COLORREF fill);
  bool IsProgramBitmap(BitmapHandle bitmap) const;
  void SetOwner(BitmapHandle bitmap, SimBitmapOwner owner);
  void FreeBitmap(BitmapHandle bitmap);  // by its owner; waits while it is selected
  // For the default erase of a window's background.
  void Fill(DcHandle dc, const Rect& rect, COLORREF color);

 private:
  struct Surface;
  DcHandle WindowContext(SimCall call, WindowHandle hwnd, SimDcKind kind);
  SimDc* FindDc(DcHandle dc);
  SimBitmap* FindBitmap(BitmapHandle bitmap);
  SimPen* FindPen(PenHandle pen);
  DcHandle NewDc(SimDcKind kind, WindowHandle hwnd, bool emptyClip = false);
  Surface SurfaceOf(const SimDc& dc);
  void Plot(Surface& s, int x, int y, COLORREF color);
  void RasteriseText(const SimDc& dc, int x, int y, const std::string& text);
  void RasteriseFontText(const SimDc& dc, int x, int y, const std::string& utf8, const FontFace& font);
  void Stamp(Surface& s, int x, int y, int width, COLORREF color);
  void Rasterise(SimDc& dc, Point to);
  void CopyPixels(SimDc& dst, int x, int y, int cx, int cy, SimDc& src, int srcX, int srcY);
  void Record(SimDrawCall::Kind kind, DcHandle h, const SimDc& dc, Point from, Point to);

  SimDesktop& m_sim;
  int m_cx;
  int m_cy;
  std::vector<COLORREF> m_screen;
  std::vector<COLORREF> m_wallpaper;
  SimBitmap m_stockBitmap;  // what a new memory context holds: one black monochrome pixel
  model::CGdiObjects m_objects;
  std::vector<SimDrawCall> m_draws;
  std::vector<std::string> m_texts;
};

}  // namespace qv::sim
