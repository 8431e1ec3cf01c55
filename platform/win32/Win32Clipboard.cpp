// The clipboard, in the CF_BITMAP format only, on USER32.
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Ports.h"

namespace qv::win32 {
namespace {

class CWin32Clipboard final : public IClipboard {
 public:
  BOOL OpenClipboard(WindowHandle owner) override { return ::OpenClipboard(ToHwnd(owner)); }
  BOOL EmptyClipboard() override { return ::EmptyClipboard(); }
  BOOL SetClipboardBitmap(BitmapHandle bitmap) override {
    return ::SetClipboardData(CF_BITMAP, ToHbitmap(bitmap)) != nullptr;
  }
  BOOL CloseClipboard() override { return ::CloseClipboard(); }
  BOOL IsBitmapAvailable() override { return ::IsClipboardFormatAvailable(CF_BITMAP); }
  BitmapHandle GetClipboardBitmap() override {
    return FromHbitmap(::GetClipboardData(CF_BITMAP));
  }
};

}  // namespace

IClipboard& Win32Clipboard() {
  static CWin32Clipboard s_clipboard;
  return s_clipboard;
}

}  // namespace qv::win32
