// The Win32 implementations of the ports, one object of each for the whole process, built on
// first use. Each method is one USER32 or GDI32 call, or one framework contract the core relies on;
// opening the clipboard is the one call tried again, while another program holds it open.
#pragma once

#include "platform/ports.h"

namespace qv {
struct SettingsFileText;  // app/Settings.h
}  // namespace qv

namespace qv::win32 {

IWindows& Win32Windows();
IGdi& Win32Gdi();
IClipboard& Win32Clipboard();
ICursors& Win32Cursors();
IKeyboardHook& Win32KeyboardHook();
IFiles& Win32Files();

// %APPDATA%\quorvane\quorvane.ini; empty without APPDATA.
std::string UsualSettingsPath();
// A settings file, taken only when it is a file on a disk (not a folder, pipe or device), read
// up to the limit.
SettingsFileText ReadSettingsFile(const std::string& path, std::size_t limit);
// The same for a file read whole or not at all: one larger than `limit` is refused unread.
SettingsFileText ReadWholeFile(const std::string& path, std::size_t limit);
// %LOCALAPPDATA%\quorvane\last.svg; empty without LOCALAPPDATA.
std::string LastDrawingPath();

}  // namespace qv::win32
