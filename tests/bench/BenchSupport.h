// What the benchmarks of the overlay share: timing, a series of times, and the idle loop's work.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace qv::bench {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double Timed(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return MsSince(start);
}

// The mean and the largest of a series of times.
struct CFigure {
  double sum = 0;
  double max = 0;
  long count = 0;
  double Add(double ms) {
    sum += ms;
    max = std::max(max, ms);
    ++count;
    return ms;
  }
  double Mean() const { return count > 0 ? sum / static_cast<double>(count) : 0; }
  void Report(benchmark::State& state, const std::string& name) const {
    state.counters[name + "_ms"] = Mean();
    state.counters[name + "_max_ms"] = max;
  }
};

// The work a stroke's end leaves for the idle loop, run as the loop runs it: one timer message
// at a time, each slice timed into `slices`; returns the time of them all. Builds whose stroke
// end does all its work at once leave none (so that one benchmark times both).
template <typename Dlg>
double Settle(Dlg& dlg, CFigure* slices = nullptr) {
  double total = 0;
  if constexpr (requires { dlg.Marks().InkPending(); Dlg::kInkTimer; }) {
    while (dlg.Marks().InkPending()) {
      const double ms = Timed([&] { dlg.OnTimer(Dlg::kInkTimer); });
      if (slices != nullptr) slices->Add(ms);
      total += ms;
    }
  }
  return total;
}

}  // namespace qv::bench
