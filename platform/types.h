// Small value types and window-system constants shared by the core and every backend.
// The numbers are the Win32 ones; the other backends translate their own events into them.
#pragma once

#include <cstdint>

namespace qv {

// Opaque handles: the core only passes them around. Each backend decides what they point at.
using WindowHandle = struct WindowTag*;
using DcHandle = struct DcTag*;
using BitmapHandle = struct BitmapTag*;
using PenHandle = struct PenTag*;
using CursorHandle = struct CursorTag*;
using IconHandle = struct IconTag*;
using HookHandle = struct HookTag*;
using ModuleHandle = struct ModuleTag*;

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using BOOL = int;
using COLORREF = std::uint32_t;  // 0x00BBGGRR
using DWORD = std::uint32_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What GetObject tells of a bitmap; only the size is used by the program.
struct BitmapInfo {
  std::int32_t bmWidth = 0;
  std::int32_t bmHeight = 0;
};

struct Message {
  WindowHandle hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// A font for the text of marks: a family name (UTF-8) and its em in pixels.
struct FontFace {
  const char* family = "";
  int pixels = 16;
};

// What a line of text takes in a font: its advance and the font's ascent and descent, in pixels.
struct TextExtent {
  int width = 0;
  int ascent = 0;
  int descent = 0;
};

constexpr COLORREF Rgb(unsigned r, unsigned g, unsigned b) {
  return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}

// Window messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
// A character typed: wParam one UTF-16 unit (a pair comes as two messages, high first), or from
// a backend whose keys come as symbols, the whole code point.
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_TIMER = 0x0113;

// Command identifiers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr UINT ID_HELP = 0xE146;

// Icons.
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

// Virtual keys used by the dialog keyboard rules.
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_MENU = 0x12;  // Alt

// Styles.
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

// SetWindowPos.
constexpr UINT SWP_SHOWWINDOW = 0x0040;

// RedrawWindow.
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ALLCHILDREN = 0x0080;

// Message boxes.
constexpr UINT MB_OK = 0x0000;

// GDI.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_DASHDOT = 3;
constexpr int PS_DASHDOTDOT = 4;
constexpr int PS_NULL = 5;
constexpr int PS_INSIDEFRAME = 6;

// Keyboard hook.
constexpr int WH_KEYBOARD = 2;
constexpr int HC_ACTION = 0;
constexpr int HC_NOREMOVE = 3;

// Mouse messages carry the client point in lParam as two signed 16-bit halves.
constexpr Point PointFromLParam(LPARAM lParam) {
  return Point{static_cast<std::int16_t>(static_cast<std::uint32_t>(lParam) & 0xFFFFu),
               static_cast<std::int16_t>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFFu)};
}
constexpr LPARAM LParamFromPoint(Point pt) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(pt.x) & 0xFFFFu) |
                             ((static_cast<std::uint32_t>(pt.y) & 0xFFFFu) << 16));
}

}  // namespace qv
