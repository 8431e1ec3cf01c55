// A window's surface on the compositor: a layer-shell overlay with the keyboard to itself where
// the compositor offers it (it covers panels and docks), an xdg-shell fullscreen toplevel
// otherwise. Its contents live in a canvas of the program's; a present copies what changed into a
// shared-memory buffer that the compositor is not reading and commits it with that damage.
// A window over several outputs (a layer surface covers one output at most) shows through one
// surface per output, each a view of its part of the one canvas; the first is the window's own.
#pragma once

#include <wayland-client.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/wayland/WlConnection.h"
#include "platform/wayland/WlImage.h"

struct xdg_surface;
struct xdg_toplevel;
struct zwlr_layer_surface_v1;
struct wp_viewport;
struct wp_fractional_scale_v1;

namespace qv::wl {

// Where a layer surface goes: its top left corner in the output's pixels, its layer
// (zwlr_layer_shell_v1 numbers: 0 background to 3 overlay) and whether it takes the keyboard.
// A toplevel is always fullscreen on the output.
struct CPlacement {
  int x = 0;
  int y = 0;
  std::uint32_t layer = 3;
  bool keyboard = true;
};

class CWlSurface {
 public:
  CWlSurface(CWlConnection& connection, std::string title);
  ~CWlSurface();
  CWlSurface(const CWlSurface&) = delete;
  CWlSurface& operator=(const CWlSurface&) = delete;

  // The contents' size in the output's pixels; the canvas is made anew (black) when it changes.
  bool Resize(int width, int height);
  // Puts the surface on the output and waits for the compositor's first configure; false when
  // it cannot be shown.
  bool Show(const CPlacement& placement = CPlacement{});
  void Hide();
  bool Shown() const { return m_role != Role::Unset && m_bConfigured; }

  CImage* Canvas() const { return m_canvas.get(); }
  // The part of the canvas that changed, in pixels.
  void Damage(const Rect& rect);
  void DamageAll();
  // Sends what changed since the last present; when the compositor holds every buffer it is
  // sent once one comes back (PresentIfPending). Does nothing while the surface is not shown.
  void Present();
  void PresentIfPending();
  bool HasPending() const { return m_bPending; }

  wl_surface* Surface() const { return m_pSurface; }
  // The surface of this window that is `surface` (itself or a view on another output), and the
  // place of that surface's corner in the canvas; null when none is.
  const CWlSurface* Find(wl_surface* surface) const;
  Point ViewOrigin() const { return Point{m_rcView.left, m_rcView.top}; }
  // Output pixels per surface unit: the output's integer scale, or shown through a viewport the
  // compositor's preferred scale of the surface (fractional-scale) or, where it tells none, the
  // output's pixels per unit of the layout (1.5).
  double Scale() const { return m_dScale; }
  // Where a point of this surface (surface units) lies in the pixels of the outputs' layout, when
  // it lies off the surface's own output: a drag goes on reaching the surface where it began,
  // in the units of the output that surface is on. False on its own output (or unknown).
  bool PixelOffOutput(double x, double y, Point* pixel) const;
  bool IsLayer() const { return m_role == Role::Layer; }

  // The compositor or the user asks the window to close.
  std::function<void()> onClose;

 private:
  enum class Role { Unset, Layer, Toplevel };
  struct CSlot {
    std::unique_ptr<CShmBuffer> buffer;
    Rect stale{};  // what the canvas has that this buffer lacks
  };

  static void LayerConfigure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial,
                             std::uint32_t width, std::uint32_t height);
  static void LayerClosed(void* data, zwlr_layer_surface_v1* layer);
  static void XdgConfigure(void* data, xdg_surface* surface, std::uint32_t serial);
  static void ToplevelConfigure(void* data, xdg_toplevel* toplevel, std::int32_t width,
                                std::int32_t height, wl_array* states);
  static void ToplevelClose(void* data, xdg_toplevel* toplevel);
  static void PreferredScale(void* data, wp_fractional_scale_v1* object, std::uint32_t scale);

  void DestroyRole();
  void Commit(CShmBuffer& buffer);
  void CommitAck();
  // The canvas shown: our own, or for a view its window's.
  CImage* Source() const { return m_pParent != nullptr ? m_pParent->m_canvas.get() : m_canvas.get(); }
  int ViewWidth() const { return m_rcView.right - m_rcView.left; }
  int ViewHeight() const { return m_rcView.bottom - m_rcView.top; }
  bool ShowOn(const COutputInfo& output, const CPlacement& placement);
  // The buffer's scale and the surface's size in the layout for the output's pixels it shows:
  // the viewport's destination, and the layer surface's size.
  void ApplyScale(const COutputInfo& output);
  void DamageView(const Rect& canvasRect);

  CWlConnection& m_connection;
  std::string m_strTitle;
  wl_surface* m_pSurface = nullptr;
  Role m_role = Role::Unset;
  zwlr_layer_surface_v1* m_pLayer = nullptr;
  xdg_surface* m_pXdgSurface = nullptr;
  xdg_toplevel* m_pToplevel = nullptr;
  bool m_bConfigured = false;
  bool m_bAttached = false;  // a buffer went out since the role was given
  bool m_bClosed = false;
  int m_nScale = 1;  // the buffer's scale
  double m_dScale = 1;
  wp_viewport* m_pViewport = nullptr;
  wp_fractional_scale_v1* m_pFractional = nullptr;
  std::uint32_t m_preferred120 = 0;  // the compositor's preferred scale in 120ths; 0: none told
  bool m_bPresented = false;  // a picture was committed: the preferred scale is the output's
  int m_logicalWidth = 0;  // the surface's size in the layout
  int m_logicalHeight = 0;
  const COutputInfo* m_pOutput = nullptr;
  double m_logicalLeft = 0;  // the surface's corner in the compositor's layout
  double m_logicalTop = 0;
  std::unique_ptr<CImage> m_canvas;
  std::array<CSlot, 3> m_slots;
  Rect m_frameDamage{};  // since the last commit, in the view's pixels
  bool m_bPending = false;
  Rect m_rcView{};  // the part of the canvas this surface shows
  CWlSurface* m_pParent = nullptr;  // a view: the window's own surface
  std::vector<std::unique_ptr<CWlSurface>> m_views;  // the window's surfaces on other outputs
};

// The union of two rectangles, an empty one counting as nothing.
Rect UnionRect(const Rect& a, const Rect& b);

}  // namespace qv::wl
