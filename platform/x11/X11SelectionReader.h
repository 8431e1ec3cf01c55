// Reading one target of a selection from its owner, as a requestor: the answer on a property of
// our own window, whole or incremental (INCR), every wait bounded. The keeper reads the picture
// another owner offers with it before it takes the clipboard over.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include "platform/x11/X11SelectionServer.h"

namespace qv::x11 {

// The owner's answer for `target`, or nothing when it refuses, does not answer within the
// deadline (for the whole transfer), or sends more than maxBytes. `window` must select
// PropertyChangeMask; `property` is the one of ours the answer is put on.
std::optional<Bytes> ReadSelection(Display* dpy, Window window, Atom selection, Atom target,
                                   Atom property, Atom incr, Time time, std::int64_t timeoutMs,
                                   std::size_t maxBytes);

}  // namespace qv::x11
