#include "platform/wayland/WlSurface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace qv::wl {

namespace {

constexpr int kConfigureTimeoutMs = 5000;
constexpr std::uint32_t kExclusiveKeyboard = 1;

bool IsEmpty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

Rect UnionRect(const Rect& a, const Rect& b) {
  // An empty rectangle is skipped rather than merged: a cleared Rect{} lies at the origin and
  // would stretch a small change at (50,50) all the way to (0,0).
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

CWlSurface::CWlSurface(CWlConnection& connection, std::string title)
    : m_connection(connection), m_strTitle(std::move(title)) {}

CWlSurface::~CWlSurface() {
  DestroyRole();
  for (CSlot& slot : m_slots) slot.buffer.reset();
  if (m_pViewport != nullptr) wp_viewport_destroy(m_pViewport);
  if (m_pFractional != nullptr) wp_fractional_scale_v1_destroy(m_pFractional);
  if (m_pSurface != nullptr) wl_surface_destroy(m_pSurface);
  m_connection.Flush();
}

bool CWlSurface::Resize(int width, int height) {
  // An unchanged size keeps the canvas with its contents, the buffers and the views.
  if (m_canvas != nullptr && m_canvas->Width() == width && m_canvas->Height() == height) return true;
  // Buffers have the old size and views show parts of the old canvas, so both go. The window's own
  // surface covers the whole new canvas until Show divides it.
  for (CSlot& slot : m_slots) slot.buffer.reset();
  m_views.clear();
  m_canvas = CImage::Create(width, height);
  m_rcView = Rect{0, 0, width, height};
  DamageAll();
  return m_canvas != nullptr;
}

// Input events name a wl_surface; this finds which part of the window it is, so that ViewOrigin
// can turn surface positions into canvas positions.
const CWlSurface* CWlSurface::Find(wl_surface* surface) const {
  if (surface == nullptr) return nullptr;
  if (m_pSurface == surface) return this;
  for (const auto& view : m_views) {
    if (view->m_pSurface == surface) return view.get();
  }
  return nullptr;
}

void CWlSurface::LayerConfigure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial,
                                std::uint32_t, std::uint32_t) {
  auto* self = static_cast<CWlSurface*>(data);
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  self->m_bConfigured = true;
  self->CommitAck();
}

void CWlSurface::LayerClosed(void* data, zwlr_layer_surface_v1*) {
  auto* self = static_cast<CWlSurface*>(data);
  // Ends the wait in ShowOn too, since a closed layer surface gets no further configure.
  self->m_bClosed = true;
  if (self->onClose) self->onClose();
}

void CWlSurface::XdgConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto* self = static_cast<CWlSurface*>(data);
  xdg_surface_ack_configure(surface, serial);
  self->m_bConfigured = true;
  self->CommitAck();
}

void CWlSurface::CommitAck() {
  // An ack takes effect with the surface's next commit, and the compositor holds back what it
  // shows of the change (a fullscreen state, say) until then. Before the first buffer, that
  // buffer's commit carries it.
  if (!m_bAttached) return;
  wl_surface_commit(m_pSurface);
  m_connection.Flush();
}

void CWlSurface::ToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}

void CWlSurface::ToplevelClose(void* data, xdg_toplevel*) {
  auto* self = static_cast<CWlSurface*>(data);
  if (self->onClose) self->onClose();
}

void CWlSurface::PreferredScale(void* data, wp_fractional_scale_v1*, std::uint32_t scale) {
  auto* self = static_cast<CWlSurface*>(data);
  // Taken once the surface has shown a picture, on its output: before that a compositor may
  // say 1 for a surface it has put on no output yet (KWin 5.27 does, then 1.5 on a 1.5 output).
  if (scale == 0 || !self->m_bPresented || scale == self->m_preferred120) return;
  self->m_preferred120 = scale;
  // The same pixels, at the size the compositor's scale gives them in the layout.
  if (self->m_pOutput != nullptr && std::abs(scale / 120.0 - self->m_dScale) > 1e-9) {
    self->ApplyScale(*self->m_pOutput);
    self->DamageAll();
    self->Present();
  }
}

void CWlSurface::ApplyScale(const COutputInfo& output) {
  // One buffer pixel per output pixel, shown through a viewport at the size the layout gives
  // them: at the compositor's preferred scale of the surface once it told one for the surface on
  // its output (fractional-scale asks a buffer scale of 1 with it), else on a fractional output
  // (1.5) at its pixels per unit of the layout (xdg-output). Otherwise, and without a
  // viewporter, the output's integer scale.
  const bool viewporter = m_connection.Viewporter() != nullptr;
  const bool told = viewporter && m_preferred120 > 0;
  const bool viewport = told || (viewporter && output.Fractional());
  m_nScale = viewport ? 1 : output.scale;
  m_dScale = told ? m_preferred120 / 120.0 : viewport ? output.PixelsPerUnit() : output.scale;
  m_logicalWidth = static_cast<int>(std::lround(ViewWidth() / m_dScale));
  m_logicalHeight = static_cast<int>(std::lround(ViewHeight() / m_dScale));
  if (viewport) {
    if (m_pViewport == nullptr) m_pViewport = wp_viewporter_get_viewport(m_connection.Viewporter(), m_pSurface);
    wp_viewport_set_destination(m_pViewport, m_logicalWidth, m_logicalHeight);
  } else if (m_pViewport != nullptr) {
    wp_viewport_destroy(m_pViewport);
    m_pViewport = nullptr;
  }
  if (m_pLayer != nullptr) {
    zwlr_layer_surface_v1_set_size(m_pLayer, static_cast<std::uint32_t>(m_logicalWidth),
                                   static_cast<std::uint32_t>(m_logicalHeight));
  }
  wl_surface_set_buffer_scale(m_pSurface, m_nScale);
}

// Needs a canvas from Resize and a known primary output. Showing a window that is already shown
// changes nothing, so a new placement takes effect only after Hide.
bool CWlSurface::Show(const CPlacement& placement) {
  if (Shown()) return true;
  if (m_canvas == nullptr) return false;
  const COutputInfo* primary = m_connection.PrimaryOutput();
  if (primary == nullptr) return false;
  // The outputs that the window reaches. Within one output (always, when there is one) the
  // surface shows the whole canvas there, placed within it.
  const Rect window{placement.x, placement.y, placement.x + m_canvas->Width(),
                    placement.y + m_canvas->Height()};
  std::vector<std::pair<const COutputInfo*, Rect>> parts;
  for (const COutputInfo* output : m_connection.Outputs()) {
    const Rect r = m_connection.PixelRect(*output);
    const Rect common{std::max(r.left, window.left), std::max(r.top, window.top),
                      std::min(r.right, window.right), std::min(r.bottom, window.bottom)};
    if (!IsEmpty(common)) parts.emplace_back(output, common);
  }
  m_views.clear();
  if (parts.size() <= 1) {
    m_rcView = Rect{0, 0, m_canvas->Width(), m_canvas->Height()};
    return ShowOn(*primary, placement);
  }
  // One surface per output, the window's own on the first: each placed within its output.
  bool shown = false;
  // With two 1920-wide outputs side by side and a window at x 100, 3000 wide, the first part is
  // placed at x 100 and shows canvas columns 0 to 1820; the second is placed at x 0 and shows 1820
  // to 3000.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& [output, common] = parts[i];
    const Rect r = m_connection.PixelRect(*output);
    CPlacement part = placement;
    part.x = common.left - r.left;
    part.y = common.top - r.top;
    // Only the first surface asks for the exclusive keyboard, so the window's parts do not compete
    // for it.
    part.keyboard = placement.keyboard && i == 0;
    const Rect view{common.left - window.left, common.top - window.top, common.right - window.left,
                    common.bottom - window.top};
    if (i == 0) {
      m_rcView = view;
      shown = ShowOn(*output, part);
      if (!shown) return false;
      continue;
    }
    auto surface = std::make_unique<CWlSurface>(m_connection, m_strTitle);
    surface->m_pParent = this;
    surface->m_rcView = view;
    // Copied now, so onClose has to be set before Show for the views to have it.
    surface->onClose = onClose;
    // A further output that cannot be shown is left out; the result depends on the first surface
    // alone.
    if (surface->ShowOn(*output, part)) m_views.push_back(std::move(surface));
  }
  return shown;
}

bool CWlSurface::ShowOn(const COutputInfo& target, const CPlacement& placement) {
  const COutputInfo* output = &target;
  if (m_pSurface == nullptr) {
    m_pSurface = wl_compositor_create_surface(m_connection.Compositor());
    if (m_pSurface == nullptr) return false;
  }
  DestroyRole();
  m_bConfigured = false;
  m_bClosed = false;
  if (m_pFractional == nullptr && m_connection.FractionalScale() != nullptr && m_connection.Viewporter() != nullptr) {
    static const wp_fractional_scale_v1_listener kFractionalListener = {&CWlSurface::PreferredScale};
    m_pFractional = wp_fractional_scale_manager_v1_get_fractional_scale(m_connection.FractionalScale(), m_pSurface);
    wp_fractional_scale_v1_add_listener(m_pFractional, &kFractionalListener, this);
  }
  // Shown anew (on this output, or again): the preferred scale is told anew for it.
  m_bPresented = false;
  m_preferred120 = 0;
  ApplyScale(*output);
  const int logicalWidth = m_logicalWidth;
  const int logicalHeight = m_logicalHeight;
  const int marginLeft = static_cast<int>(std::lround(placement.x / m_dScale));
  const int marginTop = static_cast<int>(std::lround(placement.y / m_dScale));
  m_pOutput = output;
  m_logicalLeft = output->x + marginLeft;
  m_logicalTop = output->y + marginTop;
  // QV_WAYLAND_SURFACE=toplevel takes the fullscreen toplevel where layer shell is offered too,
  // for a compositor whose overlay layer misbehaves.
  const char* forced = std::getenv("QV_WAYLAND_SURFACE");
  const bool toplevel = forced != nullptr && std::strcmp(forced, "toplevel") == 0 &&
                        m_connection.WmBase() != nullptr;
  if (m_connection.LayerShell() != nullptr && !toplevel) {
    static const zwlr_layer_surface_v1_listener kLayerListener = {
        .configure = &CWlSurface::LayerConfigure, .closed = &CWlSurface::LayerClosed};
    m_pLayer = zwlr_layer_shell_v1_get_layer_surface(m_connection.LayerShell(), m_pSurface,
                                                     output->output,
                                                     placement.layer,
                                                     m_strTitle.c_str());
    zwlr_layer_surface_v1_add_listener(m_pLayer, &kLayerListener, this);
    zwlr_layer_surface_v1_set_anchor(m_pLayer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                   ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    zwlr_layer_surface_v1_set_margin(m_pLayer, marginTop, 0, 0, marginLeft);
    zwlr_layer_surface_v1_set_size(m_pLayer, static_cast<std::uint32_t>(logicalWidth),
                                   static_cast<std::uint32_t>(logicalHeight));
    // Over panels and docks: nothing moves it aside.
    zwlr_layer_surface_v1_set_exclusive_zone(m_pLayer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_pLayer, placement.keyboard ? kExclusiveKeyboard : 0);
    m_role = Role::Layer;
  } else {
    static const xdg_surface_listener kXdgListener = {.configure = &CWlSurface::XdgConfigure};
    static const xdg_toplevel_listener kToplevelListener = {.configure = &CWlSurface::ToplevelConfigure,
                                                            .close = &CWlSurface::ToplevelClose,
                                                            .configure_bounds = nullptr,
                                                            .wm_capabilities = nullptr};
    m_pXdgSurface = xdg_wm_base_get_xdg_surface(m_connection.WmBase(), m_pSurface);
    xdg_surface_add_listener(m_pXdgSurface, &kXdgListener, this);
    m_pToplevel = xdg_surface_get_toplevel(m_pXdgSurface);
    xdg_toplevel_add_listener(m_pToplevel, &kToplevelListener, this);
    xdg_toplevel_set_title(m_pToplevel, m_strTitle.c_str());
    xdg_toplevel_set_app_id(m_pToplevel, m_strTitle.c_str());
    xdg_toplevel_set_fullscreen(m_pToplevel, output->output);
    m_role = Role::Toplevel;
  }
  wl_surface_commit(m_pSurface);
  const std::int64_t deadline = NowMs() + kConfigureTimeoutMs;
  while (!m_bConfigured && !m_bClosed) {
    const std::int64_t left = deadline - NowMs();
    if (left <= 0 || !m_connection.Wait(static_cast<int>(left))) break;
  }
  if (!m_bConfigured) {
    DestroyRole();
    return false;
  }
  // All of what this surface shows goes out with its first present.
  m_frameDamage = Rect{0, 0, ViewWidth(), ViewHeight()};
  for (CSlot& slot : m_slots) slot.stale = m_frameDamage;
  return true;
}

bool CWlSurface::PixelOffOutput(double x, double y, Point* pixel) const {
  if (m_pOutput == nullptr) return false;
  const double k = m_pOutput->PixelsPerUnit();
  const double gx = m_logicalLeft + x;
  const double gy = m_logicalTop + y;
  if (gx >= m_pOutput->x && gy >= m_pOutput->y && gx < m_pOutput->x + m_pOutput->Width() / k &&
      gy < m_pOutput->y + m_pOutput->Height() / k) {
    return false;
  }
  return m_connection.PixelAt(gx, gy, pixel);
}

void CWlSurface::DestroyRole() {
  if (m_pLayer != nullptr) zwlr_layer_surface_v1_destroy(m_pLayer);
  if (m_pToplevel != nullptr) xdg_toplevel_destroy(m_pToplevel);
  if (m_pXdgSurface != nullptr) xdg_surface_destroy(m_pXdgSurface);
  m_pLayer = nullptr;
  m_pToplevel = nullptr;
  m_pXdgSurface = nullptr;
  m_role = Role::Unset;
  m_bConfigured = false;
  m_bAttached = false;
}

// The wl_surface, the canvas and the slots' buffers stay for a later Show; the views are destroyed
// and made again then.
void CWlSurface::Hide() {
  m_views.clear();
  if (m_pSurface == nullptr || m_role == Role::Unset) return;
  // A surface without a buffer is unmapped; the role goes with it so that a later show is a new
  // map with its own configure.
  wl_surface_attach(m_pSurface, nullptr, 0, 0);
  wl_surface_commit(m_pSurface);
  DestroyRole();
  m_bPending = false;
  m_connection.Flush();
}

void CWlSurface::Damage(const Rect& rect) {
  if (m_canvas == nullptr) return;
  DamageView(rect);
  for (const auto& view : m_views) view->DamageView(rect);
}

// For a view of canvas columns 1920 to 3840, a change from 1900 to 2000 becomes 0 to 80 here. A
// change wholly outside the view comes out empty and is dropped.
void CWlSurface::DamageView(const Rect& rect) {
  // Canvas pixels into this surface's own.
  const Rect clipped{std::max(m_rcView.left, rect.left) - m_rcView.left,
                     std::max(m_rcView.top, rect.top) - m_rcView.top,
                     std::min(m_rcView.right, rect.right) - m_rcView.left,
                     std::min(m_rcView.bottom, rect.bottom) - m_rcView.top};
  if (IsEmpty(clipped)) return;
  m_frameDamage = UnionRect(m_frameDamage, clipped);
  // Every slot takes the change, because buffers are used in turn: one filled two commits ago
  // lacks the changes of both.
  for (CSlot& slot : m_slots) slot.stale = UnionRect(slot.stale, clipped);
}

void CWlSurface::DamageAll() {
  if (m_canvas != nullptr) Damage(Rect{0, 0, m_canvas->Width(), m_canvas->Height()});
}

void CWlSurface::Present() {
  for (const auto& view : m_views) view->Present();
  CImage* canvas = Source();
  if (!Shown() || canvas == nullptr) return;
  if (IsEmpty(m_frameDamage)) {
    m_bPending = false;
    return;
  }
  // Contents that are a screen copy's own buffer, not being read: shown as they are, without a
  // copy. The slots keep what they lack, for when that buffer is taken back.
  CShmBuffer* own = canvas->Shm();
  // The whole canvas must be in view, since the buffer is attached without an offset. If one
  // condition fails, its pixels are copied into a slot like those of any other canvas.
  if (own != nullptr && !own->Busy() && own->Format() == WL_SHM_FORMAT_XRGB8888 &&
      m_rcView.left == 0 && m_rcView.top == 0 && own->Width() == ViewWidth() &&
      own->Height() == ViewHeight()) {
    Commit(*own);
    return;
  }
  CSlot* free = nullptr;
  for (CSlot& slot : m_slots) {
    // Buffers are made only when needed: the second slot gets one only if the first is busy or
    // could not be made. A new buffer holds nothing yet, so all of it is stale.
    if (slot.buffer == nullptr) {
      slot.buffer = CShmBuffer::Create(m_connection.Shm(), ViewWidth(), ViewHeight(),
                                       ViewWidth() * 4, WL_SHM_FORMAT_XRGB8888);
      slot.stale = Rect{0, 0, ViewWidth(), ViewHeight()};
    }
    if (slot.buffer != nullptr && !slot.buffer->Busy()) {
      free = &slot;
      break;
    }
  }
  if (free == nullptr) {
    // The damage is kept, so the later present sends this change together with those that came
    // meanwhile.
    m_bPending = true;
    return;
  }
  const Rect& s = free->stale;
  const int ox = m_rcView.left;
  const int oy = m_rcView.top;
  // Stale is in view pixels, and the view's origin is added only on the canvas side. With origin x
  // 1920, stale columns 10 to 20 are read from canvas columns 1930 to 1940.
  for (int y = s.top; y < s.bottom; ++y) {
    std::copy(canvas->Row(y + oy) + s.left + ox, canvas->Row(y + oy) + s.right + ox,
              free->buffer->Row(y) + s.left);
  }
  // Only this buffer is up to date now; the other slots keep their stale areas.
  free->stale = Rect{};
  Commit(*free->buffer);
}

void CWlSurface::Commit(CShmBuffer& buffer) {
  wl_surface_attach(m_pSurface, buffer.Buffer(), 0, 0);
  m_bAttached = true;
  const Rect& d = m_frameDamage;
  wl_surface_damage_buffer(m_pSurface, d.left, d.top, d.right - d.left, d.bottom - d.top);
  wl_surface_commit(m_pSurface);
  buffer.MarkBusy();
  m_frameDamage = Rect{};
  m_bPending = false;
  m_bPresented = true;
  m_connection.Flush();
}

// Meant to follow event dispatch, when releases may have freed a buffer. If none is free, Present
// marks the surface pending again.
void CWlSurface::PresentIfPending() {
  for (const auto& view : m_views) view->PresentIfPending();
  if (m_bPending) Present();
}

}  // namespace qv::wl
