// The conformance table on the Wayland backend, on the compositor of $WAYLAND_DISPLAY (a
// headless sway of run_wayland.py). Keys go in through wtype, another program's clipboard
// through wl-copy: the tools the Wayland end-to-end tests drive the compositor with.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/model/Pixels.h"
#include "platform/wayland/WlConnection.h"
#include "platform/wayland/WlPorts.h"
#include "platform/wayland/WlWindows.h"
#include "tests/conformance/Conformance.h"
#include "tests/conformance/PosixRunner.h"

namespace qv::conformance {
namespace {

class CWaylandBackend final : public IBackend {
 public:
  CWaylandBackend()
      : m_ports{wl::WlWindowsPort(), wl::WlGdi(), wl::WlClipboard(), wl::WlCursors(), m_noLibrary} {}
  const char* Name() const override { return "wayland"; }
  Ports& ports() override { return m_ports; }
  void BeginRow() override { alarm(0); }

  // The hook library's system calls reach the backend's window model, as the native program's
  // exports do.
  HookHandle SetKeyboardHook(HookProcFn proc, bool withModule, bool thisThread) override {
    const auto handle = reinterpret_cast<HookHandle>(++m_hooks * 8);
    return wl::Windows().Hooks().Add(WH_KEYBOARD, proc,
                                     withModule ? ProgramModule() : nullptr,
                                     thisThread ? 1 : 0, handle);
  }
  LRESULT CallNextHook(HookHandle, int nCode, WPARAM wParam, LPARAM lParam) override {
    return wl::Windows().Hooks().CallNext(nCode, wParam, lParam);
  }
  BOOL Unhook(HookHandle hook) override { return wl::Windows().Hooks().Remove(hook); }

  // The compositor's virtual keyboard, to whichever surface has the keyboard.
  void TypeKey(WindowHandle, UINT vk) override {
    const std::string command = std::string("wtype -k ") + static_cast<char>(vk - 'A' + 'a');
    if (std::system(command.c_str()) != 0) std::printf("             wtype failed\n");
  }
  // What the surface hands the compositor: its canvas (at the outputs' scale of 1).
  COLORREF ReadPixel(WindowHandle hwnd, int x, int y) override {
    wl::CWlSurface* surface = wl::Windows().SurfaceOf(hwnd);
    const wl::CImage* canvas = surface != nullptr ? surface->Canvas() : nullptr;
    if (canvas == nullptr || x < 0 || y < 0 || x >= canvas->Width() || y >= canvas->Height()) {
      return 0xFF000000u;
    }
    return model::SwapRedAndBlue(canvas->Row(y)[x]);
  }
  bool IsVisible(WindowHandle hwnd) override {
    const model::WindowRecord* w = wl::Windows().Record(hwnd);
    return w != nullptr && w->visible();
  }
  // wl-copy takes the selection; our source hears it as cancelled.
  void OtherProgramTakesClipboard() override {
    wl::CWlConnection& connection = wl::CWlConnection::Get();
    connection.Roundtrip();
    // Its server stays until another program takes the selection: none of our pipes with it.
    if (std::system("wl-copy qv-conformance </dev/null >/dev/null 2>&1") != 0) {
      std::printf("             wl-copy failed\n");
    }
    for (int i = 0; i < 300 && wl::ClipboardHeld(); ++i) connection.Wait(10);
  }
  void ArmDeadline(WindowHandle) override { ArmAlarmDeadline(); }
  bool PassedDeadline(const Message&) override { return false; }

 private:
  CNoLibrary m_noLibrary;
  Ports m_ports;
  std::uintptr_t m_hooks = 0;
};

}  // namespace
}  // namespace qv::conformance

int main() {
  if (!qv::wl::CWlConnection::Get().IsOpen()) {
    std::printf("wayland: no Wayland display\n");
    return 1;
  }
  qv::conformance::CWaylandBackend backend;
  return qv::conformance::RunTable(backend) == 0 ? 0 : 1;
}
