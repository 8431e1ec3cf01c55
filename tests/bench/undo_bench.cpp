// The cost of undo and redo among 10^4 strokes on the in-memory desktop, at full HD and 4K, and
// what keeping them costs: the work at each stroke's end (from the button's release until the
// stroke's changed pixels are recorded), and the memory of the annotated screen and of every
// stroke's record. Goal: undo and redo under one frame (16.7 ms) in every pattern.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "BenchSupport.h"
#include "marks/Stroke.h"
#include "app/OverlayApp.h"
#include "overlay/KeyCommand.h"
#include "overlay/OverlayDlg.h"
#include "marks/PngWriter.h"
#include "platform/sim/SimDesktop.h"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace qv {
namespace {

using bench::CFigure;
using bench::Clock;
using bench::MsSince;
using bench::Settle;
using bench::Timed;

struct CStrokeEnds {
  double meanMs = 0;
  double maxMs = 0;
};

// Draws `strokes` strokes as the user would on a `width` x `height` screen, each a walk of
// `points` points of up to `step` pixels, then runs `body` inside the overlay's loop.
void WithStrokes(int width, int height, long strokes, int points, int step,
                 const std::function<void(sim::SimDesktop&, COverlayDlg&, const CStrokeEnds&)>& body) {
  sim::SimConfig config;
  config.screenWidth = width;
  config.screenHeight = height;
  sim::SimDesktop desk(config);
  RegisterKeyDownMessage();
  COverlayApp app;
  COverlayDlg dlg(nullptr);
  app.m_pMainWnd = &dlg;
  desk.Then([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> x(0, width - 1), y(0, height - 1), d(-step, step);
    CStrokeEnds ends;
    for (long s = 0; s < strokes; ++s) {
      Point p{x(random), y(random)};
      dlg.OnLButtonDown(0, p);
      for (int i = 1; i < points; ++i) {
        p = Point{std::clamp(p.x + d(random), 0, width - 1), std::clamp(p.y + d(random), 0, height - 1)};
        dlg.OnMouseMove(0, p);
      }
      // The release, and the work it leaves for the idle loop.
      const auto up = Clock::now();
      dlg.OnLButtonUp(0, p);
      const double ms = MsSince(up) + Settle(dlg);
      ends.meanMs += ms / static_cast<double>(strokes);
      ends.maxMs = std::max(ends.maxMs, ms);
      // The desktop's record of calls would otherwise grow with every stroke.
      desk.ClearLog();
      desk.gdi().ClearDrawCalls();
    }
    body(desk, dlg, ends);
    desk.KeyTap(VK_RETURN);
  });
  dlg.DoModal();
}

// Memory beyond the strokes' points: the annotated screen, and the records of changed pixels.
void CountMemory(benchmark::State& state, const COverlayDlg& dlg, int width, int height) {
  double changed = 0, recordBytes = 0;
  for (const CMark& mark : dlg.Marks().Each()) {
    if (mark.Record() == nullptr) continue;
    changed += static_cast<double>(mark.Record()->Pixels());
    recordBytes += static_cast<double>(mark.Record()->Bytes());
  }
  const double screenBytes = 4.0 * width * height;
  state.counters["screen_MB"] = screenBytes / 1e6;
  state.counters["records_MB"] = recordBytes / 1e6;
  state.counters["total_MB"] = static_cast<double>(dlg.InkBytes()) / 1e6;
  state.counters["changed_Mpx"] = changed / 1e6;
  state.counters["B_per_px"] = changed > 0 ? recordBytes / changed : 0;
}

// Undo of the newest stroke (the iteration's time) and the redo that puts it back (redo_ms),
// then wipes of all 10^4, their undos and their redos.
void BM_UndoRedo(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int step = static_cast<int>(state.range(2));
  constexpr long kStrokes = 10000;
  WithStrokes(width, height, kStrokes, 20, step, [&](sim::SimDesktop& desk, COverlayDlg& dlg, const CStrokeEnds& ends) {
    CFigure undo, redo;
    for (auto _ : state) {
      state.SetIterationTime(undo.Add(Timed([&] { dlg.Undo(); })) / 1e3);
      redo.Add(Timed([&] { dlg.Redo(); }));
      desk.ClearLog();
      desk.gdi().ClearDrawCalls();
    }
    if (dlg.Marks().size() != static_cast<std::size_t>(kStrokes)) state.SkipWithError("strokes lost");
    CountMemory(state, dlg, width, height);
    state.counters["undo_max_ms"] = undo.max;
    redo.Report(state, "redo");
    state.counters["end_ms"] = ends.meanMs;
    state.counters["end_max_ms"] = ends.maxMs;
    // Three rounds of the wipe, its undo and its redo.
    CFigure wipe, wipeUndo, wipeRedo;
    for (int round = 0; round < 3; ++round) {
      if (round > 0) dlg.Undo();  // the strokes back
      const double keptBefore = static_cast<double>(dlg.InkBytes());
      wipe.Add(Timed([&] { dlg.ClearStrokes(); }));
      // What the wipe's step keeps beyond the strokes' own records.
      if (round == 0) state.counters["wipe_kept_MB"] = (static_cast<double>(dlg.InkBytes()) - keptBefore) / 1e6;
      if (!dlg.Marks().empty()) state.SkipWithError("the wipe left strokes");
      wipeUndo.Add(Timed([&] { dlg.Undo(); }));
      if (dlg.Marks().size() != static_cast<std::size_t>(kStrokes)) state.SkipWithError("the wipe's undo lost strokes");
      wipeRedo.Add(Timed([&] { dlg.Redo(); }));
      if (!dlg.Marks().empty()) state.SkipWithError("the wipe's redo left strokes");
      desk.ClearLog();
      desk.gdi().ClearDrawCalls();
    }
    wipe.Report(state, "wipe");
    wipeUndo.Report(state, "wipe_undo");
    wipeRedo.Report(state, "wipe_redo");
  });
}
// Strokes of about 100 pixels, strokes that wander over a quarter of the screen, and strokes that
// cross the whole screen (every stroke lies under the one undone: the worst case).
BENCHMARK(BM_UndoRedo)
    ->ArgsProduct({{1920}, {1080}, {10, 60, 1000}})
    ->Args({3840, 2160, 10})
    ->Args({3840, 2160, 1000})
    ->ArgNames({"w", "h", "step"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The wipe key among a few short strokes (the usual case): the press (the iteration's time), the
// undo that brings the strokes back and the redo that takes them again. Goal: well under 5 ms
// at 4K, since a wipe among few strokes has little to change.
void BM_WipeFewStrokes(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const long strokes = state.range(2);
  WithStrokes(width, height, strokes, 20, 10, [&](sim::SimDesktop& desk, COverlayDlg& dlg, const CStrokeEnds&) {
    CFigure wipe, undo, redo;
    for (auto _ : state) {
      state.SetIterationTime(wipe.Add(Timed([&] { dlg.ClearStrokes(); })) / 1e3);
      undo.Add(Timed([&] { dlg.Undo(); }));
      redo.Add(Timed([&] { dlg.Redo(); }));
      dlg.Undo();  // the strokes back for the next press
      desk.ClearLog();
      desk.gdi().ClearDrawCalls();
    }
    if (dlg.Marks().size() != static_cast<std::size_t>(strokes)) state.SkipWithError("strokes lost");
    state.counters["wipe_max_ms"] = wipe.max;
    undo.Report(state, "undo");
    redo.Report(state, "redo");
    state.counters["total_MB"] = static_cast<double>(dlg.InkBytes()) / 1e6;
  });
}
BENCHMARK(BM_WipeFewStrokes)
    ->Args({1920, 1080, 5})
    ->Args({3840, 2160, 5})
    ->ArgNames({"w", "h", "strokes"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

constexpr double kMiB = 1024.0 * 1024.0;

// The process's resident memory in MiB, where the system tells it; 0 elsewhere.
double ResidentMb() {
#if defined(__linux__)
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / kMiB;
#else
  return 0;
#endif
}

// A long session as a person draws: strokes of changing widths and colours over each other,
// wipes, undos and redos, with the undo memory bounded at range(3) MiB (-undomemory). Prints the history's
// bytes and the process's resident memory every 500 actions; the history never passes its
// bound. range(2) actions, or QV_SOAK_ACTIONS of them (the long run: QV_SOAK_ACTIONS=100000).
void BM_UndoSoak(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  long actions = state.range(2);
  if (const char* env = std::getenv("QV_SOAK_ACTIONS")) actions = std::max(1L, std::atol(env));
  const std::size_t limit = static_cast<std::size_t>(state.range(3)) << 20;
  WithStrokes(width, height, 0, 0, 0, [&](sim::SimDesktop& desk, COverlayDlg& dlg, const CStrokeEnds&) {
    dlg.SetUndoMemory(static_cast<int>(state.range(3)));
    std::mt19937 random(11);
    std::uniform_int_distribution<int> x(0, width - 1), y(0, height - 1), d(-40, 40), pick(0, 99);
    std::uniform_int_distribution<int> widths(1, 30), points(10, 60), channel(0, 255);
    long strokes = 0, wipes = 0, undos = 0, redos = 0;
    std::size_t most = 0;
    CFigure end, undo;
    const auto start = Clock::now();
    for (auto _ : state) {
      for (long a = 1; a <= actions; ++a) {
        const int what = pick(random);
        if (what < 60) {
          Point p{x(random), y(random)};
          dlg.OnLButtonDown(0, p);
          for (int i = points(random); i > 0; --i) {
            p = Point{std::clamp(p.x + d(random), 0, width - 1), std::clamp(p.y + d(random), 0, height - 1)};
            dlg.OnMouseMove(0, p);
          }
          const auto up = Clock::now();
          dlg.OnLButtonUp(0, p);
          end.Add(MsSince(up) + Settle(dlg));
          ++strokes;
        } else if (what < 63) {
          dlg.ClearStrokes();
          ++wipes;
        } else if (what < 78) {
          undo.Add(Timed([&] { dlg.Undo(); }));
          ++undos;
        } else if (what < 88) {
          dlg.Redo();
          ++redos;
        } else if (what < 95) {
          dlg.SetPenWidth(widths(random));
        } else {
          dlg.SetPenColor(Rgb(channel(random), channel(random), channel(random)));
        }
        desk.ClearLog();
        desk.gdi().ClearDrawCalls();
        const std::size_t history = dlg.Marks().HistoryBytes();
        most = std::max(most, history);
        if (history > limit) state.SkipWithError("the history passed its bound");
        if (a % 500 == 0 || a == actions) {
          std::printf("soak %dx%d: %6ld actions %5.0f s  strokes %5ld wipes %4ld undos %4ld redos %4ld  "
                      "undoable %5zu  history %7.1f MiB (most %7.1f, bound %4zu)  screen and picture %5.1f MiB  "
                      "RSS %7.1f MiB\n",
                      width, height, a, MsSince(start) / 1e3, strokes, wipes, undos, redos, dlg.UndoSteps(),
                      static_cast<double>(history) / kMiB, static_cast<double>(most) / kMiB, limit >> 20,
                      static_cast<double>(dlg.InkBytes() - history) / kMiB, ResidentMb());
          std::fflush(stdout);
        }
      }
    }
    state.counters["history_max_MiB"] = static_cast<double>(most) / kMiB;
    state.counters["bound_MiB"] = static_cast<double>(limit >> 20);
    state.counters["rss_MiB"] = ResidentMb();
    end.Report(state, "end");
    undo.Report(state, "undo");
  });
}
BENCHMARK(BM_UndoSoak)
    ->Args({1920, 1080, 20000, 256})
    ->Args({1920, 1080, 20000, 16})
    ->Args({3840, 2160, 20000, 256})
    ->Args({3840, 2160, 20000, 64})
    ->ArgNames({"w", "h", "actions", "bound_MB"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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
