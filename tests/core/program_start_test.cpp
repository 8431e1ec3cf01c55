// The program's own static initialisers, linked as the programs link them, on an in-memory
// desktop standing in for the backend's ports.
#include <gtest/gtest.h>

#include <memory>

#include "marks/Stroke.h"
#include "app/OverlayApp.h"
#include "hooklib/KeyboardHookCore.h"
#include "overlay/KeyCommand.h"
#include "platform/sim/SimDesktop.h"

namespace qv {

sim::SimDesktop& ProgramDesktop() {
  static sim::SimDesktop desk([] {
    sim::SimConfig config;
    config.installPorts = false;  // the program's first initialiser installs them
    return config;
  }());
  return desk;
}

Ports& AfxProgramPorts() { return ProgramDesktop().ports(); }

namespace {

TEST(ProgramStart, StaticInitialisersRegisterTheStrokeClassTheAppAndTheKeyMessage) {
  EXPECT_EQ(&AfxGetPorts(), &ProgramDesktop().ports());

  // Registered before any creation by name: the record found is the one strokes report, and
  // what it makes is a stroke.
  const CRuntimeClass* stroke = AfxFindClass("CStroke");
  ASSERT_NE(stroke, nullptr);
  EXPECT_EQ(stroke, CStroke(1, PS_SOLID, 0).GetRuntimeClass());
  std::unique_ptr<CObject> made(stroke->CreateObject());
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(&CStroke::classCStroke));

  EXPECT_NE(dynamic_cast<COverlayApp*>(AfxGetApp()), nullptr);

  // The program's number is the one the hook library registered for the same name.
  EXPECT_GE(UWM_KEYDOWN_MSG, 0xC000u);
  EXPECT_LE(UWM_KEYDOWN_MSG, 0xFFFFu);
  EXPECT_EQ(UWM_KEYDOWN_MSG, ProgramDesktop().hook().Library().KeyDownMessage());
}

TEST(ProgramStart, AfxWinMainHandsOnTheTailAndEndsWhenTheDialogEnds) {
  sim::SimDesktop& desk = ProgramDesktop();
  desk.Then([&] {
    EXPECT_EQ(AfxGetApp()->m_lpCmdLine, "-thinkness:3");
    desk.KeyTap('X');
  });
  EXPECT_EQ(AfxWinMain("-thinkness:3"), 0);
  EXPECT_FALSE(desk.windows().LoopAbandoned());
  EXPECT_EQ(desk.windows().ModalDialog(), nullptr);
}

}  // namespace
}  // namespace qv
