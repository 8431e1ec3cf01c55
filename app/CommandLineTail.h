#pragma once

#include <string>

namespace qv {

// The process command line without the program's own name and the blanks after it: a quoted name
// runs to the next double quote (or the end); an unquoted one to the first character of code 0x20
// or below. Every following character from 1 to 0x20 is skipped; the rest is the tail.
std::string CommandLineTail(const char* fullCommandLine);

}  // namespace qv
