// Window-system numbers that the backends need beyond the core's own (platform/types.h): mouse
// and key codes, hit tests, window-position flags and the bits of a keystroke's lParam. One copy
// for every backend, with the Win32 values.
#pragma once

#include "platform/types.h"

namespace qv::model {

// Mouse messages the program takes none of, but that a backend still has to name.
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;

// System commands.
constexpr WPARAM SC_CLOSE = 0xF060;

// The wParam of a mouse message: buttons and modifier keys held.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// Virtual keys with a meaning of their own to the window system.
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;  // Alt
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_F10 = 0x79;

// Hit test of WM_SETCURSOR.
constexpr LPARAM HTCLIENT = 1;

// SetWindowPos.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// RedrawWindow.
constexpr UINT RDW_ERASE = 0x0004;

// The lParam of a keystroke message, above its repeat count (bits 0-15) and scan code (16-23).
constexpr std::uint32_t kKeyExtended = 1u << 24;
constexpr std::uint32_t kKeyContext = 1u << 29;     // Alt was down
constexpr std::uint32_t kKeyPrevious = 1u << 30;    // the key was down before
constexpr std::uint32_t kKeyTransition = 1u << 31;  // the key is being released

constexpr bool IsKeystroke(UINT message) {
  return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN ||
         message == WM_SYSKEYUP;
}
constexpr bool IsKeyboardMessage(UINT message) { return message >= 0x0100 && message <= 0x0109; }
constexpr bool IsMouseMessage(UINT message) { return message >= 0x0200 && message <= 0x020E; }

}  // namespace qv::model
