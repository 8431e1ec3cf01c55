// The surfaces behind the model's records, registered names, the program's icon, message boxes
// and the end of the process.
#include "platform/wayland/WlWindows.h"

#include <cstdio>
#include <cstdlib>

#include "platform/model/DialogTemplate.h"
#include "platform/model/WinDefs.h"
#include "platform/wayland/WlPorts.h"

namespace qv::wl {

namespace {
bool g_bWindowsGone = false;
}  // namespace

CWlWindows::~CWlWindows() { g_bWindowsGone = true; }
bool WindowsGone() { return g_bWindowsGone; }

CWlWindows::CWlWindows() : m_connection(CWlConnection::Get()) {
  InitDesktop();
  if (m_connection.IsOpen()) m_input = std::make_unique<CWlInput>(m_connection, *this);
}

CWlWindows& Windows() {
  static CWlWindows s_windows;
  return s_windows;
}

std::unique_ptr<model::WindowRecord> CWlWindows::NewRecord() {
  return std::make_unique<CWlWindow>();
}

CWlSurface* CWlWindows::SurfaceOf(WindowHandle hwnd) {
  const model::WindowRecord* w = Record(hwnd);
  if (w == nullptr || w->destroyed) return nullptr;
  return static_cast<const CWlWindow*>(w)->surface.get();
}

CWlWindow* CWlWindows::FindSurface(wl_surface* surface) {
  if (surface == nullptr) return nullptr;
  for (const auto& [id, record] : Records()) {
    auto* w = static_cast<CWlWindow*>(record.get());
    if (!w->destroyed && w->surface != nullptr && w->surface->Find(surface) != nullptr) return w;
  }
  return nullptr;
}

Rect CWlWindows::ScreenRect() const {
  const COutputInfo* output = m_connection.PrimaryOutput();
  return output != nullptr ? Rect{0, 0, output->Width(), output->Height()} : Rect{};
}

BOOL CWlWindows::GetVirtualScreenRect(Rect* rect) {
  if (rect == nullptr || m_connection.PrimaryOutput() == nullptr) return FALSE;
  Rect all{};
  for (const COutputInfo* output : m_connection.Outputs()) all = UnionRect(all, m_connection.PixelRect(*output));
  *rect = all;
  return TRUE;
}

short CWlWindows::GetKeyState(int vk) {
  switch (vk) {
    case model::VK_SHIFT:
    case model::VK_CONTROL:
    case model::VK_MENU:
      return m_keys.IsDown(static_cast<UINT>(vk)) ? static_cast<short>(0x8000) : 0;
    default:
      return CWindowManager::GetKeyState(vk);
  }
}

bool CWlWindows::RealCreate(model::WindowRecord& record) {
  // Only dialogs show: the owner frame never does, and message boxes say their text otherwise.
  if (record.kind != model::WindowKind::Dialog) return true;
  if (!m_connection.IsOpen()) return false;
  auto& w = static_cast<CWlWindow&>(record);
  w.surface = std::make_unique<CWlSurface>(m_connection, "quorvane");
  const WindowHandle hwnd = w.hwnd;
  // A close request from the compositor or the user is the system menu's Close.
  w.surface->onClose = [this, hwnd] { Post(hwnd, model::WM_SYSCOMMAND, model::SC_CLOSE, 0); };
  return true;
}

void CWlWindows::RealDestroy(model::WindowRecord& record) {
  auto& w = static_cast<CWlWindow&>(record);
  w.surface.reset();
}

void CWlWindows::RealPlace(model::WindowRecord& record) {
  auto& w = static_cast<CWlWindow&>(record);
  if (w.surface == nullptr) return;
  const int cx = w.rect.right - w.rect.left;
  const int cy = w.rect.bottom - w.rect.top;
  // A surface of no size shows nothing: it is taken off the output.
  if (!w.visible() || cx <= 0 || cy <= 0) {
    w.surface->Hide();
    return;
  }
  if (w.surface->Shown() && (w.surface->Canvas()->Width() != cx || w.surface->Canvas()->Height() != cy)) {
    w.surface->Hide();
  }
  if (!w.surface->Resize(cx, cy)) return;
  CPlacement placement;
  placement.x = w.rect.left;
  placement.y = w.rect.top;
  if (!w.surface->Shown() && !w.surface->Show(placement)) {
    std::fprintf(stderr, "quorvane: the compositor does not show the overlay\n");
  }
}

UINT CWlWindows::AtomNumber(const std::string& key) {
  // No server keeps names here: a hash of the text gives the same number in every process, and
  // a number another name of this process has is passed over.
  const auto known = m_names.find(key);
  if (known != m_names.end()) return known->second;
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : key) hash = (hash ^ c) * 16777619u;
  constexpr UINT kFirst = 0xC000;
  constexpr UINT kCount = 0x4000;
  for (UINT i = 0; i < kCount; ++i) {
    const UINT number = kFirst + (hash + i) % kCount;
    bool taken = false;
    for (const auto& [name, n] : m_names) taken = taken || n == number;
    if (!taken) {
      m_names.emplace(key, number);
      return number;
    }
  }
  return 0;
}

IconHandle CWlWindows::LoadIcon(int resourceId) {
  // The program's one icon group; the overlay shows no icon, so a token stands for it.
  static char s_icon = 0;
  return resourceId == model::kProgramIconId ? reinterpret_cast<IconHandle>(&s_icon) : nullptr;
}

void CWlWindows::ExitProcess(int status) {
  ShutDown();
  std::exit(status);
}

void CWlWindows::PresentAll() {
  for (const auto& [id, record] : Records()) {
    auto* w = static_cast<CWlWindow*>(record.get());
    if (!w->destroyed && w->surface != nullptr) w->surface->Present();
  }
}

}  // namespace qv::wl
