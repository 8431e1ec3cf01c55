// The X11 side of the key table (platform/keys): X key symbols are the table's own numbers.
#pragma once

#include <X11/X.h>

#include "platform/keys/KeysymTable.h"

namespace qv::x11 {

using keys::IsExtendedKey;
using keys::IsKeypadKeysym;
using keys::VirtualKeyFromKeysyms;

}  // namespace qv::x11
