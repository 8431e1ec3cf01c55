// The name of the files that a save writes, from a pattern of the time's parts.
#pragma once

#include <string>

#include "platform/ports.h"

namespace qv {

// quorvane-2027-01-02-143005, as the files were always named.
inline constexpr const char* kDefaultSaveName = "quorvane-%Y-%m-%d-%H%M%S";

// %Y %m %d %H %M %S are the year, month, day, hour, minute and second (two digits but the
// year), %% a percent sign. False, with *name untouched, for a pattern with any other %, a
// folder separator or a character that a Windows file name cannot hold, or one that gives an
// empty name or one longer than 200 bytes.
bool FormatSaveName(const std::string& pattern, const LocalTime& t, std::string* name);

}  // namespace qv
