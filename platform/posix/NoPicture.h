// A start that cannot take its picture must not leave an invisible process behind: the reason is
// said where a person sees it, then the program ends.
#pragma once

#include <string>

namespace qv::posix {

// "quorvane: no picture of the desktop: <why>" on standard error, and, when standard error is
// not a terminal (a key binding started the program), the same as a desktop notification over
// the session bus when a notification server is there. The caller then ends with status 1.
void SayNoPicture(const std::string& why);

}  // namespace qv::posix
