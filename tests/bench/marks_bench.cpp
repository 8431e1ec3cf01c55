// Marks of every kind on the in-memory desktop, at full HD and 4K, drawn as the user draws them
// (the keys held at the press): with 10^4 marks of all kinds beneath, the time from the last
// move and the release until the new mark is on the screen and in the annotated screen, and the
// undo and redo of that one mark, for each kind, and the making of the annotated picture that
// is copied and saved; for text, the time from a typed key to its glyph on the screen (the
// in-memory desktop's stand-in glyphs: the core's share of it). Goal: under one 60 Hz frame
// (16.7 ms) each but the last.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "app/OverlayApp.h"
#include "overlay/KeyCommand.h"
#include "overlay/OverlayDlg.h"
#include "platform/sim/SimDesktop.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

double Timed(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct CKind {
  const char* name;
  std::vector<UINT> keys;  // held at the press
  bool highlighter;
};
const CKind kKinds[] = {
    {"freehand", {}, false},         {"line", {VK_SHIFT}, false},
    {"rectangle", {VK_CONTROL}, false}, {"ellipse", {0x09}, false},
    {"arrow", {VK_CONTROL, VK_SHIFT}, false}, {"highlight", {}, true},
};

struct CFigure {
  double sum = 0, max = 0;
  long count = 0;
  void Add(double ms) {
    sum += ms;
    max = std::max(max, ms);
    ++count;
  }
  double Mean() const { return count > 0 ? sum / static_cast<double>(count) : 0; }
};

// A text as the user types it: a click in text mode, `keys` characters, Escape. Returns the
// slowest key's time from its character to its glyph on the screen, and adds each to `keys`
// figure when given.
double TypeOne(COverlayDlg& dlg, std::mt19937& random, int width, int height, CFigure* perKey = nullptr,
               double* end = nullptr) {
  std::uniform_int_distribution<int> x(0, width - 1), y(0, height - 1), letter('a', 'z');
  const Point p{x(random), y(random)};
  dlg.m_bTextMode = TRUE;
  dlg.OnLButtonDown(0, p);
  dlg.OnLButtonUp(0, p);
  double slowest = 0;
  for (int i = 0; i < 12; ++i) {
    Message typed{dlg.m_hWnd, WM_CHAR, static_cast<WPARAM>(letter(random)), 0};
    const double ms = Timed([&] { dlg.PreTranslateMessage(typed); });
    slowest = std::max(slowest, ms);
    if (perKey != nullptr) perKey->Add(ms);
  }
  Message escape{dlg.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0};
  const double ended = Timed([&] { dlg.PreTranslateMessage(escape); });
  if (end != nullptr) *end = ended;
  dlg.m_bTextMode = FALSE;
  return slowest;
}

// One mark as the user draws it: a press, 20 moves of up to `step` pixels (a walk for the
// strokes; for the shapes each move is a new corner), the release. Returns the time of the last
// move and the release together.
double DrawOne(COverlayDlg& dlg, std::mt19937& random, int width, int height, int step) {
  std::uniform_int_distribution<int> x(0, width - 1), y(0, height - 1), d(-step, step);
  Point p{x(random), y(random)};
  dlg.OnLButtonDown(0, p);
  for (int i = 1; i < 19; ++i) {
    p = Point{std::clamp(p.x + d(random), 0, width - 1), std::clamp(p.y + d(random), 0, height - 1)};
    dlg.OnMouseMove(0, p);
  }
  p = Point{std::clamp(p.x + d(random), 0, width - 1), std::clamp(p.y + d(random), 0, height - 1)};
  return Timed([&] {
    dlg.OnMouseMove(0, p);
    dlg.OnLButtonUp(0, p);
  });
}

void BM_MarksOfEveryKind(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  constexpr long kMarks = 10000;
  constexpr long kBatch = 100;
  constexpr int kStep = 30;
  constexpr int kRepeats = 20;
  sim::SimConfig config;
  config.screenWidth = width;
  config.screenHeight = height;
  sim::SimDesktop desk(config);
  RegisterKeyDownMessage();
  COverlayApp app;
  COverlayDlg dlg(nullptr);
  app.m_pMainWnd = &dlg;
  std::mt19937 random(11);
  auto hold = [&](const CKind& kind, bool down) {
    desk.Then([&, down] {
      for (UINT vk : kind.keys) down ? desk.windows().KeyDown(vk) : desk.windows().KeyUp(vk);
      dlg.m_bHighlighter = down && kind.highlighter ? TRUE : FALSE;
    });
  };
  auto tidy = [&] {
    // The desktop's record of calls would otherwise grow with every mark.
    desk.ClearLog();
    desk.gdi().ClearDrawCalls();
  };
  // The marks beneath, a batch of each kind in turn, texts the last kind.
  const std::size_t kinds = std::size(kKinds) + 1;
  for (long b = 0; b < kMarks / kBatch; ++b) {
    const std::size_t k = static_cast<std::size_t>(b) % kinds;
    if (k == std::size(kKinds)) {
      desk.Then([&] {
        for (long i = 0; i < kBatch; ++i) TypeOne(dlg, random, width, height);
        tidy();
      });
      continue;
    }
    const CKind& kind = kKinds[k];
    hold(kind, true);
    desk.Then([&] {
      for (long i = 0; i < kBatch; ++i) DrawOne(dlg, random, width, height, kStep);
      tidy();
    });
    hold(kind, false);
  }
  struct CFigures {
    CFigure release, undo, redo;
  };
  std::vector<CFigures> figures(std::size(kKinds));
  CFigures text;
  CFigure glyph;
  desk.Then([&] {
    for (int r = 0; r < kRepeats; ++r) {
      double end = 0;
      TypeOne(dlg, random, width, height, &glyph, &end);
      text.release.Add(end);
      text.undo.Add(Timed([&] { dlg.Undo(); }));
      text.redo.Add(Timed([&] { dlg.Redo(); }));
      dlg.Undo();
      tidy();
    }
  });
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    hold(kKinds[k], true);
    desk.Then([&, k] {
      for (int r = 0; r < kRepeats; ++r) {
        figures[k].release.Add(DrawOne(dlg, random, width, height, kStep));
        figures[k].undo.Add(Timed([&] { dlg.Undo(); }));
        figures[k].redo.Add(Timed([&] { dlg.Redo(); }));
        dlg.Undo();
        tidy();
      }
    });
    hold(kKinds[k], false);
  }
  desk.Then([&] {
    CFigure undo;
    for (const CFigures& f : figures) undo.Add(f.undo.max);
    undo.Add(text.undo.max);
    for (auto _ : state) state.SetIterationTime(undo.max / 1e3);
    if (dlg.Marks().size() != static_cast<std::size_t>(kMarks)) state.SkipWithError("marks lost");
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
      const std::string name = kKinds[k].name;
      state.counters[name + "_release_ms"] = figures[k].release.Mean();
      state.counters[name + "_release_max_ms"] = figures[k].release.max;
      state.counters[name + "_undo_ms"] = figures[k].undo.Mean();
      state.counters[name + "_undo_max_ms"] = figures[k].undo.max;
      state.counters[name + "_redo_ms"] = figures[k].redo.Mean();
    }
    // A typed key until its glyph is on the screen; Escape until the text is on the annotated screen.
    state.counters["text_key_to_glyph_ms"] = glyph.Mean();
    state.counters["text_key_to_glyph_max_ms"] = glyph.max;
    state.counters["text_release_ms"] = text.release.Mean();
    state.counters["text_release_max_ms"] = text.release.max;
    state.counters["text_undo_ms"] = text.undo.Mean();
    state.counters["text_undo_max_ms"] = text.undo.max;
    state.counters["text_redo_ms"] = text.redo.Mean();
    state.counters["total_MB"] = static_cast<double>(dlg.InkBytes()) / 1e6;
    // The annotated picture that Ctrl+K, -copyonexit and Ctrl+S take, with all 10^4 marks.
    BitmapHandle rendered = nullptr;
    state.counters["render_ms"] = Timed([&] { rendered = dlg.Marks().RenderAnnotated(); });
    if (rendered == nullptr) state.SkipWithError("no annotated picture");
    else desk.gdi().DeleteBitmap(rendered);
    desk.KeyTap(VK_RETURN);
  });
  dlg.DoModal();
}
// The iteration's time is the slowest undo of any kind.
BENCHMARK(BM_MarksOfEveryKind)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->ArgNames({"w", "h"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace qv
