// The usage of --help, /? and -h in a modal box that fits a small screen.
#pragma once

#include <string>

namespace qv::win32 {

// Shows the text (lines of at most 80 characters, broken with "\n") in a box with the caption
// given: a read-only field in a fixed-width font that scrolls, so that the box fits the work area
// of the primary monitor, and an OK button below it. Returns when the box is dismissed (OK,
// Enter, Escape or the close button).
void ShowUsageBox(const std::string& text, const char* caption);

}  // namespace qv::win32
