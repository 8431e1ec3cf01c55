// The least a program can do to show a frozen desktop on Windows: capture the screen, hand the
// picture to the clipboard and read it back, and blit it once into a shown borderless window at
// 0,0 of the screen's size. The performance harness times quorvane's start against this one.
// It then waits for messages until it is closed or its process is ended. With "idle" it only
// attaches to Wine's desktop and waits: kept running, it keeps Wine's desktop process up between
// the timed starts.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

constexpr char kClassName[] = "QuorvanePerfFloor";

LRESULT CALLBACK FloorWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND:
      return TRUE;  // the picture covers the whole window
    case WM_KEYDOWN:
      if (wParam == VK_RETURN) ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

// The desktop into a new bitmap compatible with the screen; null on failure.
HBITMAP CaptureDesktop(int cx, int cy) {
  const HWND desktop = ::GetDesktopWindow();
  const HDC screen = ::GetWindowDC(desktop);
  if (screen == nullptr) return nullptr;
  const HDC mem = ::CreateCompatibleDC(screen);
  const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, cx, cy);
  if (mem != nullptr && bitmap != nullptr) {
    const HGDIOBJ old = ::SelectObject(mem, bitmap);
    ::BitBlt(mem, 0, 0, cx, cy, screen, 0, 0, SRCCOPY);
    ::SelectObject(mem, old);
  }
  if (mem != nullptr) ::DeleteDC(mem);
  ::ReleaseDC(desktop, screen);
  return bitmap;
}

// Gives the bitmap to the clipboard and takes the clipboard's bitmap back (owned by the clipboard).
HBITMAP ClipboardRoundTrip(HWND owner, HBITMAP bitmap) {
  if (!::OpenClipboard(owner)) return nullptr;
  ::EmptyClipboard();
  if (::SetClipboardData(CF_BITMAP, bitmap) == nullptr) ::DeleteObject(bitmap);
  ::CloseClipboard();
  if (!::OpenClipboard(owner)) return nullptr;
  const auto back = static_cast<HBITMAP>(::GetClipboardData(CF_BITMAP));
  ::CloseClipboard();
  return back;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdLine, int) {
  MSG msg;
  if (::lstrcmpA(cmdLine, "idle") == 0) {
    ::GetDesktopWindow();
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) ::DispatchMessageA(&msg);
    return 0;
  }
  WNDCLASSA wc{};
  wc.lpfnWndProc = FloorWndProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.lpszClassName = kClassName;
  if (::RegisterClassA(&wc) == 0) return 1;
  const HWND hwnd = ::CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, "floor", WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) return 1;

  const int cx = ::GetSystemMetrics(SM_CXSCREEN);
  const int cy = ::GetSystemMetrics(SM_CYSCREEN);
  const HBITMAP picture = ClipboardRoundTrip(hwnd, CaptureDesktop(cx, cy));
  if (picture == nullptr) return 2;

  ::SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, cx, cy, SWP_SHOWWINDOW);
  const HDC dc = ::GetDC(hwnd);
  const HDC mem = ::CreateCompatibleDC(dc);
  const HGDIOBJ old = ::SelectObject(mem, picture);
  ::BitBlt(dc, 0, 0, cx, cy, mem, 0, 0, SRCCOPY);
  ::SelectObject(mem, old);
  ::DeleteDC(mem);
  ::ReleaseDC(hwnd, dc);
  ::ValidateRect(hwnd, nullptr);

  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  return 0;
}
