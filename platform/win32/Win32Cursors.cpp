// Mouse pointers on USER32.
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Ports.h"

namespace qv::win32 {
namespace {

// Passes pointer calls straight to USER32, converting handles both ways and keeping no state. A
// cursor loaded from a file is the caller's to destroy; the arrow is a shared system cursor and
// must not be destroyed.
class CWin32Cursors final : public ICursors {
 public:
  CursorHandle LoadCursorFromFile(const char* fileName) override {
    return FromHcursor(::LoadCursorFromFileA(fileName));
  }
  CursorHandle LoadArrowCursor() override { return FromHcursor(::LoadCursorA(nullptr, IDC_ARROW)); }
  BOOL DestroyCursor(CursorHandle cursor) override { return ::DestroyCursor(ToHcursor(cursor)); }
  CursorHandle SetCursor(CursorHandle cursor) override {
    return FromHcursor(::SetCursor(ToHcursor(cursor)));
  }
};

}  // namespace

ICursors& Win32Cursors() {
  static CWin32Cursors s_cursors;
  return s_cursors;
}

}  // namespace qv::win32
