/*
 * Opens the process's one Wayland connection, binds the globals the program uses and pumps their
 * events. Construction goes in round trips: Global binds what the registry announces, listeners
 * fill the output records, the format list and the seat's capabilities, and a last trip fetches
 * the layout. If an essential global is missing the display is closed again, and the flushing and
 * waiting calls test for that null pointer. Later the output records map the compositor's layout
 * to one pixel plane with the primary output at 0,0.
 */
#include "platform/wayland/WlConnection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstring>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace qv::wl {

namespace {

// Versions asked for: the lowest that has what the program uses.
constexpr std::uint32_t kCompositorVersion = 4;  // damage_buffer
constexpr std::uint32_t kShmVersion = 1;
constexpr std::uint32_t kSeatVersion = 5;        // pointer frames
constexpr std::uint32_t kOutputVersion = 2;      // scale
constexpr std::uint32_t kDataDeviceVersion = 3;
constexpr std::uint32_t kWmBaseVersion = 1;
constexpr std::uint32_t kLayerShellVersion = 1;
constexpr std::uint32_t kScreencopyVersion = 1;

// Binding above the offered version is a protocol error, and above the wanted one could bring
// events the listeners have no handler for. A seat offered at 7 is bound at 5, one offered at 3
// stays at 3.
void* Bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface,
           std::uint32_t offered, std::uint32_t wanted) {
  return wl_registry_bind(registry, name, interface, std::min(offered, wanted));
}

void OutputGeometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t,
                    std::int32_t, std::int32_t, const char*, const char*, std::int32_t transform) {
  auto* info = static_cast<COutputInfo*>(data);
  info->x = x;
  info->y = y;
  info->transform = transform;
}
void OutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* info = static_cast<COutputInfo*>(data);
  info->pixelWidth = width;
  info->pixelHeight = height;
}
void OutputDone(void*, wl_output*) {}
// At least 1, because PixelsPerUnit can return this value and PixelAt divides by it.
void OutputScale(void* data, wl_output*, std::int32_t factor) {
  static_cast<COutputInfo*>(data)->scale = std::max(1, factor);
}
// The null handlers are not called: name and description events came with wl_output version 4, and
// Bind asks for at most 2.
const wl_output_listener kOutputListener = {OutputGeometry, OutputMode, OutputDone, OutputScale,
                                            /*name=*/nullptr, /*description=*/nullptr};

// wlroots gives an output's place in the layout through xdg-output only (wl_output says 0,0).
void XdgOutputPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* info = static_cast<COutputInfo*>(data);
  info->x = x;
  info->y = y;
}
void XdgOutputSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* info = static_cast<COutputInfo*>(data);
  info->logicalWidth = width;
  info->logicalHeight = height;
}
void XdgOutputDone(void*, zxdg_output_v1*) {}
const zxdg_output_v1_listener kXdgOutputListener = {XdgOutputPosition, XdgOutputSize, XdgOutputDone,
                                                    /*name=*/nullptr, /*description=*/nullptr};

void ShmFormat(void* data, wl_shm*, std::uint32_t format) {
  static_cast<std::vector<std::uint32_t>*>(data)->push_back(format);
}
const wl_shm_listener kShmListener = {ShmFormat};

// The compositor pings to see whether the client still responds; the answer is only queued here
// and leaves with a later flush.
void WmBasePing(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {WmBasePing};

}  // namespace

// The mode is stored as it is before the transform. Odd transforms are quarter turns, so a
// 3840x2160 mode with transform 1 is 2160 wide and 3840 high.
std::int32_t COutputInfo::Width() const {
  return (transform & 1) != 0 ? pixelHeight : pixelWidth;
}
std::int32_t COutputInfo::Height() const {
  return (transform & 1) != 0 ? pixelWidth : pixelHeight;
}

// An output 3840 pixels wide with scale 2 and logical width 1920 fits, as 1920 * 2 = 3840. With
// logical width 2560 it is fractional, as 5120 differs, and PixelsPerUnit gives 3840 / 2560 = 1.5.
// Without a logical size the whole-number scale is taken.
bool COutputInfo::Fractional() const {
  return logicalWidth > 0 && logicalHeight > 0 &&
         (logicalWidth * scale != Width() || logicalHeight * scale != Height());
}

double COutputInfo::PixelsPerUnit() const {
  return Fractional() ? static_cast<double>(Width()) / logicalWidth : scale;
}

// The steady clock does not jump when the wall clock is set, so deadlines hold; only the
// difference between two calls means anything.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

CWlConnection& CWlConnection::Get() {
  static CWlConnection s_connection;
  return s_connection;
}

struct SeatListenerThunk {
  static void Capabilities(void* data, wl_seat*, std::uint32_t caps) {
    auto* self = static_cast<CWlConnection*>(data);
    // Stored before the listeners run, so that OnSeatCapabilities can give it to one added later.
    // A listener must not add another from inside its call: that could move the vector being
    // walked.
    self->m_seatCaps = caps;
    for (auto& listener : self->m_seatListeners) listener(caps);
  }
  static void Name(void*, wl_seat*, const char*) {}
};

CWlConnection::CWlConnection() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  m_strName = name != nullptr && *name != '\0' ? name : "wayland-0";
  // Without a runtime folder libwayland has no socket to find, and says so on standard error
  // itself: the program's one line says it instead.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* socket = std::getenv("WAYLAND_SOCKET");
  // An absolute display path needs no runtime folder, and WAYLAND_SOCKET names a descriptor
  // already connected; the attempt is skipped only when neither applies.
  if (m_strName[0] != '/' && (runtime == nullptr || *runtime == '\0') &&
      (socket == nullptr || *socket == '\0')) {
    return;
  }
  m_pDisplay = wl_display_connect(nullptr);
  if (m_pDisplay == nullptr) return;
  // Static because libwayland keeps the pointer to the table, not a copy.
  static const wl_registry_listener kRegistryListener = {&CWlConnection::Global,
                                                         &CWlConnection::GlobalRemove};
  m_pRegistry = wl_display_get_registry(m_pDisplay);
  wl_registry_add_listener(m_pRegistry, &kRegistryListener, this);
  // The globals, then what they announce of themselves (formats, modes, capabilities).
  wl_display_roundtrip(m_pDisplay);
  wl_display_roundtrip(m_pDisplay);
  // Where the outputs lie and their size in the layout (a fractional scale shows only there):
  // one more round trip.
  if (m_pXdgOutputManager != nullptr) {
    for (COutputInfo* info : m_outputs) {
      // Only outputs known by now are asked; for one announced later PixelRect works out a logical
      // size from its pixels and scale.
      zxdg_output_v1* place = zxdg_output_manager_v1_get_xdg_output(m_pXdgOutputManager, info->output);
      zxdg_output_v1_add_listener(place, &kXdgOutputListener, info);
    }
    wl_display_roundtrip(m_pDisplay);
  }
  // Either shell will do. The other globals, the seat included, are not required here and may stay
  // null.
  if (m_pCompositor == nullptr || m_pShm == nullptr || m_outputs.empty() ||
      (m_pWmBase == nullptr && m_pLayerShell == nullptr)) {
    // Not a desktop the overlay can be shown on.
    wl_display_disconnect(m_pDisplay);
    m_pDisplay = nullptr;
  }
}

CWlConnection::~CWlConnection() {
  // The process is ending: the compositor cleans up after a client that goes.
  if (m_pDisplay != nullptr) wl_display_flush(m_pDisplay);
}

// Runs for each global announced, in the constructor's first round trip and again when one appears
// later. The first of a kind is kept, except for outputs, which are all recorded. Listeners are
// attached right after the bind, before an event for the new object can be dispatched.
void CWlConnection::Global(void* data, wl_registry* registry, std::uint32_t name,
                           const char* interface, std::uint32_t version) {
  auto* self = static_cast<CWlConnection*>(data);
  const auto is = [interface](const wl_interface& i) { return std::strcmp(interface, i.name) == 0; };
  if (std::strncmp(interface, "weston_", 7) == 0) self->m_bWeston = true;
  if (is(wl_compositor_interface) && self->m_pCompositor == nullptr) {
    self->m_pCompositor = static_cast<wl_compositor*>(
        Bind(registry, name, &wl_compositor_interface, version, kCompositorVersion));
  } else if (is(wl_shm_interface) && self->m_pShm == nullptr) {
    self->m_pShm = static_cast<wl_shm*>(Bind(registry, name, &wl_shm_interface, version, kShmVersion));
    wl_shm_add_listener(self->m_pShm, &kShmListener, &self->m_shmFormats);
  } else if (is(wl_seat_interface) && self->m_pSeat == nullptr) {
    self->m_pSeat = static_cast<wl_seat*>(Bind(registry, name, &wl_seat_interface, version, kSeatVersion));
    static const wl_seat_listener kSeatListener = {&SeatListenerThunk::Capabilities,
                                                   &SeatListenerThunk::Name};
    wl_seat_add_listener(self->m_pSeat, &kSeatListener, self);
  } else if (is(wl_output_interface)) {
    auto* info = new COutputInfo;  // lives as long as the process
    info->name = name;
    info->output = static_cast<wl_output*>(
        Bind(registry, name, &wl_output_interface, version, kOutputVersion));
    wl_output_add_listener(info->output, &kOutputListener, info);
    self->m_outputs.push_back(info);
  } else if (is(wl_data_device_manager_interface) && self->m_pDataDeviceManager == nullptr) {
    self->m_pDataDeviceManager = static_cast<wl_data_device_manager*>(
        Bind(registry, name, &wl_data_device_manager_interface, version, kDataDeviceVersion));
  } else if (is(xdg_wm_base_interface) && self->m_pWmBase == nullptr) {
    self->m_pWmBase = static_cast<xdg_wm_base*>(
        Bind(registry, name, &xdg_wm_base_interface, version, kWmBaseVersion));
    xdg_wm_base_add_listener(self->m_pWmBase, &kWmBaseListener, nullptr);
  } else if (is(zwlr_layer_shell_v1_interface) && self->m_pLayerShell == nullptr) {
    self->m_pLayerShell = static_cast<zwlr_layer_shell_v1*>(
        Bind(registry, name, &zwlr_layer_shell_v1_interface, version, kLayerShellVersion));
  } else if (is(zxdg_output_manager_v1_interface) && self->m_pXdgOutputManager == nullptr) {
    self->m_pXdgOutputManager = static_cast<zxdg_output_manager_v1*>(
        Bind(registry, name, &zxdg_output_manager_v1_interface, version, 1));
  } else if (is(wp_viewporter_interface) && self->m_pViewporter == nullptr) {
    self->m_pViewporter = static_cast<wp_viewporter*>(
        Bind(registry, name, &wp_viewporter_interface, version, 1));
  } else if (is(wp_fractional_scale_manager_v1_interface) && self->m_pFractionalScale == nullptr) {
    self->m_pFractionalScale = static_cast<wp_fractional_scale_manager_v1*>(
        Bind(registry, name, &wp_fractional_scale_manager_v1_interface, version, 1));
  } else if (is(zwlr_screencopy_manager_v1_interface) && self->m_pScreencopy == nullptr) {
    self->m_pScreencopy = static_cast<zwlr_screencopy_manager_v1*>(
        Bind(registry, name, &zwlr_screencopy_manager_v1_interface, version, kScreencopyVersion));
  }
}

void CWlConnection::GlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  // An output that goes keeps its record: the overlay was sized to it and goes on as it is.
  (void)data;
  (void)name;
}

// Core Wayland names no primary output: the first one announced that has a mode serves as such,
// and its top left corner is the origin for PixelRect.
const COutputInfo* CWlConnection::PrimaryOutput() const {
  for (const COutputInfo* info : m_outputs) {
    if (info->pixelWidth > 0 && info->pixelHeight > 0) return info;
  }
  return nullptr;
}

std::vector<const COutputInfo*> CWlConnection::Outputs() const {
  std::vector<const COutputInfo*> outputs;
  for (const COutputInfo* info : m_outputs) {
    if (info->pixelWidth > 0 && info->pixelHeight > 0) outputs.push_back(info);
  }
  return outputs;
}

Rect CWlConnection::PixelRect(const COutputInfo& output) const {
  const COutputInfo* primary = PrimaryOutput();
  if (primary == nullptr || &output == primary) return Rect{0, 0, output.Width(), output.Height()};
  // The layout at the primary output's scale, each output at its own pixels: one that lies
  // right of (below) the primary one starts where its left (top) edge is, one left of (above)
  // it ends where its right (bottom) edge is, so that neighbours stay neighbours whatever their
  // scales.
  const double k = primary->PixelsPerUnit();
  // Along one axis, at and size are the output's place in layout units, from is the primary's edge
  // and pixels the output's own extent. With k = 2 and from = 0, an output at 1920 starts at 3840.
  // One at -1280 that is 1280 wide in both units gives (-1280 + 1280) * 2 - 1280 = -1280, so its
  // right edge meets 0; scaling its left edge would give -2560 and leave a gap.
  const auto place = [k](int at, int size, int from, int pixels) {
    if (at >= from) return static_cast<int>(std::lround((at - from) * k));
    return static_cast<int>(std::lround((at + size - from) * k)) - pixels;
  };
  // Without a logical size, pixels are divided by the scale: 3840 at scale 2 counts as 1920 units.
  const int lw = output.logicalWidth > 0 ? output.logicalWidth : output.Width() / std::max(1, output.scale);
  const int lh = output.logicalHeight > 0 ? output.logicalHeight : output.Height() / std::max(1, output.scale);
  const int left = place(output.x, lw, primary->x, output.Width());
  const int top = place(output.y, lh, primary->y, output.Height());
  return Rect{left, top, left + output.Width(), top + output.Height()};
}

// Takes a point in layout units and gives its place in the plane of PixelRect. Returns false and
// leaves *pixel alone when no output covers it.
bool CWlConnection::PixelAt(double x, double y, Point* pixel) const {
  for (const COutputInfo* output : Outputs()) {
    const double k = output->PixelsPerUnit();
    const double w = output->Width() / k;
    const double h = output->Height() / k;
    // Left and top edges belong to the output, right and bottom ones do not: x = 1920 between two
    // neighbours falls to the right one alone.
    if (x < output->x || y < output->y || x >= output->x + w || y >= output->y + h) continue;
    const Rect r = PixelRect(*output);
    *pixel = Point{r.left + static_cast<int>(std::floor((x - output->x) * k)),
                   r.top + static_cast<int>(std::floor((y - output->y) * k))};
    return true;
  }
  return false;
}

bool CWlConnection::HasShmFormat(std::uint32_t format) const {
  return std::find(m_shmFormats.begin(), m_shmFormats.end(), format) != m_shmFormats.end();
}

// Capabilities can arrive during construction, before anyone listens, so the new listener is
// called at once with the last known value. The call goes through the vector because the parameter
// has been moved from.
void CWlConnection::OnSeatCapabilities(std::function<void(std::uint32_t)> listener) {
  m_seatListeners.push_back(std::move(listener));
  m_seatListeners.back()(m_seatCaps);
}

// An error on a libwayland display is final: once set it is not cleared, and the connection cannot
// be used again.
bool CWlConnection::Broken() const {
  return m_pDisplay == nullptr || wl_display_get_error(m_pDisplay) != 0;
}

bool CWlConnection::Flush() {
  if (m_pDisplay == nullptr) return false;
  // A full socket: wait until the compositor has read some, then go on.
  while (wl_display_flush(m_pDisplay) < 0) {
    if (errno != EAGAIN) return false;
    pollfd fd{wl_display_get_fd(m_pDisplay), POLLOUT, 0};
    poll(&fd, 1, -1);
  }
  return true;
}

bool CWlConnection::Roundtrip() {
  return m_pDisplay != nullptr && wl_display_roundtrip(m_pDisplay) >= 0;
}

bool CWlConnection::Wait(int timeoutMs, const std::vector<int>& extraFds,
                         std::vector<short>* ready) {
  std::vector<pollfd> extra;
  for (int fd : extraFds) extra.push_back(pollfd{fd, POLLIN, 0});
  const bool ok = WaitFor(timeoutMs, extra);
  if (ready != nullptr) {
    ready->clear();
    for (const pollfd& p : extra) ready->push_back(p.revents);
  }
  return ok;
}

// Returns true after events, a timeout or an interrupted poll alike, so a caller with a time limit
// must check its own clock; false means there is no working connection. Listeners run inside this
// call.
bool CWlConnection::WaitFor(int timeoutMs, std::vector<pollfd>& extra) {
  if (m_pDisplay == nullptr) return false;
  // Events already read but not yet dispatched come first.
  while (wl_display_prepare_read(m_pDisplay) != 0) {
    if (wl_display_dispatch_pending(m_pDisplay) < 0) return false;
  }
  // Requests must leave before the sleep, or the compositor would have nothing to answer. Once the
  // prepare has succeeded, each path has to end in a read or a cancel; a missing one could leave a
  // later read waiting.
  if (!Flush()) {
    wl_display_cancel_read(m_pDisplay);
    return false;
  }
  std::vector<pollfd> fds;
  fds.push_back(pollfd{wl_display_get_fd(m_pDisplay), POLLIN, 0});
  fds.insert(fds.end(), extra.begin(), extra.end());
  const int n = poll(fds.data(), fds.size(), timeoutMs);
  if (n > 0 && (fds[0].revents & POLLIN) != 0) {
    if (wl_display_read_events(m_pDisplay) < 0) return false;
  } else {
    wl_display_cancel_read(m_pDisplay);
  }
  // The display took slot 0, so extra[i] gets its answer from fds[i + 1].
  for (std::size_t i = 0; i < extra.size(); ++i) extra[i].revents = fds[i + 1].revents;
  // Reading only put the events in the queue; their listeners are called here.
  return wl_display_dispatch_pending(m_pDisplay) >= 0;
}

}  // namespace qv::wl
