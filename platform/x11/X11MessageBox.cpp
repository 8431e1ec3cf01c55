// The message box: a small window of its own above everything, with the text and one OK button.
// It is modal: until it is dismissed, the program's other windows take no input, while the
// clipboard is still served and their repaints are remembered.
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/x11/X11Display.h"
#include "platform/x11/X11ClipboardEvents.h"
#include "platform/x11/X11MessageBox.h"
#include "platform/x11/X11Ports.h"

namespace qv::x11 {

namespace {

// Layout in pixels; the margin also separates the text from the button.
constexpr int kMargin = 16;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;

// Splits at each newline and keeps empty pieces: "a\n" gives "a" and "", and an empty text still
// gives one empty line, so the box always has a row.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Owns the font, graphics context and window for as long as the box is shown: the constructor
// measures, creates and maps, Run handles events until an answer comes, and the destructor
// releases everything.
class CMessageBoxWindow {
 public:
  CMessageBoxWindow(CX11Display& display, const std::string& title, const std::string& text)
      : m_display(display), m_lines(Lines(text)) {
    Display* dpy = display.Dpy();
    m_pFont = XLoadQueryFont(dpy, "fixed");
    // Without the "fixed" font the box is still laid out, assuming 13 pixels per line and 6 per
    // character.
    const int lineHeight = m_pFont != nullptr ? m_pFont->ascent + m_pFont->descent : 13;
    int textWidth = 0;
    for (const std::string& line : m_lines) {
      const int w = m_pFont != nullptr ? XTextWidth(m_pFont, line.c_str(), static_cast<int>(line.size()))
                                       : static_cast<int>(line.size()) * 6;
      textWidth = std::max(textWidth, w);
    }
    m_nLineHeight = lineHeight;
    m_nWidth = std::max(textWidth, kButtonWidth) + 2 * kMargin;
    // With two 13-pixel lines the height is 16 + 26 + 16 + 26 + 16 = 100. If the widest line is
    // 200, the width is 232 and the button starts at x 76, y 58.
    m_nHeight = kMargin + lineHeight * static_cast<int>(m_lines.size()) + kMargin + kButtonHeight + kMargin;
    m_button = XRectangle{static_cast<short>((m_nWidth - kButtonWidth) / 2),
                          static_cast<short>(m_nHeight - kMargin - kButtonHeight),
                          static_cast<unsigned short>(kButtonWidth),
                          static_cast<unsigned short>(kButtonHeight)};

    XSetWindowAttributes attributes{};
    // Above the overlay, which no window manager stacks: so is this box.
    attributes.override_redirect = True;
    attributes.background_pixel = display.PixelOf(0x00F0F0F0);
    attributes.border_pixel = display.PixelOf(0);
    // StructureNotifyMask brings the MapNotify on which Run takes the keyboard focus.
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                            StructureNotifyMask;
    m_window = XCreateWindow(dpy, display.Root(), (display.Width() - m_nWidth) / 2,
                             (display.Height() - m_nHeight) / 2, static_cast<unsigned>(m_nWidth),
                             static_cast<unsigned>(m_nHeight), 1, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask,
                             &attributes);
    XStoreName(dpy, m_window, title.c_str());
    // Asks for a close request as a ClientMessage, which Run takes as an answer like OK.
    XSetWMProtocols(dpy, m_window, &display.WmDeleteWindow, 1);
    m_gc = XCreateGC(dpy, m_window, 0, nullptr);
    if (m_pFont != nullptr) XSetFont(dpy, m_gc, m_pFont->fid);
    XMapRaised(dpy, m_window);
    XFlush(dpy);
  }

  ~CMessageBoxWindow() {
    Display* dpy = m_display.Dpy();
    XFreeGC(dpy, m_gc);
    if (m_pFont != nullptr) XFreeFont(dpy, m_pFont);
    XDestroyWindow(dpy, m_window);
    // Sends the destroy request now; it would otherwise sit in Xlib's buffer until a later call
    // flushed it.
    XFlush(dpy);
  }

  CMessageBoxWindow(const CMessageBoxWindow&) = delete;
  CMessageBoxWindow& operator=(const CMessageBoxWindow&) = delete;

  // Processes events until the box is answered or WaitForServer returns true, which ends it
  // without an answer. XPending comes first because events already read into Xlib's queue would
  // not wake a wait on the socket.
  void Run() {
    Display* dpy = m_display.Dpy();
    bool done = false;
    while (!done) {
      if (XPending(dpy) == 0) {
        done = WaitForServer(dpy);
        continue;
      }
      XEvent event;
      XNextEvent(dpy, &event);
      // Events of other windows go to ServeOtherEvents and never reach the switch below.
      if (event.xany.window != m_window) {
        ServeOtherEvents(event);
        continue;
      }
      switch (event.type) {
        case Expose:
          // One exposure may arrive as several events; count is 0 on the last, so the box is
          // painted once.
          if (event.xexpose.count == 0) Paint();
          break;
        // The focus has to wait for this event, since X answers XSetInputFocus with an error while
        // the window is not viewable.
        case MapNotify:
          // Keys go to the box while it is up.
          XSetInputFocus(dpy, m_window, RevertToParent, CurrentTime);
          break;
        case ButtonPress:
          m_bPressed = InButton(event.xbutton.x, event.xbutton.y);
          break;
        case ButtonRelease:
          // A click counts only if it was both pressed and released on the button, so dragging off
          // it cancels.
          done = m_bPressed && InButton(event.xbutton.x, event.xbutton.y);
          m_bPressed = false;
          break;
        case KeyPress: {
          // Index 0 is the key's unshifted symbol, so Shift makes no difference.
          const KeySym key = XLookupKeysym(&event.xkey, 0);
          done = key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space;
          break;
        }
        case ClientMessage:
          done = static_cast<Atom>(event.xclient.data.l[0]) == m_display.WmDeleteWindow;
          break;
        default:
          break;
      }
    }
  }

 private:
  // Right and bottom edges are exclusive: a button at x 76, 80 wide, takes 76 to 155.
  bool InButton(int x, int y) const {
    return x >= m_button.x && x < m_button.x + m_button.width && y >= m_button.y &&
           y < m_button.y + m_button.height;
  }

  // Draws only text and outline; the server has already filled exposed areas with the window's
  // background.
  void Paint() {
    Display* dpy = m_display.Dpy();
    const int ascent = m_pFont != nullptr ? m_pFont->ascent : 10;
    XSetForeground(dpy, m_gc, m_display.PixelOf(0));
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
      XDrawString(dpy, m_window, m_gc, kMargin,
                  kMargin + ascent + static_cast<int>(i) * m_nLineHeight, m_lines[i].c_str(),
                  static_cast<int>(m_lines[i].size()));
    }
    // XDrawRectangle covers one pixel more than the size given, hence the 1 taken off each side.
    XDrawRectangle(dpy, m_window, m_gc, m_button.x, m_button.y, m_button.width - 1u,
                   m_button.height - 1u);
    const char ok[] = "OK";
    const int okWidth = m_pFont != nullptr ? XTextWidth(m_pFont, ok, 2) : 12;
    // The y is a baseline: with ascent 10 it lies (26 + 10) / 2 - 1 = 17 pixels below the button's
    // top.
    XDrawString(dpy, m_window, m_gc, m_button.x + (m_button.width - okWidth) / 2,
                m_button.y + (m_button.height + ascent) / 2 - 1, ok, 2);
    XFlush(dpy);
  }

  CX11Display& m_display;
  std::vector<std::string> m_lines;
  // Null when the font could not be loaded; each use then falls back to fixed measures.
  XFontStruct* m_pFont = nullptr;
  int m_nLineHeight = 13;
  int m_nWidth = 0;
  int m_nHeight = 0;
  XRectangle m_button{};
  Window m_window = None;
  GC m_gc = nullptr;
  // Whether the last press fell on the button; cleared by every release.
  bool m_bPressed = false;
};

}  // namespace

// Blocks until the box is gone; without an open display it returns at once and shows nothing.
void RunMessageBox(const std::string& title, const std::string& text) {
  CX11Display& display = CX11Display::Get();
  if (!display.IsOpen()) return;
  // Whoever had the keys gets them back afterwards.
  Window focus = None;
  int revert = RevertToParent;
  XGetInputFocus(display.Dpy(), &focus, &revert);
  {
    // The inner scope destroys the box before the focus is handed back.
    CMessageBoxWindow box(display, title, text);
    box.Run();
  }
  // None and PointerRoot are special values, not windows to return to. A real window may have
  // vanished or been unmapped meanwhile, and X reports that as an error, hence the trap.
  if (focus != None && focus != PointerRoot) {
    CErrorTrap trap(display.Dpy());
    XSetInputFocus(display.Dpy(), focus, RevertToParent, CurrentTime);
  }
}

}  // namespace qv::x11
