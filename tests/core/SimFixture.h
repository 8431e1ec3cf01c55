// A fresh in-memory desktop, application object and key message number for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/OverlayApp.h"
#include "overlay/KeyCommand.h"
#include "overlay/OverlayDlg.h"
#include "platform/sim/SimDesktop.h"

namespace qv {

class SimFixture : public ::testing::Test {
 protected:
  SimFixture() { RegisterKeyDownMessage(); }

  sim::SimWindows& windows() { return sim.windows(); }
  sim::SimGdi& gdi() { return sim.gdi(); }
  sim::SimClipboard& clipboard() { return sim.clipboard(); }

  const sim::SimWindow& Win(WindowHandle hwnd) {
    const sim::SimWindow* w = windows().Window(hwnd);
    EXPECT_NE(w, nullptr);
    static const sim::SimWindow none;
    return w != nullptr ? *w : none;
  }

  // The newest dialog window made, alive or destroyed.
  const sim::SimWindow& DialogWindow() {
    const auto created = windows().CreatedWindows();
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
      const sim::SimWindow* w = windows().Window(*it);
      if (w != nullptr && w->kind == sim::SimWindowKind::Dialog) return *w;
    }
    ADD_FAILURE() << "no dialog window was made";
    static const sim::SimWindow none;
    return none;
  }

  // The texts of the message boxes shown so far, in order.
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& box : sim.MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  // True when the screen shows the desktop as it was, pixel for pixel, in the rectangle.
  bool ScreenShowsPattern(const Rect& r) {
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        if (sim.ScreenPixel(x, y) != sim::SimGdi::TestPattern(x, y)) return false;
      }
    }
    return true;
  }

  sim::SimDesktop sim;
  COverlayApp app;
};

// The dialog run modally under a frame, as the application runs it, with steps that the loop
// carries out whenever its queue runs dry. The dialog stays inspectable after its loop ends.
class DialogFixture : public SimFixture {
 protected:
  DialogFixture() {
    frame.Create(WS_OVERLAPPEDWINDOW);
    app.m_pMainWnd = &dlg;
  }

  LRESULT Run(const std::string& commandLine = "") {
    app.m_lpCmdLine = commandLine;
    return dlg.DoModal();
  }

  CFrameWnd frame;
  COverlayDlg dlg{&frame};
};

}  // namespace qv
