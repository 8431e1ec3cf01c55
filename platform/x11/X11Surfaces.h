// Where the X11 GDI's pixels live, so that none is copied twice: bitmaps share one server pixmap
// after a copy of the whole of one into the whole of another, until either is drawn into (the
// frozen picture then exists once, not once for the clipboard and once for the repaint); and
// each window remembers the copy it last took, so that the same copy again, with nothing
// drawn or exposed in between, is not sent to the server (the repaint right after the start).
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace qv::x11 {

struct CX11Bitmap;

// One pixmap of the server, freed with the last bitmap that holds it.
struct CX11PixmapStore {
  explicit CX11PixmapStore(Pixmap pixmap) : id(pixmap) {}
  ~CX11PixmapStore();
  CX11PixmapStore(const CX11PixmapStore&) = delete;
  CX11PixmapStore& operator=(const CX11PixmapStore&) = delete;
  Pixmap id;
  unsigned long generation = 0;  // counts the drawings into it
};

// `target` shows what `source` shows, without a copy. Both must be of one size and depth.
void SharePixels(CX11Bitmap& target, const CX11Bitmap& source);
// Before drawing into a bitmap: a pixmap of its own (a copy when it shares one). Returns it.
Pixmap PixmapToDrawInto(CX11Bitmap& bitmap);

// A block copied from a bitmap into a window, as the request with serial number `serial`.
struct CWindowCopy {
  int x = 0, y = 0, cx = 0, cy = 0, srcX = 0, srcY = 0;
};
bool WindowShowsCopy(Window xid, const CX11Bitmap& source, const CWindowCopy& copy);
void NoteWindowCopy(Window xid, const CX11Bitmap& source, const CWindowCopy& copy,
                    unsigned long serial);
// Anything else drawn into the window, or the window gone.
void NoteWindowDrawn(Window xid);
// An Expose event: what the server exposed after the copy is no longer known to be there.
void NoteWindowExposed(Window xid, unsigned long serial);

}  // namespace qv::x11
