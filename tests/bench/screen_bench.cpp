// Whole-screen marks on the in-memory desktop, at full HD and 4K: the repaint after the overlay
// was uncovered with 1 and with 10^4 strokes across the screen, and one scribble over the whole
// screen: its release, the next press right after it, the work left for the idle loop (each
// slice and all of it), and the undo of such a scribble drawn before others. Goals: the repaint
// the same for 1 or 10^4 strokes and under one 60 Hz frame (16.7 ms) at 4K; the release, the
// next press, each idle slice and the undo under one frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>

#include "BenchSupport.h"
#include "app/OverlayApp.h"
#include "overlay/KeyCommand.h"
#include "overlay/OverlayDlg.h"
#include "overlay/SaveJob.h"
#include "platform/posix/PosixFiles.h"
#include "platform/sim/SimDesktop.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv {
namespace {

using bench::CFigure;
using bench::Settle;
using bench::Timed;

void WithOverlay(int width, int height, const std::function<void(sim::SimDesktop&, COverlayDlg&)>& body) {
  sim::SimConfig config;
  config.screenWidth = width;
  config.screenHeight = height;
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

void Forget(sim::SimDesktop& desk) {
  // The desktop's record of calls would otherwise grow with every stroke.
  desk.ClearLog();
  desk.gdi().ClearDrawCalls();
}

// A stroke across the screen from its left edge to its right, through a point in the middle.
void AcrossTheScreen(COverlayDlg& dlg, std::mt19937& random, int width, int height) {
  std::uniform_int_distribution<int> y(0, height - 1);
  dlg.OnLButtonDown(0, Point{0, y(random)});
  dlg.OnMouseMove(0, Point{width / 2, y(random)});
  const Point end{width - 1, y(random)};
  dlg.OnMouseMove(0, end);
  dlg.OnLButtonUp(0, end);
}

// A scribble over the whole screen: from edge to edge and back, a little lower each time, from
// the top to the bottom. Every band of rows holds some of it.
void Scribble(COverlayDlg& dlg, std::mt19937& random, int width, int height, int crossings, bool release = true) {
  std::uniform_int_distribution<int> jitter(0, 7);
  dlg.OnLButtonDown(0, Point{jitter(random), jitter(random)});
  Point p{};
  for (int i = 1; i <= crossings; ++i) {
    p = Point{(i % 2 == 1) ? width - 1 - jitter(random) : jitter(random),
              std::min(height - 1, static_cast<int>(static_cast<long>(height) * i / crossings))};
    dlg.OnMouseMove(0, p);
  }
  if (release) dlg.OnLButtonUp(0, p);
}

// The repaint after the overlay was uncovered (WM_PAINT), with range(2) strokes across the screen.
void BM_RepaintUncovered(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const long strokes = state.range(2);
  WithOverlay(width, height, [&](sim::SimDesktop& desk, COverlayDlg& dlg) {
    std::mt19937 random(5);
    for (long s = 0; s < strokes; ++s) {
      AcrossTheScreen(dlg, random, width, height);
      Settle(dlg);
      Forget(desk);
    }
    CFigure paint;
    for (auto _ : state) {
      state.SetIterationTime(Timed([&] { dlg.OnPaint(); }) / 1e3);
      Forget(desk);
    }
    if (dlg.Marks().size() != static_cast<std::size_t>(strokes)) state.SkipWithError("strokes lost");
  });
  state.counters["strokes"] = static_cast<double>(strokes);
}
BENCHMARK(BM_RepaintUncovered)
    ->ArgsProduct({{1920}, {1080}, {1, 10000}})
    ->ArgsProduct({{3840}, {2160}, {1, 10000}})
    ->ArgNames({"w", "h", "strokes"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// One scribble over the whole screen, over range(2) others: the release (the iteration's time),
// then the next press and its first move at once, the idle loop's slices of the work left, and
// after 3 strokes drawn over it, the undo of the 3 and then of the scribble.
void BM_WholeScreenStroke(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const long beneath = state.range(2);
  constexpr int kCrossings = 60;
  WithOverlay(width, height, [&](sim::SimDesktop& desk, COverlayDlg& dlg) {
    std::mt19937 random(9);
    for (long s = 0; s < beneath; ++s) {
      Scribble(dlg, random, width, height, kCrossings);
      Settle(dlg);
      Forget(desk);
    }
    CFigure release, press, slices, idle, undoScribble, undoAbove;
    for (auto _ : state) {
      Scribble(dlg, random, width, height, kCrossings, /*release=*/false);
      const double up = Timed([&] { dlg.OnLButtonUp(0, Point{0, height - 1}); });
      release.Add(up);
      state.SetIterationTime(up / 1e3);
      press.Add(Timed([&] {
        dlg.OnLButtonDown(0, Point{width / 2, height / 2});
        dlg.OnMouseMove(0, Point{width / 2 + 5, height / 2 + 5});
      }));
      dlg.OnLButtonUp(0, Point{width / 2 + 5, height / 2 + 5});
      idle.Add(Settle(dlg, &slices));
      // Two more strokes over the scribble: its undo is that of an older stroke.
      AcrossTheScreen(dlg, random, width, height);
      AcrossTheScreen(dlg, random, width, height);
      Settle(dlg);
      undoAbove.Add(Timed([&] {
        dlg.Undo();
        dlg.Undo();
        dlg.Undo();
      }));
      undoScribble.Add(Timed([&] { dlg.Undo(); }));
      Forget(desk);
    }
    if (dlg.Marks().size() != static_cast<std::size_t>(beneath)) state.SkipWithError("strokes lost");
    state.counters["release_max_ms"] = release.max;
    state.counters["press_ms"] = press.Mean();
    state.counters["press_max_ms"] = press.max;
    state.counters["idle_slice_max_ms"] = slices.max;
    state.counters["idle_slices"] = slices.count > 0 ? static_cast<double>(slices.count) / static_cast<double>(release.count) : 0;
    state.counters["idle_total_ms"] = idle.Mean();
    state.counters["undo_3_above_ms"] = undoAbove.Mean();
    state.counters["undo_older_ms"] = undoScribble.Mean();
    state.counters["undo_older_max_ms"] = undoScribble.max;
  });
}
BENCHMARK(BM_WholeScreenStroke)
    ->Args({1920, 1080, 20})
    ->Args({3840, 2160, 20})
    ->ArgNames({"w", "h", "beneath"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Ctrl+S with range(2) strokes across the screen: the part on the input loop (the annotated
// picture made and read, the picture read, the SVG's text: the iteration's time), and the part
// beside it as the program runs it, into real files in a folder of its own (both PNGs encoded,
// both files written).
void BM_SaveWholeScreen(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const long strokes = state.range(2);
  std::string folder = (std::filesystem::temp_directory_path() / "qv-save-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no folder for the files");
    return;
  }
  WithOverlay(width, height, [&](sim::SimDesktop& desk, COverlayDlg& dlg) {
    std::mt19937 random(3);
    for (long s = 0; s < strokes; ++s) {
      AcrossTheScreen(dlg, random, width, height);
      Settle(dlg);
      Forget(desk);
    }
    CFigure beside;
    std::size_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
      SaveRequest request;
      request.files = &posix::PosixFiles();
      request.width = width;
      request.height = height;
      request.stem = folder + "/save-" + std::to_string(n++);
      const double loop = Timed([&] {
        CMarkDocument& marks = dlg.Marks();
        const BitmapHandle annotated = marks.RenderAnnotated();
        CClientDC dc(&dlg);
        desk.gdi().GetBitmapPixels(dc.m_hDC, annotated, &request.annotated);
        desk.gdi().GetBitmapPixels(dc.m_hDC, marks.Picture(), &request.picture);
        desk.gdi().DeleteBitmap(annotated);
        const std::string svg = marks.Svg({});
        const std::size_t at = svg.find("base64,") + 7;
        request.svgHead = svg.substr(0, at);
        request.svgTail = svg.substr(at);
      });
      state.SetIterationTime(loop / 1e3);
      SaveOutcome outcome;
      beside.Add(Timed([&] { outcome = CSaveJob(std::move(request)).Wait(); }));
      if (!outcome.saved) state.SkipWithError(outcome.message.c_str());
      bytes = std::filesystem::file_size(outcome.name + ".png") + std::filesystem::file_size(outcome.name + ".svg");
      Forget(desk);
    }
    state.counters["beside_ms"] = beside.Mean();
    state.counters["beside_max_ms"] = beside.max;
    state.counters["file_bytes"] = static_cast<double>(bytes);
  });
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveWholeScreen)
    ->Args({1920, 1080, 10})
    ->Args({3840, 2160, 10})
    ->Args({3840, 2160, 10000})
    ->ArgNames({"w", "h", "strokes"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace qv
