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
#include <thread>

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

// The memory of one long freehand stroke as the mouse draws it, per recorded point: its points
// (with what their vector holds in reserve) and its record of changed pixels, once it is on the
// annotated screen. range(2) points, 3 pixels apart: a walk that wanders about (pattern 0), or
// a sweep along the rows (1) or down the columns (2), 3 pixels between two rows or columns,
// which reaches new pixels at every point; over the bare picture, or over a screen of other
// strokes (range(4) 1), whose colours the record keeps. Goal: at most 16 bytes a point.
void BM_LongStrokeMemory(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const long points = state.range(2);
  const int pattern = static_cast<int>(state.range(3));
  const bool over = state.range(4) != 0;
  WithOverlay(width, height, [&](sim::SimDesktop& desk, COverlayDlg& dlg) {
    std::mt19937 random(13);
    if (over) {
      dlg.SetPenWidth(5);
      for (int s = 0; s < 40; ++s) {
        Scribble(dlg, random, width, height, 200);
        Settle(dlg);
        Forget(desk);
      }
      dlg.SetPenColor(Rgb(0, 0, 255));
      dlg.SetPenWidth(1);
    }
    std::uniform_int_distribution<int> d(-3, 3);
    // The next point of a sweep: 3 pixels on along the line, or over to the next one, turning.
    auto sweep = [&](Point p, bool rows) {
      int& along = rows ? p.x : p.y;
      int& across = rows ? p.y : p.x;
      const int length = rows ? width : height;
      const int lines = rows ? height : width;
      const bool forward = (across / 3) % 2 == 0;
      const int next = along + (forward ? 3 : -3);
      if (next >= 0 && next < length) {
        along = next;
      } else {
        across = (across + 3) % lines;
      }
      return p;
    };
    double pointBytes = 0, recordBytes = 0;
    std::size_t recorded = 0;
    for (auto _ : state) {
      Point p = pattern == 0 ? Point{width / 2, height / 2} : Point{0, 0};
      dlg.OnLButtonDown(0, p);
      for (long i = 1; i < points; ++i) {
        if (pattern == 0) {
          p = Point{std::clamp(p.x + d(random), 0, width - 1), std::clamp(p.y + d(random), 0, height - 1)};
        } else {
          p = sweep(p, pattern == 1);
        }
        dlg.OnMouseMove(0, p);
        if (i % 4096 == 0) Forget(desk);
      }
      dlg.OnLButtonUp(0, p);
      Settle(dlg);
      Forget(desk);
      const CMark& stroke = dlg.Marks().back();
      recorded = stroke.m_points.size();
      pointBytes = static_cast<double>(stroke.m_points.capacity() * sizeof(Point));
      recordBytes = stroke.Record() != nullptr ? static_cast<double>(stroke.Record()->Bytes()) : 0;
      state.counters["changed_px"] = stroke.Record() != nullptr ? static_cast<double>(stroke.Record()->Pixels()) : 0;
      state.counters["kept_px"] = stroke.Record() != nullptr ? static_cast<double>(stroke.Record()->KeptPixels()) : 0;
      dlg.Undo();
    }
    const double n = static_cast<double>(recorded);
    state.counters["points"] = n;
    state.counters["B_per_point"] = (pointBytes + recordBytes) / n;
    state.counters["points_B_per_point"] = pointBytes / n;
    state.counters["record_B_per_point"] = recordBytes / n;
  });
}
BENCHMARK(BM_LongStrokeMemory)
    ->ArgsProduct({{1920}, {1080}, {100000}, {0, 1, 2}, {0, 1}})
    ->Args({3840, 2160, 1000000, 2, 1})
    ->ArgNames({"w", "h", "points", "pattern", "over_strokes"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Ctrl+S with range(2) strokes across the screen, as the program saves into real files (in a
// folder of its own): the part on the input loop (the key's command, the iteration's time), and
// the save until both files are written, beside the loop.
void BM_SaveWholeScreen(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const long strokes = state.range(2);
  std::string folder = (std::filesystem::temp_directory_path() / "qv-save-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no folder for the files");
    return;
  }
  WithOverlay(width, height, [&](sim::SimDesktop& desk, COverlayDlg& dlg) {
    AfxGetPorts().files = &posix::PosixFiles();  // writes beside the loop, as the program's do
    dlg.m_strSaveFolder = folder;
    std::mt19937 random(3);
    for (long s = 0; s < strokes; ++s) {
      AcrossTheScreen(dlg, random, width, height);
      Settle(dlg);
      Forget(desk);
    }
    CFigure whole;
    for (auto _ : state) {
      const auto start = bench::Clock::now();
      state.SetIterationTime(Timed([&] { dlg.SaveAnnotated(); }) / 1e3);
      while (dlg.Saving()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        dlg.OnTimer(COverlayDlg::kSaveTimer);
      }
      whole.Add(bench::MsSince(start));
      Forget(desk);
    }
    whole.Report(state, "saved");
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(dlg.LastSaved()));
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
