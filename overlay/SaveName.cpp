/*
 * Expands a pattern piece by piece into a local string, handed over only once the whole of it has
 * passed.
 */
#include "overlay/SaveName.h"

#include <cstdio>
#include <cstring>

namespace qv {

namespace {
constexpr std::size_t kLongestName = 200;
}  // namespace

bool FormatSaveName(const std::string& pattern, const LocalTime& t, std::string* name) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Without the cast, bytes above 0x7F would be negative where char is signed and so be refused.
    // A NUL, which strchr would find as the list's end, is caught by the first test.
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr) return false;
    if (c != '%') {
      out += c;
      continue;
    }
    // Steps onto the letter; a pattern ending in a lone % has none.
    if (++i == pattern.size()) return false;
    char part[16];
    switch (pattern[i]) {
      case 'Y': std::snprintf(part, sizeof part, "%04d", t.year); break;
      case 'm': std::snprintf(part, sizeof part, "%02d", t.month); break;
      case 'd': std::snprintf(part, sizeof part, "%02d", t.day); break;
      case 'H': std::snprintf(part, sizeof part, "%02d", t.hour); break;
      case 'M': std::snprintf(part, sizeof part, "%02d", t.minute); break;
      case 'S': std::snprintf(part, sizeof part, "%02d", t.second); break;
      case '%': std::snprintf(part, sizeof part, "%%"); break;
      default: return false;
    }
    out += part;
  }
  if (out.empty() || out.size() > kLongestName) return false;
  *name = std::move(out);
  return true;
}

}  // namespace qv
