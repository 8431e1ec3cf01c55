// Any byte string as a settings file, and as the command line that names one: the file's lines
// are read without a fault, the messages stay bounded, and what --print-config makes of the
// settings reads back without a message to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/Settings.h"
#include "app/SwitchParser.h"

namespace {

std::string Print(const qv::CSettings& settings) {
  const qv::CSwitchParser none("", false);
  return qv::PrintSettings(qv::COptionSource(none, &settings));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const bool cut : {false, true}) {
    qv::CSettings settings;
    settings.Parse("f", text, cut);
    // A line's message each up to the limit, one for the rest, one for a cut file.
    if (settings.Messages().size() > qv::kSettingsMessageLimit + 2) __builtin_trap();
    const std::string printed = Print(settings);
    qv::CSettings again;
    again.Parse("printed", printed);
    if (!again.Messages().empty()) __builtin_trap();
    if (Print(again) != printed) __builtin_trap();
  }

  // A command line is a C string: it ends at the first NUL.
  const std::string line = text.substr(0, text.find('\0'));
  const qv::SettingsRequest request = qv::SettingsRequestOf(line);
  if (request.tail.size() != line.size()) __builtin_trap();
  return 0;
}
