// What the platform reads of a settings file for the core (app/Settings.h), apart from the core's
// headers so that a backend can include it beside its window system's.
#pragma once

#include <cstddef>
#include <string>

namespace qv {

// Bounds that keep a hostile file from slowing the start: what is read of a file, the longest
// line taken, and the messages shown of one file.
inline constexpr std::size_t kSettingsFileLimit = 64 * 1024;
inline constexpr std::size_t kSettingsLineLimit = 4096;
inline constexpr std::size_t kSettingsMessageLimit = 20;

// What the platform found at a settings file's path.
struct SettingsFileText {
  enum class Result { kRead, kMissing, kRefused };
  Result result = Result::kMissing;
  std::string text;     // kRead: the file's first bytes, at most the limit asked for
  bool cut = false;     // kRead: the file holds more than that
  std::string problem;  // kMissing, kRefused: why, in a few words ("is a folder")
};
// Reads a regular file only, at most `limit` bytes, and never waits on a device or a pipe.
using SettingsFileReader = SettingsFileText (*)(const std::string& path, std::size_t limit);

}  // namespace qv
