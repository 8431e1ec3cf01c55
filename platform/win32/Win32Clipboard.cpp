// The clipboard, in the CF_BITMAP format only, on USER32.
#include "platform/win32/ClipboardRetry.h"
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Ports.h"

namespace qv::win32 {
namespace {

class CWin32Clipboard final : public IClipboard {
 public:
  // Another program that has the clipboard open makes the call fail with ERROR_ACCESS_DENIED
  // (Wine's too); any other failure is final at once. Nobody holding it: one call, no wait.
  // A plain sleep between the tries, no message wait: a message handled here would run in the
  // middle of the start, and the bitmap goes on the clipboard as it is (nothing rendered on
  // request), so no holder waits on an answer of ours before it lets go.
  BOOL OpenClipboard(WindowHandle owner) override {
    const HWND hwnd = ToHwnd(owner);
    return OpenRetryingWhileHeld([hwnd] { return ::OpenClipboard(hwnd) != FALSE; },
                                 [] { return ::GetLastError() == ERROR_ACCESS_DENIED; },
                                 [] { return static_cast<std::uint64_t>(::GetTickCount64()); },
                                 [](std::uint64_t ms) { ::Sleep(static_cast<DWORD>(ms)); })
               ? TRUE
               : FALSE;
  }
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
