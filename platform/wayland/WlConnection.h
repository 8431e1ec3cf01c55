// The connection to the Wayland compositor shared by every Wayland port: opened on first use (the
// program's static initialisers already ask for the ports), with the globals the program binds
// and what the compositor tells of its output.
#pragma once

#include <poll.h>
#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

struct xdg_wm_base;
struct zwlr_layer_shell_v1;
struct zwlr_screencopy_manager_v1;
struct zxdg_output_manager_v1;
struct wp_viewporter;
struct wp_fractional_scale_manager_v1;

namespace qv::wl {

struct SeatListenerThunk;

struct COutputInfo {
  wl_output* output = nullptr;
  std::uint32_t name = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t pixelWidth = 0;   // the current mode, in the output's own pixels
  std::int32_t pixelHeight = 0;
  std::int32_t scale = 1;
  std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  // Its size in the compositor's layout (xdg-output); 0 when unknown.
  std::int32_t logicalWidth = 0;
  std::int32_t logicalHeight = 0;
  // The size of the output as a surface sees it: the mode turned by the transform.
  std::int32_t Width() const;
  std::int32_t Height() const;
  // A scale that is not a whole number (1.5): the compositor's integer scale (2) is not the one
  // of its layout, and only a viewport gives a surface one buffer pixel per output pixel.
  bool Fractional() const;
  // Output pixels per unit of the layout: the integer scale, or for a fractional one the mode's
  // width over the logical width.
  double PixelsPerUnit() const;
};

class CWlConnection {
 public:
  // The one connection of the process, opened the first time anyone asks.
  static CWlConnection& Get();

  CWlConnection(const CWlConnection&) = delete;
  CWlConnection& operator=(const CWlConnection&) = delete;

  bool IsOpen() const { return m_pDisplay != nullptr; }
  const std::string& Name() const { return m_strName; }

  wl_display* Display() const { return m_pDisplay; }
  wl_compositor* Compositor() const { return m_pCompositor; }
  wl_shm* Shm() const { return m_pShm; }
  wl_seat* Seat() const { return m_pSeat; }
  wl_data_device_manager* DataDeviceManager() const { return m_pDataDeviceManager; }
  xdg_wm_base* WmBase() const { return m_pWmBase; }
  zwlr_layer_shell_v1* LayerShell() const { return m_pLayerShell; }
  zwlr_screencopy_manager_v1* Screencopy() const { return m_pScreencopy; }
  wp_viewporter* Viewporter() const { return m_pViewporter; }
  // The compositor's preferred scale of each surface (KWin, newer wlroots); null where not offered.
  wp_fractional_scale_manager_v1* FractionalScale() const { return m_pFractionalScale; }
  // The compositor is weston (its own globals are there): it gives programs no screen capture.
  bool IsWeston() const { return m_bWeston; }

  // The output the overlay covers and the picture is taken of: the first one announced. Null
  // when the compositor has none.
  const COutputInfo* PrimaryOutput() const;
  // Every output with a mode, in the order announced (the primary one first).
  std::vector<const COutputInfo*> Outputs() const;
  // Where an output lies in pixels, the primary output's corner being 0,0: the compositor's
  // layout taken at the primary output's scale.
  Rect PixelRect(const COutputInfo& output) const;
  // The pixel (in PixelRect's terms) at a point of the compositor's layout, on the output that
  // holds it; false when none does.
  bool PixelAt(double x, double y, Point* pixel) const;
  bool HasShmFormat(std::uint32_t format) const;

  // Seat capabilities as last announced, and a listener for changes (the input port's).
  std::uint32_t SeatCapabilities() const { return m_seatCaps; }
  void OnSeatCapabilities(std::function<void(std::uint32_t)> listener);

  // The newest serial of an input event, for requests the compositor only grants in answer to
  // input (the clipboard selection, the pointer shape); 0 when none came yet.
  std::uint32_t LastSerial() const { return m_lastSerial; }
  void NoteSerial(std::uint32_t serial) { m_lastSerial = serial; }
  // Whether a surface of ours has the keyboard, and how often that changed: the compositor tells
  // only the client with the keyboard which selection the seat holds.
  bool KeyboardFocused() const { return m_bKeyboardFocused; }
  std::uint32_t KeyboardFocusChanges() const { return m_focusChanges; }
  void NoteKeyboardFocus(bool focused) {
    m_bKeyboardFocused = focused;
    ++m_focusChanges;
  }

  // Sends what is queued; false when the connection broke.
  bool Flush();
  // Waits at most timeoutMs (-1: no limit) for the compositor or for one of the extra file
  // descriptors to be ready for reading, then dispatches what came from the compositor. Returns
  // the poll revents of each extra descriptor in `ready` (same order). False when the connection
  // broke.
  bool Wait(int timeoutMs, const std::vector<int>& extraFds = {}, std::vector<short>* ready = nullptr);
  // The same with the events of each descriptor chosen (POLLOUT for a transfer being written).
  bool WaitFor(int timeoutMs, std::vector<pollfd>& extra);
  bool Roundtrip();
  bool Broken() const;

 private:
  CWlConnection();
  ~CWlConnection();
  friend struct SeatListenerThunk;

  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  static void GlobalRemove(void* data, wl_registry* registry, std::uint32_t name);

  wl_display* m_pDisplay = nullptr;
  std::string m_strName;
  wl_registry* m_pRegistry = nullptr;
  wl_compositor* m_pCompositor = nullptr;
  wl_shm* m_pShm = nullptr;
  wl_seat* m_pSeat = nullptr;
  wl_data_device_manager* m_pDataDeviceManager = nullptr;
  xdg_wm_base* m_pWmBase = nullptr;
  zwlr_layer_shell_v1* m_pLayerShell = nullptr;
  zwlr_screencopy_manager_v1* m_pScreencopy = nullptr;
  zxdg_output_manager_v1* m_pXdgOutputManager = nullptr;
  wp_viewporter* m_pViewporter = nullptr;
  wp_fractional_scale_manager_v1* m_pFractionalScale = nullptr;
  std::vector<COutputInfo*> m_outputs;
  std::vector<std::uint32_t> m_shmFormats;
  std::uint32_t m_seatCaps = 0;
  std::vector<std::function<void(std::uint32_t)>> m_seatListeners;
  std::uint32_t m_lastSerial = 0;
  bool m_bWeston = false;
  bool m_bKeyboardFocused = false;
  std::uint32_t m_focusChanges = 0;
};

// Milliseconds on a steady clock, for the bounded waits.
std::int64_t NowMs();

}  // namespace qv::wl
