// An in-memory desktop that implements every port, for tests, fuzzers and benchmarks.
//
// It behaves like the window system for what the program relies on: windows with rectangles,
// styles, owners and visibility; one thread queue where posted messages wait for the loop and
// sent ones run at once; input that is retrieved before paints, and keystrokes that go through
// the keyboard hooks as they are retrieved; a modal loop that offers each message to
// PreTranslateMessage; a clipboard with an owner and bitmap ownership; device contexts, bitmaps
// and pens with pixels on a screen; cursors; message boxes; the end of the process.
//
// The screen is one pixel buffer: what the program's windows draw lands in it, and a window DC
// of the desktop reads it back. The desktop repaints its wallpaper (the last FillScreen picture)
// only where no window of the program lies, so under the overlay the screen keeps what was last
// drawn there.
//
// Not modelled: other programs' windows (only their clipboard use and keyboard focus), threads,
// timers, TranslateMessage (KeyTapTyping queues the characters a key types), coalescing of mouse moves, update regions smaller than a
// window (a window is wholly valid or wholly invalid), z-order occlusion between the program's
// own windows when drawing, non-client areas beyond a one-pixel WS_BORDER, captions, dialog
// units (template 102 is 8 by 8 pixels), any raster operation but SRCCOPY, colour depths (every
// surface is 32-bit but the monochrome bitmap of a fresh memory context), pen end caps and joins
// beyond round stamps for wide pens, HC_NOREMOVE peeks, mouse buttons other than the left one.
//
// Use: construct a SimDesktop per test (it installs its ports for the framework and attaches
// the hook library), then the program's objects. Queue what the user does with Then(step):
// the modal loop runs one step each time its queue runs dry, and gives up when none is left.
//
//   sim::SimDesktop sim;
//   ... construct the dialog ...
//   sim.Then([&] { sim.MouseDown({10, 10}); sim.MouseMove({40, 10}); sim.MouseUp({40, 10}); });
//   sim.Then([&] { EXPECT_EQ(sim.ScreenPixel(20, 10), Rgb(255, 0, 0)); sim.KeyTap('X'); });
//   dlg.DoModal();
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/Afx.h"
#include "platform/ports.h"
#include "platform/sim/SimCalls.h"
#include "platform/sim/SimClipboard.h"
#include "platform/sim/SimCursors.h"
#include "platform/sim/SimFiles.h"
#include "platform/sim/SimGdi.h"
#include "platform/sim/SimHook.h"
#include "platform/sim/SimWindows.h"

namespace qv::sim {

struct SimConfig {
  int screenWidth = 1024;
  int screenHeight = 768;
  // Installs the ports for the framework (AfxSetPorts) for the desktop's lifetime.
  bool installPorts = true;
  // Runs the hook library's process-attach step at creation, as loading the program does. Turn
  // it off to make that step's calls fail first, then call hook().AttachLibrary().
  bool attachHookLibrary = true;
};

// Installs a set of ports for the framework for the length of a scope; nested scopes put the
// outer ports back.
class ScopedPorts {
 public:
  explicit ScopedPorts(Ports& ports);
  ~ScopedPorts();
  ScopedPorts(const ScopedPorts&) = delete;
  ScopedPorts& operator=(const ScopedPorts&) = delete;

 private:
  Ports* m_previous;
};

class SimDesktop {
 public:
  explicit SimDesktop(SimConfig config = {});
  ~SimDesktop();
  SimDesktop(const SimDesktop&) = delete;
  SimDesktop& operator=(const SimDesktop&) = delete;

  Ports& ports() { return m_ports; }
  SimWindows& windows() { return m_windows; }
  SimGdi& gdi() { return m_gdi; }
  SimClipboard& clipboard() { return m_clipboard; }
  SimCursors& cursors() { return m_cursors; }
  SimHook& hook() { return m_hook; }
  SimFiles& files() { return m_files; }

  // Failure injection, one call at a time.
  void Fail(SimCall call) { m_failures.Fail(call); }
  void FailNth(SimCall call, int n) { m_failures.FailNth(call, n); }
  void FailAlways(SimCall call) { m_failures.FailAlways(call); }
  void StopFailing(SimCall call) { m_failures.StopFailing(call); }
  int CallCount(SimCall call) const { return m_failures.Count(call); }  // since creation or ClearLog

  // The call log, in order.
  const std::vector<SimLogEntry>& Log() const { return m_log; }
  // Index of the first entry for `call` at or after `from`, or -1.
  int Find(SimCall call, int from = 0) const;
  std::vector<SimCall> Calls() const;
  std::string LogText() const;  // one entry per line, for failure messages
  // Forgets the calls so far: the log empties and call counts start again from zero.
  void ClearLog() {
    m_log.clear();
    m_failures.RestartCounts();
  }

  // Misuse of the window system that it would not report but that is a fault: a context given
  // back the wrong way, an object deleted while selected, an unknown handle...
  const std::vector<std::string>& Misuses() const { return m_misuses; }

  // Shortcuts to the most used parts.
  bool ProcessEnded() const { return m_windows.ProcessEnded(); }
  std::optional<int> ExitStatus() const { return m_windows.ExitStatus(); }
  const std::vector<SimMessageBox>& MessageBoxes() const { return m_windows.MessageBoxes(); }
  void Then(std::function<void()> step) { m_windows.Then(std::move(step)); }
  void KeyTap(UINT vk) { m_windows.KeyTap(vk); }
  void KeyTapTyping(UINT vk, const std::u16string& units) { m_windows.KeyTapTyping(vk, units); }
  void MouseDown(Point screen) { m_windows.MouseDown(screen); }
  void MouseMove(Point screen) { m_windows.MouseMove(screen); }
  void MouseUp(Point screen) { m_windows.MouseUp(screen); }
  COLORREF ScreenPixel(int x, int y) const { return m_gdi.ScreenPixel(x, y); }

  // For the parts of the sim: log a call and tell whether it is to fail.
  bool Enter(SimCall call, std::string text);
  void Misuse(std::string what) { m_misuses.push_back(std::move(what)); }
  std::uintptr_t NewId() { return m_nextId += 4; }

 private:
  SimFailures m_failures;
  std::vector<SimLogEntry> m_log;
  std::vector<std::string> m_misuses;
  std::uintptr_t m_nextId = 0x1000;
  SimGdi m_gdi;
  SimWindows m_windows;
  SimClipboard m_clipboard;
  SimCursors m_cursors;
  SimHook m_hook;
  SimFiles m_files;
  Ports m_ports;
  std::optional<ScopedPorts> m_installed;
};

}  // namespace qv::sim
