// The process command line as Windows would hand it over, rebuilt from the argument vector.
#pragma once

#include <string>

namespace qv::native {

// The arguments joined by single blanks. An argument with a blank or tab in it is quoted the way
// it would be typed on Windows: a switch with a value (-name:value or /name:value) gets its value
// in double quotes, so the switch parser sees the quoted value it knows; anything else is
// quoted whole. An argument that holds a double quote of its own goes on as written
// (-cursor:"/home/me/my pen.cur" arrives as typed, as it does on Windows). The program name is
// quoted when it contains a blank, as Windows quotes it.
std::string BuildCommandLine(int argc, const char* const* argv);

}  // namespace qv::native
