// The X11 implementations of the ports, one object of each for the whole process, built on first
// use, and what they share with each other: the objects behind the core's opaque handles.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "platform/model/GdiLifetime.h"
#include "platform/ports.h"

namespace qv::x11 {

// The program's ports on X11.
Ports& X11ProgramPorts();

IWindows& X11Windows();
IGdi& X11Gdi();
IClipboard& X11Clipboard();
ICursors& X11Cursors();
IKeyboardHook& X11KeyboardHook();

// A bitmap is a pixmap of the server; its pixels only come to us when a program asks for them.
struct CX11Bitmap {
  Pixmap pixmap = None;
  int width = 0;
  int height = 0;
  int depth = 0;
  bool selected = false;  // into a memory device context (one at a time)
  model::CGdiLifetime life;
};
CX11Bitmap* BitmapOf(BitmapHandle handle);  // null for a handle that is not a live bitmap
// Deletes a bitmap as its owner; one still selected goes when it is deselected.
void FreeBitmap(CX11Bitmap* bitmap);

// The X window behind a window handle (the root for the desktop); None when it has none.
Window XWindowOf(WindowHandle hwnd);
// BeginPaint's validation of the window's update region.
void ValidateWindow(WindowHandle hwnd);

// The events the windows' loop hands to the clipboard (selection traffic, the properties of an
// incremental transfer) and its deadlines. HandleEvent is true when the event was the clipboard's.
bool ClipboardHandleEvent(const XEvent& event);
int ClipboardNextTimeoutMs();  // -1: no deadline
void ClipboardCheckTimeouts();
// At the end of the process: hand the picture over to a running clipboard manager.
void ClipboardHandOver();

// The pointer shape that SetCursor chose last, for windows made later and for the grab; and
// the windows' side of SetCursor.
Cursor CurrentXCursor();
void ApplyCursorToWindows(Cursor cursor);
// Gives the windows the shape SetCursor chose, if it changed; the loop calls it before it waits.
void ApplyPendingCursor();

// Serves the clipboard while a nested loop of our own (a message box) waits for its window.
void ServeOtherEvents(const XEvent& event);

// The end of the process: the clipboard handover, then the connection closes.
void ShutDown();

// The message box window: returns once dismissed.
void RunMessageBox(const std::string& title, const std::string& text);

}  // namespace qv::x11
