#include "platform/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "hooklib/KeyboardHookCore.h"
#include "platform/x11/X11Libraries.h"
#include "platform/x11/X11SelectionServer.h"

namespace qv::x11 {

namespace {
// The innermost living trap; the others hang from it by m_pOuter. Each destructor restores its
// outer trap, so traps must end in the reverse order of their making, as locals do.
CErrorTrap* g_pTrap = nullptr;
// A plain variable with a constant initial value, because it is set before the display object
// exists. The constructor reads it once, so setting it later changes nothing.
bool g_bReserveScreenPixmap = false;

// Splits a channel mask into its position and width: 0xF800 gives shift 11 and 5 bits. A zero mask
// must leave early, since the first loop would never meet a set bit.
void MaskShape(unsigned long mask, int* shift, int* bits) {
  *shift = 0;
  *bits = 0;
  if (mask == 0) return;
  while ((mask & 1u) == 0) {
    mask >>= 1;
    ++*shift;
  }
  while ((mask & 1u) != 0) {
    mask >>= 1;
    ++*bits;
  }
}

constexpr std::int64_t kServerTimeTimeoutMs = 1000;
}  // namespace

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Errors arrive later than their requests, so the serial decides the owner: one older than the
// inner trap's first request is passed on to the outer traps. Returning lets the program continue,
// where Xlib's default handler would exit.
int HandleXError(Display* dpy, XErrorEvent* error) {
  for (CErrorTrap* trap = g_pTrap; trap != nullptr; trap = trap->m_pOuter) {
    if (error->serial >= trap->m_firstSerial) {
      trap->m_bFailed = true;
      return 0;
    }
  }
  char text[160] = "";
  XGetErrorText(dpy, error->error_code, text, sizeof text);
  std::fprintf(stderr, "quorvane: X error: %s (request %d.%d, resource 0x%lx)\n", text,
               error->request_code, error->minor_code, error->resourceid);
  return 0;
}

// The server went away (killed, or the session ended): the overlay and its strokes went with it,
// and nothing of ours can be done without it. Said in the program's words, then the end at once:
// what runs at a normal end would only speak to the dead connection again.
const std::string* g_pServerName = nullptr;

int EndWithoutServer(Display*) {
  std::fprintf(stderr, "quorvane: the X server of display \"%s\" went away; the overlay ends with it\n",
               g_pServerName != nullptr ? g_pServerName->c_str() : "");
  std::fflush(stderr);
  _exit(1);
}

CErrorTrap::CErrorTrap(Display* dpy)
    : m_pDisplay(dpy), m_pOuter(g_pTrap), m_firstSerial(NextRequest(dpy)) {
  g_pTrap = this;
}

// When nothing was requested since the last check, the serials match and the round trip is saved.
CErrorTrap::~CErrorTrap() {
  // The errors of our requests arrive while the trap still stands.
  if (NextRequest(m_pDisplay) != m_syncedAt) XSync(m_pDisplay, False);
  g_pTrap = m_pOuter;
}

bool CErrorTrap::FailedBeforeReply() {
  m_syncedAt = NextRequest(m_pDisplay);
  return m_bFailed;
}

bool CErrorTrap::Failed() {
  XSync(m_pDisplay, False);
  // Read after XSync, which is itself a request; a number taken before it would make the
  // destructor wait a second time.
  m_syncedAt = NextRequest(m_pDisplay);
  return m_bFailed;
}

CX11Display& CX11Display::Get() {
  static CX11Display s_display;
  return s_display;
}

CX11Display::CX11Display() {
  const char* name = XDisplayName(nullptr);
  m_strName = name != nullptr ? name : "";
  m_pDisplay = XOpenDisplay(nullptr);
  if (m_pDisplay == nullptr) return;
  XSetErrorHandler(&HandleXError);
  g_pServerName = &m_strName;
  XSetIOErrorHandler(&EndWithoutServer);

  m_nScreen = DefaultScreen(m_pDisplay);
  m_root = RootWindow(m_pDisplay, m_nScreen);
  m_pVisual = DefaultVisual(m_pDisplay, m_nScreen);
  m_nDepth = DefaultDepth(m_pDisplay, m_nScreen);
  m_nWidth = DisplayWidth(m_pDisplay, m_nScreen);
  m_nHeight = DisplayHeight(m_pDisplay, m_nScreen);
  m_colormap = DefaultColormap(m_pDisplay, m_nScreen);
  if (m_pVisual->c_class == TrueColor || m_pVisual->c_class == DirectColor) {
    m_bTrueColor = true;
    m_masks[0] = m_pVisual->red_mask;
    m_masks[1] = m_pVisual->green_mask;
    m_masks[2] = m_pVisual->blue_mask;
    for (int i = 0; i < 3; ++i) MaskShape(m_masks[i], &m_shifts[i], &m_bits[i]);
  }

  // One round trip for all the names. The last is the hook library's key message, which it
  // registers while it loads (registered names are folded to lower case): asked with the rest
  // rather than in a round trip of its own.
  std::string keyMessage = kKeyDownMessageName;
  for (char& c : keyMessage) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "CLIPBOARD", "CLIPBOARD_MANAGER",
                         "SAVE_TARGETS", "TARGETS",          "MULTIPLE",  "TIMESTAMP",
                         "INCR",         "ATOM_PAIR",        "image/png", "image/bmp",
                         "QUORVANE_SELECTION", "QUORVANE_TIME", "_NET_WM_NAME", "UTF8_STRING",
                         keyMessage.c_str()};
  constexpr int kNames = static_cast<int>(sizeof names / sizeof names[0]);
  Atom atoms[kNames] = {};
  {
    // A screen too large for the server's memory fails the reserve; the names' replies come
    // after its error.
    CErrorTrap trap(m_pDisplay);
    if (g_bReserveScreenPixmap) {
      m_screenPixmap = XCreatePixmap(m_pDisplay, m_root, static_cast<unsigned>(m_nWidth),
                                     static_cast<unsigned>(m_nHeight),
                                     static_cast<unsigned>(m_nDepth));
    }
    XInternAtoms(m_pDisplay, const_cast<char**>(names), kNames, False, atoms);
    if (trap.FailedBeforeReply()) m_screenPixmap = None;
  }
  Atom* fields[] = {&WmProtocols, &WmDeleteWindow, &Clipboard, &ClipboardManager,
                    &SaveTargets, &Targets,        &Multiple,  &Timestamp,
                    &Incr,        &AtomPair,       &ImagePng,  &ImageBmp,
                    &QvSelection, &QvTime,         &NetWmName, &Utf8String};
  for (std::size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) *fields[i] = atoms[i];
  m_keyMessageName = keyMessage;
  m_keyMessageAtom = atoms[kNames - 1];

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = PropertyChangeMask;
  m_helper = XCreateWindow(m_pDisplay, m_root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                           CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
}

void CX11Display::ReserveScreenPixmap() { g_bReserveScreenPixmap = true; }

Pixmap CX11Display::TakeScreenPixmap() {
  const Pixmap pixmap = m_screenPixmap;
  m_screenPixmap = None;
  return pixmap;
}

bool CX11Display::HasShm() {
  if (!m_bShmAsked && m_pDisplay != nullptr) {
    // Set before asking, so that a negative answer is remembered too.
    m_bShmAsked = true;
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    CLazyLibrary& xext = Library(LazyLib::kXext);
    auto* query = QV_LAZY(xext, XShmQueryVersion);
    // The fetch needs the rest of the extension's calls as well.
    const bool calls = QV_LAZY(xext, XShmCreateImage) != nullptr &&
                       QV_LAZY(xext, XShmAttach) != nullptr &&
                       QV_LAZY(xext, XShmGetImage) != nullptr && QV_LAZY(xext, XShmDetach) != nullptr;
    m_bHasShm = query != nullptr && calls && query(m_pDisplay, &major, &minor, &pixmaps) == True;
  }
  return m_bHasShm;
}

CX11Display::~CX11Display() {
  if (m_pDisplay == nullptr) return;
  if (m_helper != None) XDestroyWindow(m_pDisplay, m_helper);
  XCloseDisplay(m_pDisplay);
  m_pDisplay = nullptr;
}

Atom CX11Display::Intern(const char* name, bool onlyIfExists) const {
  if (m_pDisplay == nullptr || name == nullptr) return None;
  // The comparison is exact, so just the lower-case spelling is answered without a round trip.
  if (m_keyMessageAtom != None && m_keyMessageName == name) return m_keyMessageAtom;
  return XInternAtom(m_pDisplay, name, onlyIfExists ? True : False);
}

// COLORREF holds red in its lowest byte. With a 5-bit red at shift 11, 0xFF becomes 0xFF >> 3 =
// 31, then 0xF800; channels wider than 8 bits are shifted up instead.
unsigned long CX11Display::PixelOf(COLORREF color) {
  const unsigned long rgb[3] = {color & 0xFFu, (color >> 8) & 0xFFu, (color >> 16) & 0xFFu};
  if (m_bTrueColor) {
    unsigned long pixel = 0;
    for (int i = 0; i < 3; ++i) {
      const unsigned long v = m_bits[i] >= 8 ? rgb[i] << (m_bits[i] - 8) : rgb[i] >> (8 - m_bits[i]);
      pixel |= (v << m_shifts[i]) & m_masks[i];
    }
    return pixel;
  }
  XColor xc{};
  // Multiplying by 257 repeats the byte, so 0xFF becomes the full 0xFFFF.
  xc.red = static_cast<unsigned short>(rgb[0] * 257);
  xc.green = static_cast<unsigned short>(rgb[1] * 257);
  xc.blue = static_cast<unsigned short>(rgb[2] * 257);
  xc.flags = DoRed | DoGreen | DoBlue;
  if (m_pDisplay != nullptr && XAllocColor(m_pDisplay, m_colormap, &xc)) return xc.pixel;
  return BlackPixel(m_pDisplay, m_nScreen);
}

std::uint32_t CX11Display::RgbOfPixel(unsigned long pixel) const {
  if (m_bTrueColor) {
    std::uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
      unsigned long v = (pixel & m_masks[i]) >> m_shifts[i];
      if (m_bits[i] < 8 && m_bits[i] > 0) {
        // Scales instead of shifting, so that full intensity stays full: with 5 bits, 31 gives 255
        // and 16 gives 131. The check above keeps an empty mask from dividing by zero.
        v = (v * 255u) / ((1u << m_bits[i]) - 1u);
      } else if (m_bits[i] > 8) {
        v >>= (m_bits[i] - 8);
      }
      // Red goes in first and ends in the top byte, the reverse of COLORREF's order.
      out = (out << 8) | static_cast<std::uint32_t>(v & 0xFFu);
    }
    return out;
  }
  XColor xc{};
  xc.pixel = pixel;
  // Without colour masks each pixel costs a round trip to the server.
  XQueryColor(m_pDisplay, m_colormap, &xc);
  return (static_cast<std::uint32_t>(xc.red >> 8) << 16) |
         (static_cast<std::uint32_t>(xc.green >> 8) << 8) | (xc.blue >> 8);
}

Time CX11Display::ServerTime() {
  if (m_pDisplay == nullptr) return CurrentTime;
  // Bounded like every wait on the server; the property change comes back at once normally.
  const Time time = ServerTimeOf(m_pDisplay, m_helper, QvTime, kServerTimeTimeoutMs);
  NoteEventTime(time);
  return time;
}

Time CX11Display::LastEventTime() {
  // CurrentTime stands for no time seen yet. ServerTime notes what it gets, so later calls return
  // at once.
  if (m_lastEventTime == CurrentTime) return ServerTime();
  return m_lastEventTime;
}

}  // namespace qv::x11
