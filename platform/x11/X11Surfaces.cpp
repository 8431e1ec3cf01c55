/*
 * Keeps server pixmaps shared between bitmaps until one is drawn into, and remembers for each
 * window the last copy it took. Drawing goes through PixmapToDrawInto, which splits a shared store
 * and raises its generation; a remembered copy counts only while its store and generation are
 * unchanged. Callers ask WindowShowsCopy before a copy, note the copy after it, and report other
 * drawing and exposures, which drop the note.
 */
#include "platform/x11/X11Surfaces.h"

#include <map>

#include "platform/x11/X11Bitmap.h"
#include "platform/x11/X11Display.h"

namespace qv::x11 {

namespace {

struct CKnownCopy {
  // Weak, so that a note neither keeps a pixmap alive nor makes its store look shared to
  // use_count.
  std::weak_ptr<CX11PixmapStore> store;
  unsigned long generation = 0;
  CWindowCopy copy;
  unsigned long serial = 0;
};

std::map<Window, CKnownCopy>& KnownCopies() {
  static std::map<Window, CKnownCopy> s_known;
  return s_known;
}

bool SameCopy(const CWindowCopy& a, const CWindowCopy& b) {
  return a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy && a.srcX == b.srcX &&
         a.srcY == b.srcY;
}

}  // namespace

CX11PixmapStore::~CX11PixmapStore() {
  Display* dpy = CX11Display::Get().Dpy();
  if (dpy != nullptr && id != None) XFreePixmap(dpy, id);
}

void SharePixels(CX11Bitmap& target, const CX11Bitmap& source) {
  target.store = source.store;
  target.pixmap = source.pixmap;
}

Pixmap PixmapToDrawInto(CX11Bitmap& bitmap) {
  // A bitmap without a store has no generation to count, which is why NoteWindowCopy forgets the
  // window instead of noting such a copy.
  if (bitmap.store == nullptr) return bitmap.pixmap;
  if (bitmap.store.use_count() > 1) {
    CX11Display& display = CX11Display::Get();
    Display* dpy = display.Dpy();
    const Pixmap own = XCreatePixmap(dpy, display.Root(), static_cast<unsigned>(bitmap.width),
                                     static_cast<unsigned>(bitmap.height),
                                     static_cast<unsigned>(bitmap.depth));
    GC gc = XCreateGC(dpy, own, 0, nullptr);
    XCopyArea(dpy, bitmap.store->id, own, gc, 0, 0, static_cast<unsigned>(bitmap.width),
              static_cast<unsigned>(bitmap.height), 0, 0);
    XFreeGC(dpy, gc);
    // Only after the copy: this drops the bitmap's share of the old store, whose id XCopyArea
    // reads.
    bitmap.store = std::make_shared<CX11PixmapStore>(own);
    bitmap.pixmap = own;
  }
  // Counted after the split: the new store goes from 0 to 1, while notes about the old one stay
  // true for its other holders.
  ++bitmap.store->generation;
  return bitmap.pixmap;
}

bool WindowShowsCopy(Window xid, const CX11Bitmap& source, const CWindowCopy& copy) {
  const auto it = KnownCopies().find(xid);
  if (it == KnownCopies().end() || source.store == nullptr) return false;
  const std::shared_ptr<CX11PixmapStore> store = it->second.store.lock();
  return store == source.store && it->second.generation == store->generation &&
         SameCopy(it->second.copy, copy);
}

void NoteWindowCopy(Window xid, const CX11Bitmap& source, const CWindowCopy& copy,
                    unsigned long serial) {
  if (source.store == nullptr) {
    NoteWindowDrawn(xid);
    return;
  }
  KnownCopies()[xid] = CKnownCopy{source.store, source.store->generation, copy, serial};
}

void NoteWindowDrawn(Window xid) { KnownCopies().erase(xid); }

// With a copy noted as serial 120, an exposure of serial 118 leaves the note and one of 120 or 125
// drops it.
void NoteWindowExposed(Window xid, unsigned long serial) {
  const auto it = KnownCopies().find(xid);
  // An exposure the server made before it took the copy was covered by the copy.
  if (it != KnownCopies().end() && serial >= it->second.serial) KnownCopies().erase(it);
}

}  // namespace qv::x11
