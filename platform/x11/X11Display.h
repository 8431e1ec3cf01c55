// The connection to the X server shared by every X11 port: opened on first use (the program's
// static initialisers already need it), with the atoms, the screen's pixel format and a hidden
// window of our own that owns the selections and receives their property events.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace qv::x11 {

class CX11Display {
 public:
  // The one connection of the process, opened the first time anyone asks.
  static CX11Display& Get();

  CX11Display(const CX11Display&) = delete;
  CX11Display& operator=(const CX11Display&) = delete;

  bool IsOpen() const { return m_pDisplay != nullptr; }
  const std::string& Name() const { return m_strName; }

  Display* Dpy() const { return m_pDisplay; }
  Window Root() const { return m_root; }
  int ScreenNumber() const { return m_nScreen; }
  Visual* ScreenVisual() const { return m_pVisual; }
  int Depth() const { return m_nDepth; }
  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  Window HelperWindow() const { return m_helper; }
  // Asked of the server the first time a picture must come to the program.
  bool HasShm();

  // A pixel of the screen's format for a GDI colour.
  unsigned long PixelOf(COLORREF color);
  // The colour of a pixel fetched from a drawable of the screen's depth, as 0x00RRGGBB.
  std::uint32_t RgbOfPixel(unsigned long pixel) const;

  // A server time stamp, got by a zero-length property change on the helper window.
  Time ServerTime();
  // The time of the newest user event, or the server time when none came yet.
  Time LastEventTime();
  void NoteEventTime(Time t) { if (t != CurrentTime) m_lastEventTime = t; }

  Atom WmProtocols = None;
  Atom WmDeleteWindow = None;
  Atom Clipboard = None;
  Atom ClipboardManager = None;
  Atom SaveTargets = None;
  Atom Targets = None;
  Atom Multiple = None;
  Atom Timestamp = None;
  Atom Incr = None;
  Atom AtomPair = None;
  Atom ImagePng = None;
  Atom ImageBmp = None;
  Atom QvSelection = None;  // our own property for conversions we ask for
  Atom QvTime = None;       // the property whose change gives us a time stamp
  Atom NetWmName = None;
  Atom Utf8String = None;

  // Makes the registered message numbers: an atom of the server, so the same text gives the
  // same number in every client of this server.
  Atom Intern(const char* name, bool onlyIfExists = false) const;

  // Asked before the connection opens (by the program, while it is being loaded): a pixmap of
  // the screen's size and depth is made with the connection, for the first capture. Its
  // allocation is confirmed by the round trip of the names, so that the capture's bitmap needs
  // no round trip of its own before the picture can be taken.
  static void ReserveScreenPixmap();
  // The reserved pixmap, once, when it was made; None otherwise. Whoever takes it owns it.
  Pixmap TakeScreenPixmap();

 private:
  CX11Display();
  ~CX11Display();

  Display* m_pDisplay = nullptr;
  std::string m_strName;
  std::string m_keyMessageName;  // interned with the other names when the display opened
  Pixmap m_screenPixmap = None;
  Atom m_keyMessageAtom = None;
  int m_nScreen = 0;
  Window m_root = None;
  Visual* m_pVisual = nullptr;
  int m_nDepth = 0;
  int m_nWidth = 0;
  int m_nHeight = 0;
  Window m_helper = None;
  bool m_bHasShm = false;
  bool m_bShmAsked = false;
  bool m_bTrueColor = false;
  unsigned long m_masks[3] = {0, 0, 0};
  int m_shifts[3] = {0, 0, 0};
  int m_bits[3] = {0, 0, 0};
  Colormap m_colormap = None;
  Time m_lastEventTime = CurrentTime;
};

// Collects the protocol errors of the requests made while it lives (by their serial numbers),
// instead of the default handler's message. Errors of the program's other requests are reported
// on standard error and otherwise ignored: a vanished foreign window must never end the program.
class CErrorTrap {
 public:
  explicit CErrorTrap(Display* dpy);
  ~CErrorTrap();
  CErrorTrap(const CErrorTrap&) = delete;
  CErrorTrap& operator=(const CErrorTrap&) = delete;
  // Waits for the server to have handled the requests made so far; true when one failed.
  bool Failed();
  // The same without the wait, for a caller that has just read the reply to its last request:
  // the errors of every request before it have been handled by then.
  bool FailedBeforeReply();

 private:
  Display* m_pDisplay;
  CErrorTrap* m_pOuter;
  unsigned long m_firstSerial;
  unsigned long m_syncedAt = 0;
  bool m_bFailed = false;
  friend int HandleXError(Display*, XErrorEvent*);
};

int HandleXError(Display* dpy, XErrorEvent* error);

// Milliseconds on a steady clock, for the bounded waits.
std::int64_t NowMs();

}  // namespace qv::x11
