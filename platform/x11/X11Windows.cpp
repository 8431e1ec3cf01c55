// Windows, the thread's message queue, the framework's modal dialog and the keyboard hooks on Xlib.
// X events become the core's window messages here; nothing is decided beyond what the Windows
// window manager and dialog manager would do.
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/framework/Afx.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11HookSystem.h"
#include "platform/x11/X11Keys.h"
#include "platform/x11/X11Ports.h"

namespace qv::x11 {

namespace {

constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_F10 = 0x79;
constexpr LPARAM HTCLIENT = 1;
constexpr LPARAM kAltDown = LPARAM{1} << 29;

// How long a pointer grab that another client holds is retried before the program goes on
// without it, as it goes on without a capture the system refuses.
constexpr std::int64_t kGrabRetryMs = 1000;
constexpr int kGrabRetryStepMs = 10;

// The dialog template's 5x5 dialog units at the default dialog font.
constexpr int kTemplateWidth = 7;
constexpr int kTemplateHeight = 8;
constexpr int kDialogTemplateId = 102;
constexpr int kIconResourceId = 128;

enum class Kind { Desktop, Frame, Dialog };

struct CX11Window {
  Kind kind = Kind::Frame;
  Window xid = None;
  DWORD style = 0;
  DWORD exStyle = 0;
  Rect rect{};
  IMessageTarget* target = nullptr;
  bool invalid = false;
  bool mapped = false;
};

struct CModal {
  WindowHandle hwnd = nullptr;
  IMessageTarget* target = nullptr;
  bool ended = false;
  bool showOnIdle = true;
  LRESULT result = 0;
};

struct CHookRecord {
  int idHook = 0;
  HookProcX11 proc = nullptr;
  ModuleHandle module = nullptr;
};

WindowHandle HandleOf(CX11Window* w) { return reinterpret_cast<WindowHandle>(w); }

// Set once the windows are destroyed at exit: the hook library's own end comes after that.
bool g_bWindowsGone = false;

class CX11Windows final : public IWindows {
 public:
  ~CX11Windows() override { g_bWindowsGone = true; }
  CX11Windows() {
    auto desktop = std::make_unique<CX11Window>();
    desktop->kind = Kind::Desktop;
    desktop->style = WS_POPUP | WS_VISIBLE;
    m_desktop = HandleOf(desktop.get());
    m_windows.emplace(m_desktop, std::move(desktop));
  }

  // IWindows
  WindowHandle CreateFrameWindow(DWORD style) override {
    // Never shown: the record is all that is needed, no X window is made for it.
    auto w = std::make_unique<CX11Window>();
    w->kind = Kind::Frame;
    w->style = style;
    w->rect = Rect{0, 0, 640, 480};
    const WindowHandle hwnd = HandleOf(w.get());
    m_windows.emplace(hwnd, std::move(w));
    return hwnd;
  }

  BOOL DestroyWindow(WindowHandle hwnd) override {
    CX11Window* w = Find(hwnd);
    if (w == nullptr || w->kind == Kind::Desktop) return FALSE;
    if (w->target != nullptr) {
      IMessageTarget* target = w->target;
      target->WindowProc(Message{hwnd, WM_DESTROY, 0, 0});
      target->AttachHandle(nullptr);
    }
    if (m_capture == hwnd) ReleaseCapture();
    Display* dpy = CX11Display::Get().Dpy();
    if (w->xid != None && dpy != nullptr) {
      m_byXid.erase(w->xid);
      XDestroyWindow(dpy, w->xid);
      XFlush(dpy);
    }
    m_windows.erase(hwnd);
    return TRUE;
  }

  LRESULT DoModal(IMessageTarget& target, int templateId, WindowHandle owner) override {
    (void)owner;  // the owner frame is never shown, so there is nothing to disable
    CX11Display& display = CX11Display::Get();
    if (!display.IsOpen() || templateId != kDialogTemplateId) return -1;
    const WindowHandle hwnd = CreateDialogWindow();
    if (hwnd == nullptr) return -1;
    CX11Window* w = Find(hwnd);
    w->target = &target;
    target.AttachHandle(hwnd);

    CModal modal;
    modal.hwnd = hwnd;
    modal.target = &target;
    m_modal.push_back(&modal);
    target.WindowProc(Message{hwnd, WM_INITDIALOG, 0, 0});
    RunModalLoop(modal);
    m_modal.pop_back();
    if (Find(hwnd) != nullptr) DestroyWindow(hwnd);
    return modal.result;
  }

  void EndDialog(WindowHandle dialog, LRESULT result) override {
    for (CModal* modal : m_modal) {
      if (modal->hwnd == dialog) {
        modal->ended = true;
        modal->result = result;
      }
    }
    if (CX11Window* w = Find(dialog)) Hide(*w);
  }

  LRESULT DefaultProc(const Message& msg) override {
    CX11Window* w = Find(msg.hwnd);
    if (w == nullptr) return 0;
    switch (msg.message) {
      case WM_CLOSE:
        // Dialogs turn WM_CLOSE into Cancel; other windows are destroyed.
        if (w->kind == Kind::Dialog) {
          SendMessage(msg.hwnd, WM_COMMAND, static_cast<WPARAM>(IDCANCEL), 0);
        } else if (w->kind == Kind::Frame) {
          DestroyWindow(msg.hwnd);
        }
        return 0;
      case WM_SYSKEYDOWN:
        // Alt+F4 closes the window, by way of the system menu's Close.
        if ((msg.wParam & 0xFFFF) == VK_F4 && (msg.lParam & kAltDown) != 0) {
          SendMessage(msg.hwnd, WM_CLOSE, 0, 0);
        }
        return 0;
      case WM_PAINT:
        w->invalid = false;
        return 0;
      case WM_ERASEBKGND:
        return 1;
      case WM_SETCURSOR:
        return FALSE;
      default:
        return 0;
    }
  }

  BOOL IsDialogMessage(WindowHandle dialog, Message& msg) override {
    if (msg.hwnd != dialog || Find(dialog) == nullptr) return FALSE;
    if (msg.message == WM_KEYDOWN) {
      const UINT vk = static_cast<UINT>(msg.wParam & 0xFFFF);
      if (vk == VK_RETURN) {
        SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(IDOK), 0);
        return TRUE;
      }
      if (vk == VK_ESCAPE) {
        SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(IDCANCEL), 0);
        return TRUE;
      }
    }
    // Everything else for the dialog is dispatched by the dialog manager itself.
    Dispatch(msg);
    return TRUE;
  }

  LRESULT SendMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    return Dispatch(Message{hwnd, msg, wParam, lParam});
  }

  BOOL PostMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    // A null window makes a thread message.
    if (hwnd != nullptr && Find(hwnd) == nullptr) return FALSE;
    m_posted.push_back(Message{hwnd, msg, wParam, lParam});
    return TRUE;
  }

  UINT RegisterWindowMessage(const char* name) override {
    if (name == nullptr || *name == '\0') return 0;
    CX11Display& display = CX11Display::Get();
    if (!display.IsOpen()) return 0;
    // The server's atom for the text: the same number in every client of the display.
    const Atom atom = display.Intern(name);
    if (atom != None && atom <= 0x3FFF) return static_cast<UINT>(0xC000 + atom);
    // A server with very many atoms: numbered in this process only, from the top down.
    auto [it, added] = m_localMessages.emplace(name, m_nextLocalMessage);
    if (added) --m_nextLocalMessage;
    return it->second;
  }

  BOOL ModifyStyle(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) override {
    CX11Window* w = Find(hwnd);
    return w != nullptr && Modify(&w->style, remove, add, flags);
  }
  BOOL ModifyStyleEx(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) override {
    CX11Window* w = Find(hwnd);
    return w != nullptr && Modify(&w->exStyle, remove, add, flags);
  }

  BOOL MoveWindow(WindowHandle hwnd, int x, int y, int cx, int cy, BOOL repaint) override {
    CX11Window* w = Find(hwnd);
    if (w == nullptr || w->kind == Kind::Desktop) return FALSE;
    Place(*w, x, y, cx, cy);
    if (repaint) w->invalid = true;
    return TRUE;
  }

  BOOL SetWindowPosNoTopMost(WindowHandle hwnd, int x, int y, int cx, int cy,
                             UINT flags) override {
    CX11Window* w = Find(hwnd);
    if (w == nullptr || w->kind == Kind::Desktop) return FALSE;
    if ((flags & SWP_SHOWWINDOW) != 0) w->style |= WS_VISIBLE;
    Place(*w, x, y, cx, cy);
    // Showing a window activates it: the keys come to it.
    if ((flags & SWP_SHOWWINDOW) != 0 && w->mapped) Focus(*w);
    return TRUE;
  }

  WindowHandle GetDesktopWindow() override { return m_desktop; }

  BOOL GetWindowRect(WindowHandle hwnd, Rect* rect) override {
    CX11Window* w = Find(hwnd);
    if (w == nullptr || rect == nullptr) return FALSE;
    if (w->kind == Kind::Desktop) {
      CX11Display& display = CX11Display::Get();
      *rect = Rect{0, 0, display.Width(), display.Height()};
    } else {
      *rect = w->rect;
    }
    return TRUE;
  }

  WindowHandle SetCapture(WindowHandle hwnd) override {
    const WindowHandle previous = m_capture;
    CX11Window* w = Find(hwnd);
    if (w == nullptr || w->kind != Kind::Dialog) return previous;
    m_capture = hwnd;
    if (w->mapped) {
      GrabPointer(*w);
      Focus(*w);
    }
    return previous;
  }

  BOOL WaitForScreenQuiet(UINT quietMs, UINT deadlineMs) override {
    return x11::WaitForScreenQuiet(quietMs, deadlineMs);
  }

  BOOL RedrawWindow(WindowHandle hwnd, UINT flags) override {
    if (hwnd == nullptr) hwnd = m_desktop;
    CX11Window* w = Find(hwnd);
    if (w == nullptr) return FALSE;
    if ((flags & RDW_INVALIDATE) == 0) return TRUE;
    if (w->kind != Kind::Desktop) {
      w->invalid = true;
      return TRUE;
    }
    for (auto& [handle, window] : m_windows) {
      if (window->kind == Kind::Dialog && window->mapped) window->invalid = true;
    }
    if ((flags & RDW_ALLCHILDREN) != 0) InvalidateOtherClients();
    return TRUE;
  }

  IconHandle LoadIcon(int resourceId) override {
    // The program's one icon group; X shows no icon for the overlay, so a token stands for it.
    static char s_icon = 0;
    return resourceId == kIconResourceId ? reinterpret_cast<IconHandle>(&s_icon) : nullptr;
  }

  int MessageBox(WindowHandle owner, const char* text, UINT type) override {
    (void)owner;
    (void)type;
    const CWinApp* app = AfxGetApp();
    const std::string title = app != nullptr ? app->m_strAppName : "quorvane";
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text != nullptr ? text : "");
    if (CX11Display::Get().IsOpen()) RunMessageBox(title, text != nullptr ? text : "");
    return IDOK;
  }

  void ExitProcess(int status) override {
    ShutDown();
    std::exit(status);
  }

  // The system side of the keyboard hooks.
  HookHandle SetHook(int idHook, HookProcX11 proc, ModuleHandle module) {
    if (idHook != WH_KEYBOARD || proc == nullptr) return nullptr;
    auto record = std::make_unique<CHookRecord>();
    record->idHook = idHook;
    record->proc = proc;
    record->module = module;
    const auto handle = reinterpret_cast<HookHandle>(record.get());
    m_hooks.insert(m_hooks.begin(), std::move(record));  // the newest runs first
    return handle;
  }

  BOOL Unhook(HookHandle hook) {
    for (std::size_t i = 0; i < m_hooks.size(); ++i) {
      if (reinterpret_cast<HookHandle>(m_hooks[i].get()) == hook) {
        m_hooks.erase(m_hooks.begin() + static_cast<std::ptrdiff_t>(i));
        if (m_running > i) --m_running;
        return TRUE;
      }
    }
    return FALSE;
  }

  // The hook handle is not needed to find the next one: the chain position of the running hook
  // is known, as it is to the Windows system.
  LRESULT CallNext(int nCode, WPARAM wParam, LPARAM lParam) {
    if (!m_inHooks) return 0;
    return RunFrom(m_running + 1, nCode, wParam, lParam);
  }

  // Events for our windows while a nested loop of our own waits (a message box): the clipboard
  // is served and repaints are remembered; input to the program's other windows is dropped, as
  // it is for the disabled owner of a modal box.
  void ServeOther(const XEvent& event) {
    if (ClipboardHandleEvent(event)) return;
    if (event.type == Expose) {
      if (CX11Window* w = FindX(event.xexpose.window)) w->invalid = true;
    }
  }

  Window XidOf(WindowHandle hwnd) {
    CX11Window* w = Find(hwnd);
    if (w == nullptr) return None;
    return w->kind == Kind::Desktop ? CX11Display::Get().Root() : w->xid;
  }

  void Validate(WindowHandle hwnd) {
    if (CX11Window* w = Find(hwnd)) w->invalid = false;
  }

  void ApplyCursor(Cursor cursor) {
    Display* dpy = CX11Display::Get().Dpy();
    if (dpy == nullptr) return;
    for (auto& [handle, w] : m_windows) {
      if (w->xid != None) XDefineCursor(dpy, w->xid, cursor);
    }
    if (m_bGrabbed) {
      XChangeActivePointerGrab(dpy, kGrabMask, cursor, CurrentTime);
    }
    XFlush(dpy);
  }

 private:
  static constexpr unsigned int kGrabMask =
      ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;

  CX11Window* Find(WindowHandle hwnd) {
    const auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : it->second.get();
  }
  CX11Window* FindX(Window xid) {
    const auto it = m_byXid.find(xid);
    return it == m_byXid.end() ? nullptr : it->second;
  }

  static BOOL Modify(DWORD* value, DWORD remove, DWORD add, UINT flags) {
    (void)flags;  // no frame to recompute: the X windows have none
    const DWORD updated = (*value & ~remove) | add;
    if (updated == *value) return FALSE;
    *value = updated;
    return TRUE;
  }

  WindowHandle CreateDialogWindow() {
    CX11Display& display = CX11Display::Get();
    Display* dpy = display.Dpy();
    XSetWindowAttributes attributes{};
    // No window manager frame, nothing painted by the server: the program draws every pixel.
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;
    attributes.backing_store = NotUseful;
    attributes.save_under = False;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | KeyPressMask | KeyReleaseMask | FocusChangeMask |
                            EnterWindowMask | StructureNotifyMask;
    const Window xid = XCreateWindow(
        dpy, display.Root(), 0, 0, kTemplateWidth, kTemplateHeight, 0, CopyFromParent,
        InputOutput, CopyFromParent,
        CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWBackingStore | CWSaveUnder |
            CWEventMask,
        &attributes);
    if (xid == None) return nullptr;
    XChangeProperty(dpy, xid, display.WmProtocols, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&display.WmDeleteWindow), 1);
    XClassHint hint{const_cast<char*>("quorvane"), const_cast<char*>("Quorvane")};
    XSetClassHint(dpy, xid, &hint);
    XStoreName(dpy, xid, "quorvane");

    auto w = std::make_unique<CX11Window>();
    w->kind = Kind::Dialog;
    w->xid = xid;
    // The template's styles: a hidden popup, kept off the taskbar only by the program.
    w->style = 0x80000041;
    w->exStyle = 0x00040020;
    w->rect = Rect{0, 0, kTemplateWidth, kTemplateHeight};
    const WindowHandle hwnd = HandleOf(w.get());
    m_byXid[xid] = w.get();
    m_windows.emplace(hwnd, std::move(w));
    return hwnd;
  }

  void Place(CX11Window& w, int x, int y, int cx, int cy) {
    w.rect = Rect{x, y, x + cx, y + cy};
    if (w.xid == None) return;
    Display* dpy = CX11Display::Get().Dpy();
    // X has no window of no size: such a window shows nothing, so it is taken off the screen.
    if (cx <= 0 || cy <= 0) {
      Unmap(w);
      return;
    }
    XMoveResizeWindow(dpy, w.xid, x, y, static_cast<unsigned>(cx), static_cast<unsigned>(cy));
    if ((w.style & WS_VISIBLE) != 0 && !w.mapped) {
      XMapRaised(dpy, w.xid);
      w.mapped = true;
      w.invalid = true;
    }
    XFlush(dpy);
  }

  void Unmap(CX11Window& w) {
    if (!w.mapped) return;
    Display* dpy = CX11Display::Get().Dpy();
    XUnmapWindow(dpy, w.xid);
    w.mapped = false;
    if (m_capture == HandleOf(&w)) ReleaseCapture();
    XFlush(dpy);
  }

  void Hide(CX11Window& w) {
    w.style &= ~WS_VISIBLE;
    if (w.xid != None) Unmap(w);
  }

  void Focus(CX11Window& w) {
    Display* dpy = CX11Display::Get().Dpy();
    XSetInputFocus(dpy, w.xid, RevertToParent, CurrentTime);
    XFlush(dpy);
  }

  void GrabPointer(CX11Window& w) {
    Display* dpy = CX11Display::Get().Dpy();
    const std::int64_t deadline = NowMs() + kGrabRetryMs;
    for (;;) {
      // Owner events: a message box of ours still gets its own clicks during the grab.
      const int status = XGrabPointer(dpy, w.xid, True, kGrabMask, GrabModeAsync, GrabModeAsync,
                                      None, CurrentXCursor(), CurrentTime);
      if (status == GrabSuccess) {
        m_bGrabbed = true;
        return;
      }
      if (status != AlreadyGrabbed && status != GrabFrozen) break;
      if (NowMs() >= deadline) break;
      poll(nullptr, 0, kGrabRetryStepMs);
    }
    std::fprintf(stderr, "quorvane: the pointer is held by another program; going on without it\n");
  }

  void ReleaseCapture() {
    m_capture = nullptr;
    if (!m_bGrabbed) return;
    Display* dpy = CX11Display::Get().Dpy();
    XUngrabPointer(dpy, CurrentTime);
    XFlush(dpy);
    m_bGrabbed = false;
  }

  void InvalidateOtherClients() {
    CX11Display& display = CX11Display::Get();
    Display* dpy = display.Dpy();
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    CErrorTrap trap(dpy);  // a window may vanish on the way
    if (XQueryTree(dpy, display.Root(), &rootReturn, &parent, &children, &count) == 0) return;
    XClearArea(dpy, display.Root(), 0, 0, 0, 0, True);
    for (unsigned int i = 0; i < count; ++i) {
      if (FindX(children[i]) != nullptr || children[i] == display.HelperWindow()) continue;
      XWindowAttributes attributes;
      if (XGetWindowAttributes(dpy, children[i], &attributes) == 0) continue;
      if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
      XClearArea(dpy, children[i], 0, 0, 0, 0, True);
    }
    if (children != nullptr) XFree(children);
  }

  LRESULT Dispatch(const Message& msg) {
    if (msg.hwnd == nullptr) return 0;  // thread messages have no window to go to
    CX11Window* w = Find(msg.hwnd);
    if (w == nullptr) return 0;
    if (w->target != nullptr) return w->target->WindowProc(msg);
    return DefaultProc(msg);
  }

  LRESULT RunFrom(std::size_t index, int nCode, WPARAM wParam, LPARAM lParam) {
    if (index >= m_hooks.size()) return 0;
    const std::size_t outer = m_running;
    const bool wasIn = m_inHooks;
    m_running = index;
    m_inHooks = true;
    const LRESULT result = m_hooks[index]->proc(nCode, wParam, lParam);
    m_running = outer;
    m_inHooks = wasIn;
    return result;
  }

  static bool IsKeystroke(UINT message) {
    return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN ||
           message == WM_SYSKEYUP;
  }

  void RunModalLoop(CModal& modal) {
    Message msg;
    while (!modal.ended && Take(modal, &msg)) {
      // The keyboard hooks see each keystroke as it is taken; a hook that returns nonzero
      // swallows it.
      if (IsKeystroke(msg.message) && !m_hooks.empty() &&
          RunFrom(0, HC_ACTION, msg.wParam, msg.lParam) != 0) {
        continue;
      }
      if (modal.target->PreTranslateMessage(msg)) continue;
      Dispatch(msg);
    }
  }

  // The next message for the loop: posted messages first, then input from the server, then a
  // repaint once nothing else waits. Blocks until there is one; false once the dialog has ended.
  bool Take(CModal& modal, Message* msg) {
    Display* dpy = CX11Display::Get().Dpy();
    for (;;) {
      if (modal.ended || Find(modal.hwnd) == nullptr) return false;
      if (!m_posted.empty()) {
        *msg = m_posted.front();
        m_posted.pop_front();
        return true;
      }
      if (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (Translate(event, msg)) return true;
        continue;
      }
      if (TakePaint(msg)) return true;
      // As the framework's modal loop does, a dialog still hidden when its queue first runs dry
      // is shown then.
      if (modal.showOnIdle) {
        modal.showOnIdle = false;
        CX11Window* w = Find(modal.hwnd);
        if ((w->style & WS_VISIBLE) == 0) {
          w->style |= WS_VISIBLE;
          Place(*w, w->rect.left, w->rect.top, w->rect.right - w->rect.left,
                w->rect.bottom - w->rect.top);
        }
        continue;
      }
      WaitForEvents(dpy);
    }
  }

  bool TakePaint(Message* msg) {
    for (auto& [handle, w] : m_windows) {
      if (w->invalid && w->mapped && w->target != nullptr) {
        *msg = Message{handle, WM_PAINT, 0, 0};
        return true;
      }
      if (w->invalid && !w->mapped) w->invalid = false;  // nothing of it is on the screen
    }
    return false;
  }

  void WaitForEvents(Display* dpy) {
    if (!m_bAutoRepeatAsked) {
      // Held keys then give repeated presses and one release, as Windows gives repeated
      // key-downs and one key-up. Asked once the picture is up: until then no key is read.
      Bool supported = False;
      XkbSetDetectableAutoRepeat(dpy, True, &supported);
      m_bDetectableRepeat = supported == True;
      m_bAutoRepeatAsked = true;
    }
    ApplyPendingCursor();
    XFlush(dpy);
    // Flushing also reads what the server sent meanwhile: those events wait in Xlib's queue,
    // not on the socket.
    if (XEventsQueued(dpy, QueuedAlready) > 0) return;
    WaitForServer(dpy);
  }

  WPARAM MouseFlags(unsigned int state) const {
    WPARAM flags = 0;
    if (state & Button1Mask) flags |= MK_LBUTTON;
    if (state & Button2Mask) flags |= MK_MBUTTON;
    if (state & Button3Mask) flags |= MK_RBUTTON;
    if (state & ShiftMask) flags |= MK_SHIFT;
    if (state & ControlMask) flags |= MK_CONTROL;
    return flags;
  }

  // Windows asks the window under the pointer for its shape before each mouse message, unless
  // a window has the capture.
  void SendSetCursor(WindowHandle hwnd, UINT mouseMessage) {
    if (m_capture != nullptr) return;
    SendMessage(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                HTCLIENT | static_cast<LPARAM>(static_cast<std::uint32_t>(mouseMessage) << 16));
  }

  bool TranslateButton(const XButtonEvent& e, CX11Window& w, bool press, Message* msg) {
    UINT message = 0;
    WPARAM bit = 0;
    switch (e.button) {
      case Button1: message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP; bit = MK_LBUTTON; break;
      case Button2: message = press ? WM_MBUTTONDOWN : WM_MBUTTONUP; bit = MK_MBUTTON; break;
      case Button3: message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP; bit = MK_RBUTTON; break;
      default: return false;  // wheel steps: the program takes none
    }
    // The state is the one before the event; the message carries the one after it.
    WPARAM flags = MouseFlags(e.state);
    flags = press ? (flags | bit) : (flags & ~bit);
    const WindowHandle hwnd = m_capture != nullptr ? m_capture : HandleOf(&w);
    if (press) SendSetCursor(hwnd, message);
    *msg = Message{hwnd, message, flags, ClientPoint(hwnd, e.x_root, e.y_root)};
    return true;
  }

  LPARAM ClientPoint(WindowHandle hwnd, int xRoot, int yRoot) {
    const CX11Window* w = Find(hwnd);
    const Rect r = w != nullptr ? w->rect : Rect{};
    return LParamFromPoint(Point{xRoot - r.left, yRoot - r.top});
  }

  bool TranslateKey(XKeyEvent& e, CX11Window& w, bool press, Message* msg) {
    Display* dpy = CX11Display::Get().Dpy();
    if (!press && !m_bDetectableRepeat && XEventsQueued(dpy, QueuedAfterReading) > 0) {
      // Without detectable auto-repeat the server sends a release before each repeated press,
      // with the same time: that release is dropped, the press becomes a repeat.
      XEvent next;
      XPeekEvent(dpy, &next);
      if (next.type == KeyPress && next.xkey.keycode == e.keycode && next.xkey.time == e.time) {
        return false;
      }
    }
    const KeySym base = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(e.keycode), 0, 0);
    KeySym resolved = NoSymbol;
    char text[8];
    XLookupString(&e, text, sizeof text, &resolved, nullptr);
    UINT vk = VirtualKeyFromKeysyms(base, resolved);
    // Layouts without Latin letters on the first group: the code of the key's Latin symbol.
    for (int group = 1; vk == 0 && group < 4; ++group) {
      vk = VirtualKeyFromKeysyms(XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(e.keycode), group, 0),
                                 NoSymbol);
    }
    if (vk == 0) return false;

    const bool wasDown = m_keysDown.count(vk) != 0;
    if (press) {
      m_keysDown.insert(vk);
    } else {
      m_keysDown.erase(vk);
    }
    const bool alt = (e.state & Mod1Mask) != 0 || (press && vk == 0x12);
    const bool control = (e.state & ControlMask) != 0;
    // Alt without Control, and F10, make the system keystrokes.
    const bool system = (alt && !control) || vk == VK_F10;
    UINT message = press ? WM_KEYDOWN : WM_KEYUP;
    if (system) message = press ? WM_SYSKEYDOWN : WM_SYSKEYUP;

    // The keystroke flags: repeat count 1, scan code, extended key, context (Alt), previous
    // state, transition.
    const unsigned scan = e.keycode >= 8 ? (e.keycode - 8) & 0xFFu : 0u;
    std::uint32_t flags = 1u | (scan << 16);
    if (IsExtendedKey(base, resolved)) flags |= 1u << 24;
    if (alt && !control) flags |= 1u << 29;
    if (!press || wasDown) flags |= 1u << 30;
    if (!press) flags |= 1u << 31;
    const WindowHandle hwnd = HandleOf(&w);
    *msg = Message{hwnd, message, vk, static_cast<LPARAM>(static_cast<std::int32_t>(flags))};
    return true;
  }

  // One X event: true with *msg set when it becomes a queued message. Messages that Windows
  // sends rather than posts (focus, close, pointer shape) are delivered here directly.
  bool Translate(XEvent& event, Message* msg) {
    CX11Display& display = CX11Display::Get();
    if (ClipboardHandleEvent(event)) return false;
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      return false;
    }
    CX11Window* w = FindX(event.xany.window);
    if (w == nullptr) return false;
    const WindowHandle hwnd = HandleOf(w);
    switch (event.type) {
      case Expose:
        w->invalid = true;
        return false;
      case ButtonPress:
      case ButtonRelease:
        display.NoteEventTime(event.xbutton.time);
        return TranslateButton(event.xbutton, *w, event.type == ButtonPress, msg);
      case MotionNotify: {
        display.NoteEventTime(event.xmotion.time);
        const WindowHandle target = m_capture != nullptr ? m_capture : hwnd;
        SendSetCursor(target, WM_MOUSEMOVE);
        *msg = Message{target, WM_MOUSEMOVE, MouseFlags(event.xmotion.state),
                       ClientPoint(target, event.xmotion.x_root, event.xmotion.y_root)};
        return true;
      }
      case EnterNotify:
        display.NoteEventTime(event.xcrossing.time);
        SendSetCursor(hwnd, WM_MOUSEMOVE);
        return false;
      case KeyPress:
      case KeyRelease:
        display.NoteEventTime(event.xkey.time);
        return TranslateKey(event.xkey, *w, event.type == KeyPress, msg);
      case FocusIn:
      case FocusOut: {
        const XFocusChangeEvent& f = event.xfocus;
        // Grabs and moves among the window's own parts are not a change of the focus.
        if (f.mode == NotifyGrab || f.mode == NotifyUngrab) return false;
        if (f.detail == NotifyInferior || f.detail == NotifyPointer ||
            f.detail == NotifyPointerRoot || f.detail == NotifyDetailNone) {
          return false;
        }
        SendMessage(hwnd, event.type == FocusIn ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
        return false;
      }
      case ClientMessage:
        if (event.xclient.message_type == display.WmProtocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == display.WmDeleteWindow) {
          SendMessage(hwnd, WM_CLOSE, 0, 0);
        }
        return false;
      case MapNotify:
        w->mapped = true;
        return false;
      case UnmapNotify:
        return false;
      default:
        return false;
    }
  }

  std::map<WindowHandle, std::unique_ptr<CX11Window>> m_windows;
  std::map<Window, CX11Window*> m_byXid;
  WindowHandle m_desktop = nullptr;
  WindowHandle m_capture = nullptr;
  bool m_bGrabbed = false;
  std::deque<Message> m_posted;
  std::vector<CModal*> m_modal;
  std::vector<std::unique_ptr<CHookRecord>> m_hooks;  // newest first
  std::size_t m_running = 0;
  bool m_inHooks = false;
  std::set<UINT> m_keysDown;
  bool m_bAutoRepeatAsked = false;
  bool m_bDetectableRepeat = false;
  std::map<std::string, UINT> m_localMessages;
  UINT m_nextLocalMessage = 0xFFFF;
};

CX11Windows& Windows() {
  static CX11Windows s_windows;
  return s_windows;
}

}  // namespace

IWindows& X11Windows() { return Windows(); }

void ServeOtherEvents(const XEvent& event) { Windows().ServeOther(event); }

void ApplyCursorToWindows(Cursor cursor) { Windows().ApplyCursor(cursor); }

Window XWindowOf(WindowHandle hwnd) { return Windows().XidOf(hwnd); }

void ValidateWindow(WindowHandle hwnd) { Windows().Validate(hwnd); }

}  // namespace qv::x11

extern "C" {

qv::UINT QvX11RegisterWindowMessageA(const char* name) {
  return qv::x11::Windows().RegisterWindowMessage(name);
}

qv::HookHandle QvX11SetWindowsHookExA(int idHook, qv::HookProcX11 proc, qv::ModuleHandle module,
                                      qv::DWORD threadId) {
  (void)threadId;  // one thread: every hook is the program's own
  return qv::x11::Windows().SetHook(idHook, proc, module);
}

qv::LRESULT QvX11CallNextHookEx(qv::HookHandle hook, int nCode, qv::WPARAM wParam,
                                qv::LPARAM lParam) {
  (void)hook;
  return qv::x11::Windows().CallNext(nCode, wParam, lParam);
}

qv::BOOL QvX11UnhookWindowsHookEx(qv::HookHandle hook) {
  // The chain ended with the program's windows; there is no hook left to remove.
  if (qv::x11::g_bWindowsGone) return qv::FALSE;
  return qv::x11::Windows().Unhook(hook);
}

qv::BOOL QvX11PostMessageA(qv::WindowHandle hwnd, qv::UINT msg, qv::WPARAM wParam,
                           qv::LPARAM lParam) {
  return qv::x11::Windows().PostMessage(hwnd, msg, wParam, lParam);
}

}  // extern "C"
