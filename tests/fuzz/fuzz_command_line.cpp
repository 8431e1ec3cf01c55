// Any byte string as the process command line: through the tail, the switch parser and the whole
// application of the options to a running overlay on the in-memory desktop.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/CommandLineTail.h"
#include "app/OverlayApp.h"
#include "app/SwitchParser.h"
#include "overlay/KeyCommand.h"
#include "overlay/OverlayDlg.h"
#include "platform/sim/SimDesktop.h"

namespace {

const char* const kNames[] = {"start", "clear",  "cursor", "color",  "thinkness",
                              "pentype", "exit", "Pclear", "Pexit",  "Pincrw",
                              "Pdecrq", "Pblue", "Pred",   "Pgreen", "Pyellow"};

void Query(const qv::CSwitchParser& parser) {
  for (const char* name : kNames) {
    const bool present = parser.HasSwitch(name);
    const char* value = parser.GetSwitchValue(name);
    if (present != (value != nullptr)) __builtin_trap();
    if (value != nullptr) qv::COverlayApp::ParseColor(value);
  }
  for (const auto& [name, value] : parser.Switches()) {
    if (name.empty()) __builtin_trap();
    if (parser.GetSwitchValue(name.c_str()) == nullptr) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A command line is a C string: it ends at the first NUL.
  std::string line(reinterpret_cast<const char*>(data), size);
  line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));

  const std::string tail = qv::CommandLineTail(line.c_str());
  Query(qv::CSwitchParser(line.c_str(), false));
  Query(qv::CSwitchParser(line.c_str(), true));

  // A small screen keeps each run short; the path through the program is the same.
  qv::sim::SimConfig config;
  config.screenWidth = 64;
  config.screenHeight = 48;
  qv::sim::SimDesktop desk(config);
  qv::RegisterKeyDownMessage();
  desk.cursors().RegisterCursorFile("pen.cur");
  qv::COverlayApp app;
  qv::COverlayDlg dlg(nullptr);
  app.m_pMainWnd = &dlg;
  app.m_lpCmdLine = tail;
  desk.Then([&] {
    desk.MouseDown({3, 3});
    desk.MouseMove({40, 30});
    desk.KeyTap('W');
    desk.MouseMove({-5, 60});
    desk.MouseUp({10, 10});
  });
  desk.Then([&] {
    dlg.SendMessage(qv::WM_PAINT);
    desk.KeyTap(qv::VK_RETURN);
  });
  dlg.DoModal();
  return 0;
}
