// The port-contract conformance table: rows of window-system behaviour that the program relies
// on, run against every backend (the in-memory desktop, the real Win32 backend under Wine, X11,
// Wayland),
// in the manner of Wine's own user32 tests. The Win32 run is the reference. A row on which a
// backend knowingly differs names that backend and the reason; such a row is reported, not
// failed, and it fails once it passes, so that the mark goes when the difference does.
//
// The rows use only the ports and the few things of a backend listed in IBackend, so that one
// table runs everywhere; each backend's runner is a small program of its own.
#pragma once

#include <string>
#include <vector>

#include "platform/ports.h"

namespace qv::conformance {

using HookProcFn = LRESULT (*)(int nCode, WPARAM wParam, LPARAM lParam);

class IBackend {
 public:
  virtual ~IBackend() = default;
  virtual const char* Name() const = 0;  // "sim", "win32", "x11" or "wayland"
  virtual Ports& ports() = 0;
  // Called before each row: a backend that can start afresh does.
  virtual void BeginRow() {}

  // SetWindowsHookEx / CallNextHookEx / UnhookWindowsHookEx as the hook library makes them. A
  // thread of 0 is every thread; `withModule` gives the program's own module, else none.
  virtual HookHandle SetKeyboardHook(HookProcFn proc, bool withModule, bool thisThread) = 0;
  virtual LRESULT CallNextHook(HookHandle hook, int nCode, WPARAM wParam, LPARAM lParam) = 0;
  virtual BOOL Unhook(HookHandle hook) = 0;

  // The user presses and releases a key (a virtual-key code of a letter) with the keyboard focus
  // in `hwnd`.
  virtual void TypeKey(WindowHandle hwnd, UINT vk) = 0;
  // The colour of a pixel of the window's client area as the screen shows it.
  virtual COLORREF ReadPixel(WindowHandle hwnd, int x, int y) = 0;
  virtual bool IsVisible(WindowHandle hwnd) = 0;
  // Another program empties the clipboard and puts text on it; returns once this process has
  // heard of it, as far as its system tells it.
  virtual void OtherProgramTakesClipboard() = 0;
  // The system's own conversion of a rectangle in a dialog's units to pixels: the base units of
  // the dialog's font, which differ between systems and their fonts. The backends that stand in
  // for the reference system convert with the base units they give its dialog font.
  virtual bool MapDialogUnits(WindowHandle dialog, Rect* rect);
  // A running dialog that reaches no end on its own is ended with kGaveUp after a few seconds:
  // ArmDeadline in WM_INITDIALOG, then every message goes through PassedDeadline first.
  virtual void ArmDeadline(WindowHandle dialog) = 0;
  virtual bool PassedDeadline(const Message& msg) = 0;
};

constexpr LRESULT kGaveUp = -2;

// Runs every row; prints one line a row and returns the number of rows that failed (known
// differences that still differ do not count).
int RunTable(IBackend& backend);

}  // namespace qv::conformance
