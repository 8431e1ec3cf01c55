/*
 * Walks one pointer past the program name and the blanks, then copies the rest.
 */
#include "app/CommandLineTail.h"

namespace qv {

std::string CommandLineTail(const char* fullCommandLine) {
  if (fullCommandLine == nullptr) return {};
  // Read as signed char, bytes from 0x80 up would be negative and end an unquoted name.
  const auto* p = reinterpret_cast<const unsigned char*>(fullCommandLine);
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p > 0x20) ++p;
  }
  while (*p != '\0' && *p <= 0x20) ++p;
  return std::string(reinterpret_cast<const char*>(p));
}

}  // namespace qv
