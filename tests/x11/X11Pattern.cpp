/*
 * Paints a known picture on an X screen, overlapping windows on a plain root, and computes the
 * same picture in memory as rows of pixels. The constructor derives the rectangles from the screen
 * size, and the other steps read that one list. Show must run once, before Recolor, which matches
 * windows to rectangles by index. Expected gives the colours of Show, not those of Recolor. The
 * display must stay open until the destructor has run.
 */
#include "tests/x11/X11Pattern.h"

#include <X11/Xutil.h>

namespace qv::x11test {

CPattern::CPattern(Display* dpy)
    : m_pDisplay(dpy),
      m_nWidth(DisplayWidth(dpy, DefaultScreen(dpy))),
      m_nHeight(DisplayHeight(dpy, DefaultScreen(dpy))) {
  // Proportional to the screen, overlapping, in distinct colours.
  const int w = m_nWidth;
  const int h = m_nHeight;
  // On a 1920x1080 screen the first is 640x360 at (120, 90) and the second starts at (480, 270),
  // inside it.
  m_rects = {
      {w / 16, h / 12, w / 3, h / 3, 0xE03030, 0x101010},
      {w / 4, h / 4, w / 3, h / 3, 0x30C040, 0x202020},
      {w / 2, h / 8, w / 3, h / 2, 0x3050E0, 0x303030},
      {w / 8, (2 * h) / 3, (3 * w) / 4, h / 5, 0xF0E020, 0x404040},
      {(5 * w) / 6, (3 * h) / 4, w / 8, h / 6, 0xF0F0F0, 0x505050},
  };
}

CPattern::~CPattern() {
  for (Window window : m_windows) XDestroyWindow(m_pDisplay, window);
  XFlush(m_pDisplay);
}

unsigned long CPattern::Pixel(std::uint32_t rgb) const {
  XColor color{};
  // Multiplying by 257 repeats the byte in both halves of X's 16-bit channel, so 0xFF becomes
  // 0xFFFF and 0xE0 becomes 0xE0E0.
  color.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  color.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  color.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  XAllocColor(m_pDisplay, DefaultColormap(m_pDisplay, DefaultScreen(m_pDisplay)), &color);
  return color.pixel;
}

void CPattern::Show() {
  const Window root = DefaultRootWindow(m_pDisplay);
  XSetWindowBackground(m_pDisplay, root, Pixel(kRootRgb));
  // Setting a background repaints nothing by itself; the clear makes it visible.
  XClearWindow(m_pDisplay, root);
  for (const CPatternWindow& rect : m_rects) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = Pixel(rect.rgb);
    attributes.override_redirect = True;  // placed exactly where asked, with or without a manager
    const Window window = XCreateWindow(m_pDisplay, root, rect.x, rect.y,
                                        static_cast<unsigned>(rect.w), static_cast<unsigned>(rect.h),
                                        0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixel | CWOverrideRedirect, &attributes);
    XMapWindow(m_pDisplay, window);
    m_windows.push_back(window);
  }
  // Returns only after the server has handled the requests, which Xlib may still hold in its
  // buffer.
  XSync(m_pDisplay, False);
}

void CPattern::Recolor() {
  const Window root = DefaultRootWindow(m_pDisplay);
  XSetWindowBackground(m_pDisplay, root, Pixel(kRootRecolorRgb));
  XClearWindow(m_pDisplay, root);
  for (std::size_t i = 0; i < m_windows.size(); ++i) {
    XSetWindowBackground(m_pDisplay, m_windows[i], Pixel(m_rects[i].recolorRgb));
    XClearWindow(m_pDisplay, m_windows[i]);
  }
  XSync(m_pDisplay, False);
}

std::vector<std::uint32_t> CPattern::Expected() const {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(m_nWidth) * m_nHeight, kRootRgb);
  // Later windows are stacked above earlier ones.
  for (const CPatternWindow& rect : m_rects) {
    for (int y = rect.y; y < rect.y + rect.h && y < m_nHeight; ++y) {
      for (int x = rect.x; x < rect.x + rect.w && x < m_nWidth; ++x) {
        pixels[static_cast<std::size_t>(y) * m_nWidth + x] = rect.rgb;
      }
    }
  }
  return pixels;
}

}  // namespace qv::x11test
