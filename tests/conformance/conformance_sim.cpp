// The conformance table on the in-memory desktop.
#include <optional>

#include "platform/sim/SimDesktop.h"
#include "tests/conformance/Conformance.h"

namespace qv::conformance {
namespace {

class CSimBackend final : public IBackend {
 public:
  const char* Name() const override { return "sim"; }
  Ports& ports() override { return m_sim->ports(); }

  // Each row gets a fresh desktop.
  void BeginRow() override {
    // The old desktop is gone before the new one is built. Handles and references taken in the
    // previous row are dead from here on.
    m_sim.reset();
    m_sim.emplace();
  }

  HookHandle SetKeyboardHook(HookProcFn proc, bool withModule, bool thisThread) override {
    return m_sim->hook().SetWindowsHookExA(WH_KEYBOARD, proc,
                                           withModule ? m_sim->hook().LibraryModule() : nullptr,
                                           thisThread ? 1 : 0);
  }
  LRESULT CallNextHook(HookHandle hook, int nCode, WPARAM wParam, LPARAM lParam) override {
    return m_sim->hook().CallNextHookEx(hook, nCode, wParam, lParam);
  }
  BOOL Unhook(HookHandle hook) override { return m_sim->hook().UnhookWindowsHookEx(hook); }

  void TypeKey(WindowHandle hwnd, UINT vk) override {
    m_sim->windows().FocusWindow(hwnd);
    m_sim->windows().KeyTap(vk);
  }
  COLORREF ReadPixel(WindowHandle hwnd, int x, int y) override {
    const sim::SimWindow* w = m_sim->windows().Window(hwnd);
    const Rect client = m_sim->windows().ClientRect(*w);
    return m_sim->ScreenPixel(client.left + x, client.top + y);
  }
  bool IsVisible(WindowHandle hwnd) override {
    const sim::SimWindow* w = m_sim->windows().Window(hwnd);
    return w != nullptr && w->visible();
  }
  void OtherProgramTakesClipboard() override { m_sim->clipboard().OtherProgramCopiesText(); }
  // The desktop gives a loop up when its queue runs dry with nothing scripted: no deadline.
  void ArmDeadline(WindowHandle) override {}
  bool PassedDeadline(const Message&) override { return false; }

 private:
  std::optional<sim::SimDesktop> m_sim;
};

}  // namespace
}  // namespace qv::conformance

int main() {
  qv::conformance::CSimBackend backend;
  return qv::conformance::RunTable(backend) == 0 ? 0 : 1;
}
