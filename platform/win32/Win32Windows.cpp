// Windows, messages and the framework's modal dialog on USER32.
#include <cstdlib>
#include <cstring>

#include "platform/framework/Afx.h"
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Ports.h"

namespace qv::win32 {
namespace {

constexpr char kFrameClassName[] = "QuorvaneFrame";
constexpr char kModalDialogProp[] = "QuorvaneModalDialog";

// One running modal dialog: the core's window object, the dialog class's own window procedure
// (the platform's dialog behaviour, which gets every message the core leaves unhandled) and how
// the dialog ended. It lives on DoModal's stack; the window finds it through a property.
struct CModalDialog {
  explicit CModalDialog(IMessageTarget& t) : target(t) {}
  IMessageTarget& target;
  WNDPROC pfnDialogClassProc = nullptr;
  bool bEnded = false;
  bool bDestroyed = false;
  LRESULT nResult = 0;
};

CModalDialog* ModalDialogOf(HWND hwnd) {
  return static_cast<CModalDialog*>(::GetPropA(hwnd, kModalDialogProp));
}

// Once the dialog is initialised every message goes to the core's window object first.
::LRESULT CALLBACK ModalDialogWndProc(HWND hwnd, UINT msg, ::WPARAM wParam, ::LPARAM lParam) {
  CModalDialog* dialog = ModalDialogOf(hwnd);
  if (dialog == nullptr) return ::DefDlgProcA(hwnd, msg, wParam, lParam);
  const ::LRESULT result = dialog->target.WindowProc(Message{FromHwnd(hwnd), msg, wParam, lParam});
  if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(dialog->pfnDialogClassProc));
    ::RemovePropA(hwnd, kModalDialogProp);
    dialog->bDestroyed = true;
    dialog->target.AttachHandle(nullptr);
  }
  return result;
}

// The dialog procedure does nothing of its own (FALSE: the dialog class's defaults apply), except
// that WM_INITDIALOG, sent from inside CreateDialogParam, attaches the core's object and subclasses
// the window before the object gets the message.
INT_PTR CALLBACK ModalDialogProc(HWND hwnd, UINT msg, ::WPARAM wParam, ::LPARAM lParam) {
  if (msg != WM_INITDIALOG || ModalDialogOf(hwnd) != nullptr) return FALSE;
  auto* dialog = reinterpret_cast<CModalDialog*>(lParam);
  ::SetPropA(hwnd, kModalDialogProp, dialog);
  dialog->target.AttachHandle(FromHwnd(hwnd));
  dialog->pfnDialogClassProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ModalDialogWndProc)));
  return static_cast<INT_PTR>(
      dialog->target.WindowProc(Message{FromHwnd(hwnd), WM_INITDIALOG, wParam, lParam}));
}

// The owner of a modal dialog takes no input while the dialog runs.
class CDisabledOwner {
 public:
  explicit CDisabledOwner(HWND owner)
      : m_hOwner(owner != nullptr && owner != ::GetDesktopWindow() && ::IsWindowEnabled(owner)
                     ? owner
                     : nullptr) {
    if (m_hOwner != nullptr) ::EnableWindow(m_hOwner, FALSE);
  }
  ~CDisabledOwner() { Restore(); }
  CDisabledOwner(const CDisabledOwner&) = delete;
  CDisabledOwner& operator=(const CDisabledOwner&) = delete;
  void Restore() {
    if (m_hOwner != nullptr) ::EnableWindow(m_hOwner, TRUE);
    m_hOwner = nullptr;
  }

 private:
  HWND m_hOwner;
};

// Takes each message from the thread's queue until the dialog has ended or its window is gone.
// As the framework's modal loop does, a dialog still hidden when its queue first runs dry is
// shown then.
void RunModalLoop(CModalDialog& dialog, HWND hwnd) {
  MSG msg;
  bool showOnIdle = true;
  while (!dialog.bEnded && !dialog.bDestroyed) {
    // The wide forms, so that the characters TranslateMessage posts come as UTF-16 whatever
    // the code page; the window's procedure gets each message as it expects it.
    if (showOnIdle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      showOnIdle = false;
      if (!::IsWindowVisible(hwnd)) ::ShowWindow(hwnd, SW_SHOWNORMAL);
      continue;
    }
    const ::BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      // WM_QUIT ends the loop and stays in the queue for whoever runs the next one.
      if (got == 0) ::PostQuitMessage(static_cast<int>(msg.wParam));
      dialog.nResult = -1;
      return;
    }
    Message offered{FromHwnd(msg.hwnd), msg.message, msg.wParam, msg.lParam};
    if (dialog.target.PreTranslateMessage(offered)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

BOOL ModifyWindowLong(HWND hwnd, int index, DWORD remove, DWORD add, UINT flags) {
  const DWORD style = static_cast<DWORD>(::GetWindowLongA(hwnd, index));
  const DWORD newStyle = (style & ~remove) | add;
  if (style == newStyle) return FALSE;
  ::SetWindowLongA(hwnd, index, static_cast<LONG>(newStyle));
  if (flags != 0) {
    ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  }
  return TRUE;
}

// Two pictures of the screen, taken again and again until they agree for long enough. The system
// tells no program when others have repainted (under Wine the windows beneath may be other X
// clients, the window manager's frames among them), but what the screen shows can be compared.
class CScreenPictures {
 public:
  CScreenPictures() : m_screen(::GetDC(nullptr)) {
    RECT rc{};
    ::GetWindowRect(::GetDesktopWindow(), &rc);
    m_x = rc.left;
    m_y = rc.top;
    m_cx = rc.right - rc.left;
    m_cy = rc.bottom - rc.top;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = m_cx;
    bi.bmiHeader.biHeight = -m_cy;  // top-down rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    m_memory = ::CreateCompatibleDC(m_screen);
    for (int i = 0; i < 2; ++i) {
      m_dib[i] = ::CreateDIBSection(m_screen, &bi, DIB_RGB_COLORS, &m_bits[i], nullptr, 0);
    }
    if (m_memory != nullptr) m_old = ::SelectObject(m_memory, m_dib[0]);
  }
  ~CScreenPictures() {
    if (m_memory != nullptr) {
      ::SelectObject(m_memory, m_old);
      ::DeleteDC(m_memory);
    }
    for (HBITMAP dib : m_dib) {
      if (dib != nullptr) ::DeleteObject(dib);
    }
    if (m_screen != nullptr) ::ReleaseDC(nullptr, m_screen);
  }
  CScreenPictures(const CScreenPictures&) = delete;
  CScreenPictures& operator=(const CScreenPictures&) = delete;

  bool Usable() const {
    return m_screen != nullptr && m_memory != nullptr && m_dib[0] != nullptr &&
           m_dib[1] != nullptr && m_cx > 0 && m_cy > 0;
  }
  void Take(int index) {
    ::SelectObject(m_memory, m_dib[index]);
    ::BitBlt(m_memory, 0, 0, m_cx, m_cy, m_screen, m_x, m_y, SRCCOPY);
    ::GdiFlush();  // the bits are read directly next
  }
  bool Same() const {
    return std::memcmp(m_bits[0], m_bits[1], static_cast<std::size_t>(m_cx) * m_cy * 4) == 0;
  }

 private:
  HDC m_screen;
  HDC m_memory = nullptr;
  HGDIOBJ m_old = nullptr;
  HBITMAP m_dib[2] = {nullptr, nullptr};
  void* m_bits[2] = {nullptr, nullptr};
  int m_x = 0;
  int m_y = 0;
  int m_cx = 0;
  int m_cy = 0;
};

BOOL WaitForStillScreen(UINT quietMs, UINT deadlineMs) {
  CScreenPictures pictures;
  if (!pictures.Usable()) return TRUE;  // nothing to compare: capture as it is
  const ULONGLONG start = ::GetTickCount64();
  ULONGLONG lastChange = start;
  int newest = 0;
  pictures.Take(newest);
  for (;;) {
    ::Sleep(5);
    newest = 1 - newest;
    pictures.Take(newest);
    const ULONGLONG now = ::GetTickCount64();
    if (!pictures.Same()) lastChange = now;
    if (now - lastChange >= quietMs) return TRUE;
    if (now - start >= deadlineMs) return FALSE;
  }
}

ATOM RegisterFrameClass() {
  WNDCLASSA wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &::DefWindowProcA;
  wc.hInstance = ::GetModuleHandleA(nullptr);
  wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kFrameClassName;
  return ::RegisterClassA(&wc);
}

class CWin32Windows final : public IWindows {
 public:
  WindowHandle CreateFrameWindow(DWORD style) override {
    static const ATOM s_frameClass = RegisterFrameClass();
    (void)s_frameClass;
    return FromHwnd(::CreateWindowExA(0, kFrameClassName, nullptr, style, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                      nullptr, ::GetModuleHandleA(nullptr), nullptr));
  }

  BOOL DestroyWindow(WindowHandle hwnd) override { return ::DestroyWindow(ToHwnd(hwnd)); }

  LRESULT DoModal(IMessageTarget& target, int templateId, WindowHandle owner) override {
    CDisabledOwner disabledOwner(ToHwnd(owner));
    CModalDialog dialog(target);
    const HWND hwnd = ::CreateDialogParamA(::GetModuleHandleA(nullptr),
                                           MAKEINTRESOURCEA(templateId), ToHwnd(owner),
                                           &ModalDialogProc, reinterpret_cast<::LPARAM>(&dialog));
    if (hwnd == nullptr) return -1;
    RunModalLoop(dialog, hwnd);
    disabledOwner.Restore();
    if (!dialog.bDestroyed) ::DestroyWindow(hwnd);
    return dialog.nResult;
  }

  void EndDialog(WindowHandle dialog, LRESULT result) override {
    const HWND hwnd = ToHwnd(dialog);
    if (CModalDialog* modal = ModalDialogOf(hwnd)) {
      modal->bEnded = true;
      modal->nResult = result;
    }
    // Hides the window and wakes the loop with a null message.
    ::EndDialog(hwnd, static_cast<INT_PTR>(result));
  }

  LRESULT DefaultProc(const Message& msg) override {
    const HWND hwnd = ToHwnd(msg.hwnd);
    if (CModalDialog* modal = ModalDialogOf(hwnd); modal && modal->pfnDialogClassProc) {
      return ::CallWindowProcA(modal->pfnDialogClassProc, hwnd, msg.message, msg.wParam,
                               msg.lParam);
    }
    return ::DefWindowProcA(hwnd, msg.message, msg.wParam, msg.lParam);
  }

  BOOL IsDialogMessage(WindowHandle dialog, Message& msg) override {
    // The time and position are those of the message the loop took last, which this one is.
    MSG native{};
    native.hwnd = ToHwnd(msg.hwnd);
    native.message = msg.message;
    native.wParam = msg.wParam;
    native.lParam = msg.lParam;
    native.time = static_cast<DWORD>(::GetMessageTime());
    const DWORD pos = ::GetMessagePos();
    native.pt = POINT{static_cast<SHORT>(LOWORD(pos)), static_cast<SHORT>(HIWORD(pos))};
    return ::IsDialogMessageW(ToHwnd(dialog), &native);
  }

  LRESULT SendMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    return ::SendMessageA(ToHwnd(hwnd), msg, wParam, lParam);
  }
  BOOL PostMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    return ::PostMessageA(ToHwnd(hwnd), msg, wParam, lParam);
  }
  UINT RegisterWindowMessage(const char* name) override { return ::RegisterWindowMessageA(name); }

  BOOL ModifyStyle(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) override {
    return ModifyWindowLong(ToHwnd(hwnd), GWL_STYLE, remove, add, flags);
  }
  BOOL ModifyStyleEx(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) override {
    return ModifyWindowLong(ToHwnd(hwnd), GWL_EXSTYLE, remove, add, flags);
  }
  BOOL MoveWindow(WindowHandle hwnd, int x, int y, int cx, int cy, BOOL repaint) override {
    return ::MoveWindow(ToHwnd(hwnd), x, y, cx, cy, repaint);
  }
  BOOL SetWindowPosNoTopMost(WindowHandle hwnd, int x, int y, int cx, int cy,
                             UINT flags) override {
    return ::SetWindowPos(ToHwnd(hwnd), HWND_NOTOPMOST, x, y, cx, cy, flags);
  }
  WindowHandle GetDesktopWindow() override { return FromHwnd(::GetDesktopWindow()); }
  BOOL GetWindowRect(WindowHandle hwnd, Rect* rect) override {
    RECT rc{};
    if (!::GetWindowRect(ToHwnd(hwnd), &rc)) return FALSE;
    *rect = Rect{rc.left, rc.top, rc.right, rc.bottom};
    return TRUE;
  }
  WindowHandle SetCapture(WindowHandle hwnd) override {
    return FromHwnd(::SetCapture(ToHwnd(hwnd)));
  }
  BOOL RedrawWindow(WindowHandle hwnd, UINT flags) override {
    return ::RedrawWindow(ToHwnd(hwnd), nullptr, nullptr, flags);
  }

  BOOL WaitForScreenQuiet(UINT quietMs, UINT deadlineMs) override {
    return WaitForStillScreen(quietMs, deadlineMs);
  }

  IconHandle LoadIcon(int resourceId) override {
    // Shared, as the system's own icon loading is: nobody destroys it.
    return FromHicon(::LoadImageA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(resourceId),
                                  IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                  ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR | LR_SHARED));
  }

  int MessageBox(WindowHandle owner, const char* text, const char* caption, UINT type) override {
    return ::MessageBoxA(ToHwnd(owner), text, caption, type);
  }

  void ExitProcess(int status) override { std::exit(status); }

  short GetKeyState(int vk) override { return ::GetKeyState(vk); }
  BOOL GetVirtualScreenRect(Rect* rect) override {
    const int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int cx = ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int cy = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (cx <= 0 || cy <= 0) return FALSE;
    *rect = Rect{x, y, x + cx, y + cy};
    return TRUE;
  }
  BOOL SetTimer(WindowHandle hwnd, UINT id, UINT ms) override {
    return ::SetTimer(ToHwnd(hwnd), id, ms, nullptr) != 0;
  }
  BOOL KillTimer(WindowHandle hwnd, UINT id) override { return ::KillTimer(ToHwnd(hwnd), id); }
};

}  // namespace

IWindows& Win32Windows() {
  static CWin32Windows s_windows;
  return s_windows;
}

}  // namespace qv::win32
