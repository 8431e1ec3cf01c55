// Mouse pointers: the standard arrow, and .cur files read by our own parser into X cursor images.
#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "platform/x11/CursorFile.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11CursorState.h"
#include "platform/x11/X11Ports.h"

namespace qv::x11 {

namespace {

constexpr long kMaxCursorFileBytes = 4 * 1024 * 1024;

struct CX11Cursor {
  Cursor xid = None;
};

bool ReadFile(const char* name, std::vector<std::uint8_t>* bytes) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  std::uint8_t buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + n);
    if (bytes->size() > static_cast<std::size_t>(kMaxCursorFileBytes)) break;
  }
  const bool ok = std::ferror(file) == 0 && bytes->size() <= static_cast<std::size_t>(kMaxCursorFileBytes);
  std::fclose(file);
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
    XcursorImage* image = XcursorImageCreate(parsed->width, parsed->height);
    if (image == nullptr) return nullptr;
    image->xhot = static_cast<XcursorDim>(parsed->xHot);
    image->yhot = static_cast<XcursorDim>(parsed->yHot);
    std::memcpy(image->pixels, parsed->argb.data(), parsed->argb.size() * sizeof(XcursorPixel));
    const Cursor xid = XcursorImageLoadCursor(display.Dpy(), image);
    XcursorImageDestroy(image);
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
