// The picture of the desktop: the whole output at its full resolution. The compositor's screen
// copy where it offers one (no round trip through another process), the desktop portal's
// Screenshot call otherwise.
#pragma once

#include <memory>
#include <string>

#include "platform/wayland/WlConnection.h"
#include "platform/wayland/WlImage.h"

namespace qv::wl {

// The output's picture as the output shows it: `from` is in the output's own pixels (its mode,
// as the screen copy gives them), turned by the output's wl_output transform: 90 shows them a
// quarter turn clockwise, and a flipped one mirrors the turned picture left to right. Null when
// the memory cannot be had.
std::unique_ptr<CImage> Transformed(const CImage& from, std::int32_t transform);

// Through zwlr_screencopy_manager_v1; null when the compositor has none or the copy fails.
std::unique_ptr<CImage> CaptureByScreencopy(CWlConnection& connection, const COutputInfo& output);

// Through org.freedesktop.portal.Screenshot on the session bus, without asking the user; null
// when there is no portal, it refuses, or no answer comes within timeoutMs, with the reason and
// what to do in `why`. The picture is scaled to width x height when the portal's differs (a
// portal that takes logical pixels). The file the portal wrote for the request is removed.
// `weston`: the compositor is known to give the portal nothing either, so it is not asked.
std::unique_ptr<CImage> CaptureByPortal(int width, int height, int timeoutMs, bool weston,
                                        std::string* why);

// The way the program takes its picture: QV_CAPTURE=portal or QV_CAPTURE=screencopy chooses,
// otherwise the screen copy when the compositor offers it, then the portal. Null with the reason
// in `why` when no picture can be had.
std::unique_ptr<CImage> CaptureDesktop(CWlConnection& connection, std::string* why);

}  // namespace qv::wl
