// The libraries of the X extensions, and cairo and xkbcommon for X11's text and keys, opened the
// first time a start needs one (platform/posix/LazyLibrary.h).
#pragma once

#include "platform/posix/LazyLibrary.h"

namespace qv::x11 {

using posix::CLazyLibrary;
using posix::LazyFunction;

enum class LazyLib { kXext, kXcursor, kXdamage, kXrandr, kXinerama, kCairo, kXkbcommon };
CLazyLibrary& Library(LazyLib which);

}  // namespace qv::x11
