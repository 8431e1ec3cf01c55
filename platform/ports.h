// The narrow interfaces through which the core reaches a window system.
//
// Each call is one real window-system call (or one framework contract), so that every failure the
// program reacts to can be produced by a backend on its own. Backends translate; they decide
// nothing. Results are plain values: no exception ever crosses these interfaces.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/types.h"

namespace qv {

// The side of a window that the core implements: the framework's window object.
// Backends call into it for every message that reaches one of the program's windows.
class IMessageTarget {
 public:
  virtual ~IMessageTarget() = default;
  // The backend hands the object its window handle as soon as the window exists
  // (before WM_INITDIALOG), and null once the window is destroyed.
  virtual void AttachHandle(WindowHandle hwnd) = 0;
  // Dispatch through the object's message map; messages it does not handle get the
  // window's default processing (IWindows::DefaultProc).
  virtual LRESULT WindowProc(const Message& msg) = 0;
  // The modal loop offers every message it retrieves here first; TRUE means consumed.
  virtual BOOL PreTranslateMessage(Message& msg) = 0;
};

class IWindows {
 public:
  virtual ~IWindows() = default;

  // The framework's hidden owner frame: a top-level WS_OVERLAPPEDWINDOW window of the default
  // frame class at the default position and size, with no title, parent or menu. Never shown.
  virtual WindowHandle CreateFrameWindow(DWORD style) = 0;
  virtual BOOL DestroyWindow(WindowHandle hwnd) = 0;

  // The framework's modal dialog: create the window from the dialog template `templateId`,
  // hidden, owned by `owner` (which is disabled while the dialog runs), attach `dialog`, deliver
  // WM_INITDIALOG through dialog.WindowProc, then run the modal loop: take each message from the
  // thread's queue (keyboard hooks see keystrokes as they are taken), offer it to
  // dialog.PreTranslateMessage, otherwise dispatch it to its window. The loop stops once
  // EndDialog has been called for the dialog (also from inside WM_INITDIALOG); then the window
  // is destroyed and the EndDialog result returned. Returns -1 when the window cannot be made.
  virtual LRESULT DoModal(IMessageTarget& dialog, int templateId, WindowHandle owner) = 0;
  virtual void EndDialog(WindowHandle dialog, LRESULT result) = 0;

  // The default processing of a message by the window's own class (for a dialog: the platform's
  // dialog procedure, which turns WM_CLOSE into the Cancel command, WM_COMMAND IDCANCEL).
  virtual LRESULT DefaultProc(const Message& msg) = 0;
  // The dialog keyboard interface: Enter issues WM_COMMAND IDOK, Escape WM_COMMAND IDCANCEL,
  // to the dialog. It may dispatch the message itself; TRUE when it took the message.
  virtual BOOL IsDialogMessage(WindowHandle dialog, Message& msg) = 0;

  // A sent message to a window of this thread runs its handler before the call returns.
  virtual LRESULT SendMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual BOOL PostMessage(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // The same string gives the same number, 0xC000 to 0xFFFF, in every process; 0 on failure.
  virtual UINT RegisterWindowMessage(const char* name) = 0;

  virtual BOOL ModifyStyle(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) = 0;
  virtual BOOL ModifyStyleEx(WindowHandle hwnd, DWORD remove, DWORD add, UINT flags) = 0;
  virtual BOOL MoveWindow(WindowHandle hwnd, int x, int y, int cx, int cy, BOOL repaint) = 0;
  // SetWindowPos with HWND_NOTOPMOST as the insert-after window.
  virtual BOOL SetWindowPosNoTopMost(WindowHandle hwnd, int x, int y, int cx, int cy,
                                     UINT flags) = 0;
  virtual WindowHandle GetDesktopWindow() = 0;
  virtual BOOL GetWindowRect(WindowHandle hwnd, Rect* rect) = 0;
  virtual WindowHandle SetCapture(WindowHandle hwnd) = 0;
  // With a null window this acts on the desktop window (and, with RDW_ALLCHILDREN, every
  // top-level window): marked for repainting; the repaints come later through WM_PAINT.
  virtual BOOL RedrawWindow(WindowHandle hwnd, UINT flags) = 0;
  // Waits until the screen has shown no change for `quietMs`, at most `deadlineMs`: the windows
  // that a window of ours uncovered are repainted by their own programs, each in its own time.
  // TRUE when the screen fell quiet in time. A backend that cannot watch the screen returns
  // TRUE at once.
  virtual BOOL WaitForScreenQuiet(UINT quietMs, UINT deadlineMs) {
    (void)quietMs;
    (void)deadlineMs;
    return TRUE;
  }

  // The icon group `resourceId` from the program's own resources, at the standard icon size.
  virtual IconHandle LoadIcon(int resourceId) = 0;
  // A modal message box with the text, the caption and one OK button; returns when dismissed.
  virtual int MessageBox(WindowHandle owner, const char* text, const char* caption,
                         UINT type) = 0;
  // exit(status): ends the process, running the registered exit handlers. A backend that cannot
  // end the process (the in-memory one) records the status and stops the modal loop instead.
  virtual void ExitProcess(int status) = 0;

  // Calls of the annotation commands. Each has a default for a backend without it, so that the
  // command only does nothing there.
  // GetKeyState: the key's state as of the message being handled; bit 15 set while it is down.
  virtual short GetKeyState(int vk) {
    (void)vk;
    return 0;
  }
  // The rectangle around every monitor (SM_XVIRTUALSCREEN ... SM_CYVIRTUALSCREEN); its left and
  // top may be negative. FALSE when the backend cannot tell.
  virtual BOOL GetVirtualScreenRect(Rect* rect) {
    (void)rect;
    return FALSE;
  }
  // SetTimer and KillTimer: WM_TIMER with wParam `id` to the window every `ms` until killed.
  virtual BOOL SetTimer(WindowHandle hwnd, UINT id, UINT ms) {
    (void)hwnd;
    (void)id;
    (void)ms;
    return FALSE;
  }
  virtual BOOL KillTimer(WindowHandle hwnd, UINT id) {
    (void)hwnd;
    (void)id;
    return FALSE;
  }
};

class IGdi {
 public:
  virtual ~IGdi() = default;

  virtual DcHandle GetWindowDC(WindowHandle hwnd) = 0;  // whole window, non-client included
  virtual DcHandle GetDC(WindowHandle hwnd) = 0;        // client area
  virtual int ReleaseDC(WindowHandle hwnd, DcHandle dc) = 0;
  virtual DcHandle BeginPaint(WindowHandle hwnd) = 0;   // validates the update region
  virtual void EndPaint(WindowHandle hwnd, DcHandle dc) = 0;
  virtual DcHandle CreateCompatibleDC(DcHandle dc) = 0;
  virtual BOOL DeleteDC(DcHandle dc) = 0;

  virtual BitmapHandle CreateCompatibleBitmap(DcHandle dc, int cx, int cy) = 0;
  virtual BOOL DeleteBitmap(BitmapHandle bitmap) = 0;
  virtual BitmapHandle SelectBitmap(DcHandle dc, BitmapHandle bitmap) = 0;  // returns previous
  // GetObject on a bitmap handle, 24 bytes: FALSE on failure.
  virtual BOOL GetBitmapInfo(BitmapHandle bitmap, BitmapInfo* info) = 0;
  // CBitmap::Attach: refuses a null handle (or one the backend cannot take).
  virtual BOOL AttachBitmap(BitmapHandle bitmap) = 0;
  virtual BOOL BitBlt(DcHandle dst, int x, int y, int cx, int cy, DcHandle src, int srcX,
                      int srcY, DWORD rop) = 0;

  virtual PenHandle CreatePen(int style, int width, COLORREF color) = 0;  // null when refused
  virtual BOOL DeletePen(PenHandle pen) = 0;
  virtual PenHandle SelectPen(DcHandle dc, PenHandle pen) = 0;  // returns previous
  virtual int SetBkMode(DcHandle dc, int mode) = 0;             // returns previous
  virtual BOOL MoveTo(DcHandle dc, int x, int y) = 0;
  virtual BOOL LineTo(DcHandle dc, int x, int y) = 0;          // end point excluded

  // Text and pixels for the annotation commands, with defaults as for IWindows' additions.
  // TextOut in the context's text colour, on its background colour when the mode is OPAQUE.
  virtual BOOL TextOut(DcHandle dc, int x, int y, const std::string& text) {
    (void)dc;
    (void)x;
    (void)y;
    (void)text;
    return FALSE;
  }
  // GetTextExtentPoint32: width (x) and height (y) of the text in the context's font.
  virtual BOOL GetTextExtent(DcHandle dc, const std::string& text, Point* size) {
    (void)dc;
    (void)text;
    (void)size;
    return FALSE;
  }
  // Text of the marks, in a scalable font of the system: `family` at an em of `pixels` pixels,
  // the text in UTF-8, drawn in the context's text colour, the top of its line at y, in a
  // context whose background mode is TRANSPARENT (as the marks draw; an opaque background is
  // not part of the call). The font is made, selected, given back and freed within the call
  // (CreateFontIndirectW, SelectObject, TextOutW, DeleteObject on Windows); a family the system
  // lacks is replaced as the system replaces it. FALSE when the text cannot be drawn.
  virtual BOOL DrawFontText(DcHandle dc, int x, int y, const std::string& utf8, const FontFace& font) {
    (void)dc;
    (void)x;
    (void)y;
    (void)utf8;
    (void)font;
    return FALSE;
  }
  // The advance of the text and the font's ascent and descent in that font
  // (GetTextExtentPoint32W, GetTextMetricsW). FALSE when they cannot be had.
  virtual BOOL MeasureFontText(DcHandle dc, const std::string& utf8, const FontFace& font, TextExtent* extent) {
    (void)dc;
    (void)utf8;
    (void)font;
    (void)extent;
    return FALSE;
  }
  virtual COLORREF SetTextColor(DcHandle dc, COLORREF color) {
    (void)dc;
    (void)color;
    return 0;
  }
  virtual COLORREF SetBkColor(DcHandle dc, COLORREF color) {
    (void)dc;
    (void)color;
    return 0;
  }
  // GetDIBits: the pixels of a bitmap that is selected into no context, as COLORREF values,
  // rows top to bottom. FALSE when they cannot be read.
  virtual BOOL GetBitmapPixels(DcHandle dc, BitmapHandle bitmap, std::vector<COLORREF>* pixels) {
    (void)dc;
    (void)bitmap;
    (void)pixels;
    return FALSE;
  }
  // SetDIBits: replaces every pixel of a bitmap that is selected into no context, from COLORREF
  // values (the byte above blue ignored), rows top to bottom, exactly width x height of them.
  // FALSE when the pixels cannot be written; the program then draws as it would without them.
  virtual BOOL SetBitmapPixels(DcHandle dc, BitmapHandle bitmap,
                               const std::vector<COLORREF>& pixels) {
    (void)dc;
    (void)bitmap;
    (void)pixels;
    return FALSE;
  }
};

class IClipboard {
 public:
  virtual ~IClipboard() = default;
  virtual BOOL OpenClipboard(WindowHandle owner) = 0;
  virtual BOOL EmptyClipboard() = 0;
  // SetClipboardData(CF_BITMAP): TRUE when the clipboard took the bitmap (it then owns it).
  virtual BOOL SetClipboardBitmap(BitmapHandle bitmap) = 0;
  virtual BOOL CloseClipboard() = 0;
  virtual BOOL IsBitmapAvailable() = 0;               // IsClipboardFormatAvailable(CF_BITMAP)
  virtual BitmapHandle GetClipboardBitmap() = 0;      // borrowed; the clipboard keeps it
};

class ICursors {
 public:
  virtual ~ICursors() = default;
  virtual CursorHandle LoadCursorFromFile(const char* fileName) = 0;  // null when unreadable
  virtual CursorHandle LoadArrowCursor() = 0;  // LoadCursor(NULL, IDC_ARROW), shared
  virtual BOOL DestroyCursor(CursorHandle cursor) = 0;  // for cursors loaded from files
  virtual CursorHandle SetCursor(CursorHandle cursor) = 0;
};

// The two exports of the keyboard-hook library, as the program sees them.
class IKeyboardHook {
 public:
  virtual ~IKeyboardHook() = default;
  virtual int InstallKBHook(WindowHandle hwnd) = 0;
  virtual int UnInstallKBHook(WindowHandle hwnd) = 0;
};

// Local time, to the second.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Why a file could not be written, as far as the user can act on it.
enum class FileFailure { NoSpace, NoPermission, NoFolder, Other };

// Files, for saving the annotated picture.
class IFiles {
 public:
  virtual ~IFiles() = default;
  // The user's pictures folder, without a trailing separator; empty when no folder can be
  // trusted (then nothing is saved).
  virtual std::string PicturesFolder() = 0;
  virtual char PathSeparator() = 0;
  // Makes a file that does not exist yet (O_EXCL, CREATE_NEW) and writes the bytes to it.
  // 1: written; 0: a file of that name exists (nothing touched); -1: another failure (a file
  // made on the way is removed again), and `why` says which.
  virtual int WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes,
                           FileFailure* why) = 0;
  virtual BOOL DeleteFile(const std::string& path) = 0;
  virtual LocalTime Now() = 0;
  // WriteNewFile and DeleteFile may run on a thread of their own while the program goes on.
  virtual bool WritesBesideTheLoop() const = 0;
  // Where the drawing at the end is kept for --last; empty: nowhere.
  virtual std::string LastDrawingPath() { return {}; }
  // Puts `bytes` at `path` whole or not at all: a new file beside it, flushed to the disk, then
  // renamed over it; a missing folder of the path's is made first. May run beside the loop too.
  virtual bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes, FileFailure* why) {
    (void)path;
    (void)bytes;
    *why = FileFailure::Other;
    return false;
  }
};

struct Ports {
  IWindows& windows;
  IGdi& gdi;
  IClipboard& clipboard;
  ICursors& cursors;
  IKeyboardHook& hook;
  IFiles* files = nullptr;  // null: nothing can be saved
};

}  // namespace qv
