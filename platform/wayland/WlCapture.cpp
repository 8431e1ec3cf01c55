/*
 * Takes a still picture of one output, through the compositor's screen copy or the desktop portal.
 * CaptureDesktop picks the output and the route; CaptureByScreencopy asks for one frame and pumps
 * the connection until the frame's events settle the shared CFrame. The filled buffer is then
 * brought to one row and colour order, adopted as an image and, for a turned or flipped output,
 * redrawn by Transformed. The correction has to come first, as the buffer is moved into the image.
 */
#include "platform/wayland/WlCapture.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/model/Pixels.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace qv::wl {

namespace {

// A screen copy of a headless 4K output takes tens of milliseconds; a compositor that has not
// answered in this time will not.
constexpr int kScreencopyTimeoutMs = 5000;
// The portal may put an access dialog on screen first: the person gets a minute to answer it.
constexpr int kPortalTimeoutMs = 60000;

// What the frame's events leave for CaptureByScreencopy, which keeps it on its stack and gives the
// listener its address; the frame must be destroyed before this goes. Either ready or failed ends
// the wait.
struct CFrame {
  CWlConnection* connection = nullptr;
  std::unique_ptr<CShmBuffer> buffer;
  std::uint32_t flags = 0;
  bool ready = false;
  bool failed = false;
};

// Normalise treats a pixel as one 32-bit word and can only swap red with blue, so other layouts
// are turned away before a buffer is made.
bool IsUsableFormat(std::uint32_t format) {
  return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888 ||
         format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888;
}

void FrameBuffer(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
                 std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
  auto* f = static_cast<CFrame*>(data);
  // One buffer per frame: a copy into the first is already asked for, so a further announcement is
  // passed over.
  if (f->buffer != nullptr) return;
  if (!IsUsableFormat(format)) {
    f->failed = true;
    return;
  }
  f->buffer = CShmBuffer::Create(f->connection->Shm(), static_cast<int>(width),
                                 static_cast<int>(height), static_cast<int>(stride), format);
  if (f->buffer == nullptr) {
    f->failed = true;
    return;
  }
  // The compositor writes only after this request, into a buffer of the size, stride and format it
  // announced; ready or failed follows.
  zwlr_screencopy_frame_v1_copy(frame, f->buffer->Buffer());
}
void FrameFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<CFrame*>(data)->flags = flags;
}
void FrameReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<CFrame*>(data)->ready = true;
}
void FrameFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<CFrame*>(data)->failed = true; }

const zwlr_screencopy_frame_v1_listener kFrameListener = {FrameBuffer, FrameFlags, FrameReady,
                                                          FrameFailed};

// Rows top to bottom, pixels 0x00RRGGBB, whatever order the compositor wrote.
void Normalise(CShmBuffer& buffer, bool yInvert) {
  const int h = buffer.Height();
  const int w = buffer.Width();
  // Row y trades places with row h - 1 - y: with h = 5, rows 0 and 4, then 1 and 3, while row 2
  // stays. Running on to h would swap them all back.
  if (yInvert) {
    std::vector<std::uint32_t> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h / 2; ++y) {
      std::uint32_t* a = buffer.Row(y);
      std::uint32_t* b = buffer.Row(h - 1 - y);
      std::memcpy(row.data(), a, row.size() * 4);
      std::memcpy(a, b, row.size() * 4);
      std::memcpy(b, row.data(), row.size() * 4);
    }
  }
  const std::uint32_t format = buffer.Format();
  // Here blue sits in the high colour byte: 0x000080FF means red 0xFF and green 0x80, and becomes
  // 0x00FF8000.
  if (format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888) {
    for (int y = 0; y < h; ++y) {
      std::uint32_t* p = buffer.Row(y);
      for (int x = 0; x < w; ++x) {
        p[x] = model::SwapRedAndBlue(p[x]);
      }
    }
  }
}

}  // namespace

std::unique_ptr<CImage> Transformed(const CImage& from, std::int32_t transform) {
  const int w = from.Width();
  const int h = from.Height();
  // Odd transform values are the quarter turns, so a 3840x2160 picture becomes 2160x3840.
  const bool turned = (transform & 1) != 0;
  auto to = CImage::Create(turned ? h : w, turned ? w : h);
  if (to == nullptr || !to->Detach()) return nullptr;
  // Where each source pixel goes: x' = ax + by + c, y' = dx + ey + f, read row by row.
  int a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
  // For 90 with w = 4 and h = 3, the pixel at (0,0) goes to (2,0), the top right corner, and (3,2)
  // goes to (0,3). Values without a case keep the identity set above.
  switch (transform) {
    case WL_OUTPUT_TRANSFORM_90: a = 0, b = -1, c = h - 1, d = 1, e = 0, f = 0; break;
    case WL_OUTPUT_TRANSFORM_180: a = -1, b = 0, c = w - 1, d = 0, e = -1, f = h - 1; break;
    case WL_OUTPUT_TRANSFORM_270: a = 0, b = 1, c = 0, d = -1, e = 0, f = w - 1; break;
    case WL_OUTPUT_TRANSFORM_FLIPPED: a = -1, b = 0, c = w - 1, d = 0, e = 1, f = 0; break;
    case WL_OUTPUT_TRANSFORM_FLIPPED_90: a = 0, b = 1, c = 0, d = 1, e = 0, f = 0; break;
    case WL_OUTPUT_TRANSFORM_FLIPPED_180: a = 1, b = 0, c = 0, d = 0, e = -1, f = h - 1; break;
    case WL_OUTPUT_TRANSFORM_FLIPPED_270: a = 0, b = -1, c = h - 1, d = -1, e = 0, f = w - 1; break;
    default: break;
  }
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* row = from.Row(y);
    for (int x = 0; x < w; ++x) to->Row(d * x + e * y + f)[a * x + b * y + c] = row[x];
  }
  return to;
}

std::unique_ptr<CImage> CaptureByScreencopy(CWlConnection& connection, const COutputInfo& output) {
  zwlr_screencopy_manager_v1* manager = connection.Screencopy();
  if (manager == nullptr) return nullptr;
  CFrame f;
  f.connection = &connection;
  zwlr_screencopy_frame_v1* frame =
      zwlr_screencopy_manager_v1_capture_output(manager, /*overlay_cursor=*/0, output.output);
  zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, &f);
  // A fixed deadline, since Wait also returns for unrelated events: if one arrives after 1200 ms,
  // the next wait gets the remaining 3800 and not a fresh 5000.
  const std::int64_t deadline = NowMs() + kScreencopyTimeoutMs;
  while (!f.ready && !f.failed) {
    const std::int64_t left = deadline - NowMs();
    if (left <= 0 || !connection.Wait(static_cast<int>(left))) {
      f.failed = true;
    }
  }
  zwlr_screencopy_frame_v1_destroy(frame);
  if (f.failed || f.buffer == nullptr) return nullptr;
  Normalise(*f.buffer, (f.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0);
  auto image = CImage::Adopt(std::move(f.buffer));
  // The copy is of the output's own pixels; a turned or flipped output shows them otherwise.
  if (image != nullptr && output.transform != WL_OUTPUT_TRANSFORM_NORMAL) {
    return Transformed(*image, output.transform);
  }
  return image;
}

std::unique_ptr<CImage> CaptureDesktop(CWlConnection& connection, std::string* why) {
  const COutputInfo* output = connection.PrimaryOutput();
  if (output == nullptr) {
    *why = "the compositor announces no output with a mode";
    return nullptr;
  }
  const char* choice = std::getenv("QV_CAPTURE");
  const bool portalOnly = choice != nullptr && std::strcmp(choice, "portal") == 0;
  const bool screencopyOnly = choice != nullptr && std::strcmp(choice, "screencopy") == 0;
  if (!portalOnly) {
    if (auto image = CaptureByScreencopy(connection, *output)) return image;
    if (screencopyOnly) {
      *why = "QV_CAPTURE=screencopy, and the compositor offers no screen copy (wlr-screencopy)";
      return nullptr;
    }
  }
  // Width and Height have the output's transform applied, so the size asked of the portal is the
  // one Transformed gives on the other route.
  auto image = CaptureByPortal(output->Width(), output->Height(), kPortalTimeoutMs,
                               connection.IsWeston(), why);
  if (image == nullptr && connection.Screencopy() != nullptr && !portalOnly) {
    *why = "the compositor's screen copy (wlr-screencopy) failed, and the desktop portal gave none "
           "either";
  }
  return image;
}

}  // namespace qv::wl
