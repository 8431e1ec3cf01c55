// The known desktop of the X11 tests: the root in one colour and coloured windows over it, each
// filled by the server from its background colour. Expected() gives every pixel of the screen.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

namespace qv::x11test {

struct CPatternWindow {
  int x, y, w, h;
  std::uint32_t rgb;         // 0xRRGGBB
  std::uint32_t recolorRgb;  // after Recolor
};

class CPattern {
 public:
  explicit CPattern(Display* dpy);
  ~CPattern();
  CPattern(const CPattern&) = delete;
  CPattern& operator=(const CPattern&) = delete;

  // Maps the windows and waits until the server has painted them.
  void Show();
  // Paints every window and the root in their second colours.
  void Recolor();
  // The screen as shown before Recolor, 0xRRGGBB per pixel, rows top to bottom.
  std::vector<std::uint32_t> Expected() const;
  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  static constexpr std::uint32_t kRootRgb = 0x204060;
  static constexpr std::uint32_t kRootRecolorRgb = 0x808080;

 private:
  unsigned long Pixel(std::uint32_t rgb) const;
  Display* m_pDisplay;
  int m_nWidth;
  int m_nHeight;
  std::vector<CPatternWindow> m_rects;
  std::vector<Window> m_windows;
};

}  // namespace qv::x11test
