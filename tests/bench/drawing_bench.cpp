// The cost of one mouse move (one live segment) and of a repaint as the strokes grow, on the
// in-memory desktop. A move must cost the same however long the stroke and however many strokes.
#include <benchmark/benchmark.h>

#include <functional>

#include "marks/Stroke.h"
#include "app/OverlayApp.h"
#include "overlay/KeyCommand.h"
#include "overlay/OverlayDlg.h"
#include "platform/sim/SimDesktop.h"

namespace qv {
namespace {

// Runs `body` inside the overlay's modal loop, once the overlay has started on a small screen.
void WithRunningOverlay(const std::function<void(sim::SimDesktop&, COverlayDlg&)>& body) {
  sim::SimConfig config;
  config.screenWidth = 64;
  config.screenHeight = 64;
  sim::SimDesktop desk(config);
  RegisterKeyDownMessage();
  COverlayApp app;
  COverlayDlg dlg(nullptr);
  app.m_pMainWnd = &dlg;
  desk.Then([&] {
    body(desk, dlg);
    desk.KeyTap(VK_RETURN);
  });
  dlg.DoModal();
}

// Fills the overlay with `strokes` strokes of `points` points each, without drawing them.
void Fill(COverlayDlg& dlg, long strokes, long points) {
  for (long s = 0; s < strokes; ++s) {
    auto stroke = std::make_unique<CStroke>(1, PS_SOLID, kRed);
    stroke->m_points.reserve(static_cast<std::size_t>(points));
    for (long i = 0; i < points; ++i) {
      stroke->m_points.push_back(Point{static_cast<int>(i % 61), static_cast<int>((i / 61) % 61)});
    }
    dlg.Marks().Add(std::move(stroke));
  }
}

void BM_MouseMove(benchmark::State& state) {
  const long strokes = state.range(0);
  const long points = state.range(1);
  WithRunningOverlay([&](sim::SimDesktop&, COverlayDlg& dlg) {
    Fill(dlg, strokes, points);
    dlg.OnLButtonDown(0, Point{1, 1});
    int i = 0;
    for (auto _ : state) {
      dlg.OnMouseMove(0, Point{1 + (i & 7), 1 + ((i >> 3) & 7)});
      ++i;
    }
  });
}
BENCHMARK(BM_MouseMove)
    ->Args({0, 0})
    ->Args({1, 1000000})
    ->Args({10000, 10})
    ->ArgNames({"strokes", "points"});

void BM_Repaint(benchmark::State& state) {
  const long points = state.range(0);
  WithRunningOverlay([&](sim::SimDesktop&, COverlayDlg& dlg) {
    Fill(dlg, 1, points);
    for (auto _ : state) dlg.OnPaint();
  });
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_Repaint)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv
