// The cost of undo and redo among 10^4 strokes on a full-HD screen of the in-memory desktop:
// the screen is repaired from the picture and the strokes over the undone stroke's rectangle,
// so the cost follows what lies there, not how many strokes there are. Goal: under one frame
// (16.7 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <random>

#include "app/OverlayApp.h"
#include "overlay/KeyCommand.h"
#include "overlay/OverlayDlg.h"
#include "overlay/PngWriter.h"
#include "platform/sim/SimDesktop.h"

namespace qv {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Draws `strokes` strokes as the user would, each a walk of `points` points of up to `step`
// pixels, then runs `body` inside the overlay's loop.
void WithStrokes(long strokes, int points, int step,
                 const std::function<void(COverlayDlg&)>& body) {
  sim::SimConfig config;
  config.screenWidth = kWidth;
  config.screenHeight = kHeight;
  sim::SimDesktop desk(config);
  RegisterKeyDownMessage();
  COverlayApp app;
  COverlayDlg dlg(nullptr);
  app.m_pMainWnd = &dlg;
  desk.Then([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> x(0, kWidth - 1), y(0, kHeight - 1), d(-step, step);
    for (long s = 0; s < strokes; ++s) {
      Point p{x(random), y(random)};
      dlg.OnLButtonDown(0, p);
      for (int i = 1; i < points; ++i) {
        p = Point{std::clamp(p.x + d(random), 0, kWidth - 1), std::clamp(p.y + d(random), 0, kHeight - 1)};
        dlg.OnMouseMove(0, p);
      }
      dlg.OnLButtonUp(0, p);
    }
    // The desktop's record of calls would otherwise grow with every repair.
    desk.ClearLog();
    desk.gdi().ClearDrawCalls();
    body(dlg);
    desk.KeyTap(VK_RETURN);
  });
  dlg.DoModal();
}

// One undo of the newest stroke (the redo that puts it back is not timed).
void BM_Undo(benchmark::State& state) {
  const long strokes = state.range(0);
  const int step = static_cast<int>(state.range(1));
  WithStrokes(strokes, 20, step, [&](COverlayDlg& dlg) {
    for (auto _ : state) {
      dlg.Undo();
      state.PauseTiming();
      dlg.Redo();
      state.ResumeTiming();
    }
    state.counters["strokes"] = static_cast<double>(dlg.m_strokes.size());
  });
}
// Strokes of about 100 pixels, strokes that wander over a quarter of the screen, and strokes that
// cross the whole screen (every stroke lies under the one undone: the worst case).
BENCHMARK(BM_Undo)
    ->Args({10000, 10})
    ->Args({10000, 60})
    ->ArgNames({"strokes", "step"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
// As slow as a repaint of the whole screen on this desktop, whose lines cost far more than GDI's.
BENCHMARK(BM_Undo)
    ->Args({10000, 1000})
    ->ArgNames({"strokes", "step"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Encoding the saved picture, which the user waits for: a desktop-like picture (flat areas and
// the in-memory desktop's busy test pattern in a window) at full HD and 4K.
void BM_EncodePng(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<COLORREF> pixels(static_cast<std::size_t>(w) * h, Rgb(32, 48, 80));
  for (int y = h / 4; y < h / 2; ++y)
    for (int x = w / 4; x < w / 2; ++x) pixels[static_cast<std::size_t>(y) * w + x] = sim::SimGdi::TestPattern(x, y);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = EncodePng(pixels, w, h).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePng)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv
