// What the settings file costs a start: finding that there is none, and reading and applying
// the lines of a file that sets every name (as --print-config writes it), through the POSIX
// reader from a real file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/Settings.h"
#include "app/SwitchParser.h"
#include "platform/posix/PosixFiles.h"

namespace qv {
namespace {

// Written anew for each call: the benchmark's function runs several times.
std::string EverySettingFile() {
  const std::string path = [] {
    const CSwitchParser switches(
        "-allscreens -copyonexit -palette:\"O:255,128,0 P:255,105,180 K:0,128,128\" -savefolder:/tmp "
        "-savename:x-%H%M%S -cursor:/nonexistent.cur -color:0,0,255 -thickness:3 -pentype:2 "
        "-Pclear:E -Pexit:Z -Pincrw:A -Pdecrq:D -Pblue:1 -Pred:2 -Pgreen:3 -Pyellow:4 -Pundo:U "
        "-Predo:U -Psave:V -Pcopy:J",
        false);
    const std::string file = "/tmp/qv-bench-settings-" + std::to_string(::getpid()) + ".conf";
    std::ofstream(file) << PrintSettings(COptionSource(switches, nullptr));
    return file;
  }();
  return path;
}

void BM_Settings_NoFile(benchmark::State& state) {
  SettingsRequest request;
  for (auto _ : state) {
    CSettings settings = LoadSettings(request, "/nonexistent/quorvane/quorvane.conf", posix::ReadSettingsFile);
    benchmark::DoNotOptimize(settings);
  }
}
BENCHMARK(BM_Settings_NoFile);

void BM_Settings_EveryName(benchmark::State& state) {
  const std::string file = EverySettingFile();
  SettingsRequest request;
  for (auto _ : state) {
    CSettings settings = LoadSettings(request, file, posix::ReadSettingsFile);
    if (!settings.Messages().empty() || settings.Value("pcopy") == nullptr) {
      state.SkipWithError("the file of every name did not read as written");
      break;
    }
    benchmark::DoNotOptimize(settings);
  }
  std::remove(file.c_str());
}
BENCHMARK(BM_Settings_EveryName);

}  // namespace
}  // namespace qv
