// Mouse pointers: the standard arrow, and .cur files read by our own parser into X cursor images.
#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "formats/CursorFile.h"
#include "platform/x11/X11Libraries.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11CursorState.h"
#include "platform/x11/X11Ports.h"

namespace qv::x11 {

using formats::CCursorImage;
using formats::ParseCursorFile;

namespace {

constexpr long kMaxCursorFileBytes = 4 * 1024 * 1024;

struct CX11Cursor {
  Cursor xid = None;
};

// Only a regular file of a bounded size: a FIFO, a device or a huge file named on the command
// line must not hold up the start. Opened without blocking, checked on the descriptor.
bool ReadFile(const char* name, std::vector<std::uint8_t>* bytes) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxCursorFileBytes;
  if (ok) {
    bytes->resize(static_cast<std::size_t>(st.st_size));
    std::size_t at = 0;
    while (at < bytes->size()) {
      const ssize_t n = read(fd, bytes->data() + at, bytes->size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // A file that shrank while being read is taken as far as it went.
    bytes->resize(at);
  }
  close(fd);
  return ok;
}

class CX11Cursors final : public ICursors {
 public:
  CursorHandle LoadCursorFromFile(const char* fileName) override {
    CX11Display& display = CX11Display::Get();
    if (fileName == nullptr || !display.IsOpen()) return nullptr;
    std::vector<std::uint8_t> bytes;
    if (!ReadFile(fileName, &bytes)) return nullptr;
    const std::optional<CCursorImage> parsed = ParseCursorFile(bytes.data(), bytes.size());
    if (!parsed) return nullptr;
    CLazyLibrary& library = Library(LazyLib::kXcursor);
    auto* create = QV_LAZY(library, XcursorImageCreate);
    auto* load = QV_LAZY(library, XcursorImageLoadCursor);
    auto* destroy = QV_LAZY(library, XcursorImageDestroy);
    if (create == nullptr || load == nullptr || destroy == nullptr) return nullptr;
    XcursorImage* image = create(parsed->width, parsed->height);
    if (image == nullptr) return nullptr;
    image->xhot = static_cast<XcursorDim>(parsed->xHot);
    image->yhot = static_cast<XcursorDim>(parsed->yHot);
    std::memcpy(image->pixels, parsed->argb.data(), parsed->argb.size() * sizeof(XcursorPixel));
    const Cursor xid = load(display.Dpy(), image);
    destroy(image);
    if (xid == None) return nullptr;
    auto cursor = std::make_unique<CX11Cursor>();
    cursor->xid = xid;
    CX11Cursor* raw = cursor.release();
    m_loaded.insert(raw);
    return reinterpret_cast<CursorHandle>(raw);
  }

  CursorHandle LoadArrowCursor() override {
    if (!CX11Display::Get().IsOpen()) return nullptr;
    // Shared, as the system's own cursors are: never destroyed. The X cursor is made when it is
    // first shown (the theme's files are read then).
    return reinterpret_cast<CursorHandle>(&m_arrow);
  }

  BOOL DestroyCursor(CursorHandle handle) override {
    auto* cursor = reinterpret_cast<CX11Cursor*>(handle);
    if (m_loaded.erase(cursor) == 0) return FALSE;  // the shared arrow, or not a cursor
    if (m_current == cursor) {
      m_current = nullptr;
      ApplyCursorToWindows(None);
    }
    XFreeCursor(CX11Display::Get().Dpy(), cursor->xid);
    delete cursor;
    return TRUE;
  }

  CursorHandle SetCursor(CursorHandle handle) override {
    auto* cursor = reinterpret_cast<CX11Cursor*>(handle);
    if (cursor != nullptr && cursor != &m_arrow && m_loaded.count(cursor) == 0) return nullptr;
    CX11Cursor* previous = m_current;
    // The windows take the new shape when the program next waits for input, so that the shape
    // never stands between a start and its picture.
    m_bPending = m_bPending || cursor != previous;
    m_current = cursor;
    return reinterpret_cast<CursorHandle>(previous);
  }

  Cursor Current() {
    if (m_current == &m_arrow && m_arrow.xid == None && CX11Display::Get().IsOpen()) {
      m_arrow.xid = XCreateFontCursor(CX11Display::Get().Dpy(), XC_left_ptr);
    }
    return m_current != nullptr ? m_current->xid : None;
  }

  void ApplyPending() {
    if (!m_bPending || !CX11Display::Get().IsOpen()) return;
    m_bPending = false;
    ApplyCursorToWindows(Current());
  }

 private:
  CX11Cursor m_arrow;
  std::set<CX11Cursor*> m_loaded;
  CX11Cursor* m_current = nullptr;
  bool m_bPending = false;
};

CX11Cursors& Cursors() {
  static CX11Cursors s_cursors;
  return s_cursors;
}

}  // namespace

ICursors& X11Cursors() { return Cursors(); }

Cursor CurrentXCursor() { return Cursors().Current(); }

void ApplyPendingCursor() { Cursors().ApplyPending(); }

}  // namespace qv::x11
