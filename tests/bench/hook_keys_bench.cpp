// The keystroke path's pure costs: the hook procedure per keystroke and the key command decision.
#include <benchmark/benchmark.h>

#include "hooklib/KeyboardHookCore.h"
#include "overlay/KeyCommand.h"

namespace qv {
namespace {

// The cheapest possible platform: records nothing, so the figure is the library's own cost.
class NullCalls : public IHookCalls {
 public:
  // Registered window messages get ids from 0xC000 to 0xFFFF, so this value is a plausible one.
  UINT RegisterWindowMessageA(const char*) override { return 0xC123; }
  HookHandle SetWindowsHookExA(int, HookProc, ModuleHandle, DWORD) override {
    return reinterpret_cast<HookHandle>(0x10);
  }
  LRESULT CallNextHookEx(HookHandle, int, WPARAM wParam, LPARAM) override {
    return static_cast<LRESULT>(wParam);
  }
  BOOL UnhookWindowsHookEx(HookHandle) override { return TRUE; }
  BOOL PostMessageA(WindowHandle, UINT, WPARAM, LPARAM) override {
    // The only state kept here; BM_KeyboardHookProc divides it by the iterations.
    ++posts;
    return TRUE;
  }
  long posts = 0;
};

LRESULT NoProc(int, WPARAM, LPARAM) { return 0; }

void BM_KeyboardHookProc(benchmark::State& state) {
  NullCalls calls;
  CKeyboardHookLib lib(calls);
  lib.OnProcessAttach(nullptr);
  lib.InstallKBHook(reinterpret_cast<WindowHandle>(0x20), NoProc);
  WPARAM vk = 0;
  for (auto _ : state) {
    // With lParam 0 the transition bit (bit 31) is clear, so each call looks like a key going
    // down, not up.
    benchmark::DoNotOptimize(lib.KeyboardHookProc(HC_ACTION, vk, 0));
    // Walks the codes 0 to 255 and wraps (255 + 1 = 256, masked to 0), so the time is an average
    // over keys, not that of one.
    vk = (vk + 1) & 0xFF;
  }
  // Read after the loop, when the iteration count is final: 4 posts in 512 keys would give 0.0078.
  state.counters["posts/key"] =
      benchmark::Counter(static_cast<double>(calls.posts) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_KeyboardHookProc);

void BM_DecideKeyCommand(benchmark::State& state) {
  const KeyBindings keys{'C', 'Q', 'W', 'R', 'G', 'B', 'Y', 'X'};
  int width = 1;
  COLORREF color = kRed;
  WPARAM vk = 0;
  for (auto _ : state) {
    KeyCommandResult r = DecideKeyCommand(keys, width, color, vk);
    // Width and colour carry over into the next decision, so each call depends on the one before.
    width = r.width;
    color = r.color;
    benchmark::DoNotOptimize(r);
    vk = (vk + 1) & 0xFF;
  }
}
BENCHMARK(BM_DecideKeyCommand);

}  // namespace
}  // namespace qv
