#include "platform/native/NativeCommandLine.h"

#include <cstring>

namespace qv::native {

namespace {

bool HasBlank(const std::string& s) { return s.find_first_of(" \t") != std::string::npos; }

std::string Quoted(const std::string& arg, bool isProgramName) {
  // An argument that holds a double quote was quoted by its writer, as on Windows: as written.
  if (!HasBlank(arg) || (!isProgramName && arg.find('"') != std::string::npos)) return arg;
  if (!isProgramName && arg.size() > 1 && (arg[0] == '-' || arg[0] == '/')) {
    const std::string::size_type colon = arg.find(':');
    // The name must not itself hold the blank: "-a b:c" is no switch with a value.
    if (colon != std::string::npos && !HasBlank(arg.substr(0, colon))) {
      return arg.substr(0, colon + 1) + '"' + arg.substr(colon + 1) + '"';
    }
  }
  return '"' + arg + '"';
}

}  // namespace

std::string BuildCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) break;
    if (i > 0) line += ' ';
    line += Quoted(argv[i], i == 0);
  }
  return line;
}

}  // namespace qv::native
