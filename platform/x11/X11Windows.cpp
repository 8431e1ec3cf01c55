// The X windows behind the model's records, the registered-message atoms, the program's icon,
// message boxes and the end of the process.
#include "platform/x11/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/model/DialogTemplate.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11ClipboardEvents.h"
#include "platform/x11/X11CursorState.h"
#include "platform/x11/X11MessageBox.h"
#include "platform/x11/X11Monitors.h"
#include "platform/x11/X11Ports.h"
#include "platform/x11/X11Surfaces.h"

namespace qv::x11 {

namespace {
bool g_bWindowsGone = false;
}  // namespace

CX11Windows::CX11Windows() { InitDesktop(); }
CX11Windows::~CX11Windows() { g_bWindowsGone = true; }
bool WindowsGone() { return g_bWindowsGone; }

BOOL CX11Windows::WaitForScreenQuiet(UINT quietMs, UINT deadlineMs) {
  return x11::WaitForScreenQuiet(quietMs, deadlineMs);
}

CX11Windows& Windows() {
  static CX11Windows s_windows;
  return s_windows;
}

std::unique_ptr<model::WindowRecord> CX11Windows::NewRecord() {
  return std::make_unique<CX11Window>();
}

CX11Window* CX11Windows::FindX(Window xid) {
  const auto it = m_byXid.find(xid);
  return it == m_byXid.end() ? nullptr : it->second;
}

BOOL CX11Windows::GetVirtualScreenRect(Rect* rect) {
  CX11Display& display = CX11Display::Get();
  if (!display.IsOpen() || rect == nullptr) return FALSE;
  *rect = MonitorsBounds(QueryMonitors(display.Dpy(), display.Root()), ScreenRect());
  return TRUE;
}

Rect CX11Windows::ScreenRect() const {
  CX11Display& display = CX11Display::Get();
  return Rect{0, 0, display.Width(), display.Height()};
}

Window CX11Windows::CreateDialogWindow(const Rect& rect) {
  CX11Display& display = CX11Display::Get();
  Display* dpy = display.Dpy();
  XSetWindowAttributes attributes{};
  // No window manager frame, nothing painted by the server: the program draws every pixel.
  attributes.override_redirect = True;
  attributes.background_pixmap = None;
  attributes.border_pixel = 0;
  attributes.backing_store = NotUseful;
  attributes.save_under = False;
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                          KeyPressMask | KeyReleaseMask | FocusChangeMask | EnterWindowMask |
                          StructureNotifyMask;
  const Window xid = XCreateWindow(
      dpy, display.Root(), rect.left, rect.top,
      static_cast<unsigned>(std::max(1, rect.right - rect.left)),
      static_cast<unsigned>(std::max(1, rect.bottom - rect.top)), 0, CopyFromParent, InputOutput,
      CopyFromParent,
      CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWBackingStore | CWSaveUnder |
          CWEventMask,
      &attributes);
  if (xid == None) return None;
  XChangeProperty(dpy, xid, display.WmProtocols, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&display.WmDeleteWindow), 1);
  XClassHint hint{const_cast<char*>("quorvane"), const_cast<char*>("Quorvane")};
  XSetClassHint(dpy, xid, &hint);
  XStoreName(dpy, xid, "quorvane");
  return xid;
}

bool CX11Windows::RealCreate(model::WindowRecord& record) {
  // Only dialogs show: the owner frame never does, and a message box makes its own window.
  if (record.kind != model::WindowKind::Dialog) return true;
  if (!CX11Display::Get().IsOpen()) return false;
  auto& w = static_cast<CX11Window&>(record);
  w.xid = CreateDialogWindow(w.rect);
  if (w.xid == None) return false;
  m_byXid[w.xid] = &w;
  return true;
}

void CX11Windows::RealDestroy(model::WindowRecord& record) {
  auto& w = static_cast<CX11Window&>(record);
  Display* dpy = CX11Display::Get().Dpy();
  if (w.xid == None || dpy == nullptr) return;
  m_byXid.erase(w.xid);
  NoteWindowDrawn(w.xid);
  XDestroyWindow(dpy, w.xid);
  XFlush(dpy);
  w.xid = None;
  w.mapped = false;
}

void CX11Windows::RealPlace(model::WindowRecord& record) {
  auto& w = static_cast<CX11Window&>(record);
  if (w.xid == None) return;
  Display* dpy = CX11Display::Get().Dpy();
  const int cx = w.rect.right - w.rect.left;
  const int cy = w.rect.bottom - w.rect.top;
  // X has no window of no size: such a window shows nothing, so it is taken off the screen.
  if (!w.visible() || cx <= 0 || cy <= 0) {
    if (w.mapped) {
      XUnmapWindow(dpy, w.xid);
      w.mapped = false;
      XFlush(dpy);
    }
    return;
  }
  XMoveResizeWindow(dpy, w.xid, w.rect.left, w.rect.top, static_cast<unsigned>(cx),
                    static_cast<unsigned>(cy));
  if (!w.mapped) {
    XMapRaised(dpy, w.xid);
    w.mapped = true;
  }
  // Not flushed here: the map goes out with the first paint (a copy to a window syncs) or when
  // the loop next waits. Sent alone, it would wake the server while it is still busy with the
  // picture's copy, and the program's next requests would wait for the processor behind it.
}

void CX11Windows::RealFocus(model::WindowRecord* record) {
  auto* w = static_cast<CX11Window*>(record);
  if (w == nullptr || w->xid == None || !w->mapped) return;
  Display* dpy = CX11Display::Get().Dpy();
  XSetInputFocus(dpy, w->xid, RevertToParent, CurrentTime);  // sent as the map is
}

void CX11Windows::RedrawOtherPrograms() {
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

UINT CX11Windows::AtomNumber(const std::string& key) {
  CX11Display& display = CX11Display::Get();
  if (!display.IsOpen()) return 0;
  // The server's atom for the text: the same number in every client of the display.
  const Atom atom = display.Intern(key.c_str());
  if (atom != None && atom <= 0x3FFF) return static_cast<UINT>(0xC000 + atom);
  // A server with very many atoms: numbered in this process only, from the top down.
  auto [it, added] = m_localMessages.emplace(key, m_nextLocalMessage);
  if (added) --m_nextLocalMessage;
  return it->second;
}

IconHandle CX11Windows::LoadIcon(int resourceId) {
  // The program's one icon group; X shows no icon for the overlay, so a token stands for it.
  static char s_icon = 0;
  return resourceId == model::kProgramIconId ? reinterpret_cast<IconHandle>(&s_icon) : nullptr;
}

int CX11Windows::RunMessageBox(model::WindowRecord& box, const char* caption, UINT type) {
  (void)type;  // one OK button is all the program asks for
  const std::string title = caption != nullptr ? caption : "";
  std::fprintf(stderr, "%s: %s\n", title.c_str(), box.text.c_str());
  if (CX11Display::Get().IsOpen()) ::qv::x11::RunMessageBox(title, box.text);
  return IDOK;
}

void ShutDown() {
  static bool s_done = false;
  if (s_done) return;
  s_done = true;
  CX11Display& display = CX11Display::Get();
  if (!display.IsOpen()) return;
  ClipboardHandOver();
  XSync(display.Dpy(), False);
}

void CX11Windows::ExitProcess(int status) {
  ShutDown();
  std::exit(status);
}

void CX11Windows::ServeOther(const XEvent& event) {
  // The clipboard is served and repaints are remembered; input to the program's other windows
  // is dropped, as it is for the disabled owner of a modal box.
  if (ClipboardHandleEvent(event)) return;
  if (event.type == Expose) {
    NoteWindowExposed(event.xexpose.window, event.xexpose.serial);
    if (CX11Window* w = FindX(event.xexpose.window)) Invalidate(w->hwnd, false);
  }
}

Window CX11Windows::XidOf(WindowHandle hwnd) {
  const model::WindowRecord* w = Record(hwnd);
  if (w == nullptr || w->destroyed) return None;
  if (w->kind == model::WindowKind::Desktop) return CX11Display::Get().Root();
  return static_cast<const CX11Window*>(w)->xid;
}

void CX11Windows::ApplyCursor(Cursor cursor) {
  Display* dpy = CX11Display::Get().Dpy();
  if (dpy == nullptr) return;
  for (auto& [xid, w] : m_byXid) XDefineCursor(dpy, xid, cursor);
  XFlush(dpy);
}

IWindows& X11Windows() { return Windows(); }

void ServeOtherEvents(const XEvent& event) { Windows().ServeOther(event); }

void ApplyCursorToWindows(Cursor cursor) { Windows().ApplyCursor(cursor); }

Window XWindowOf(WindowHandle hwnd) { return Windows().XidOf(hwnd); }

void ValidateWindow(WindowHandle hwnd) { Windows().Validate(hwnd); }

}  // namespace qv::x11
