// The program's static initialisers, in the order the program relies on. Only the programs link
// this file; tests build their own application object.
#include "app/OverlayApp.h"
#include "hooklib/KeyboardHookCore.h"
#include "overlay/KeyCommand.h"
#include "overlay/Stroke.h"

namespace qv {
namespace {

// The backend's ports come first, as the platform's own initialisers do.
const bool s_portsReady = (AfxSetPorts(&AfxProgramPorts()), true);

// 1. The stroke class joins the framework's list of classes.
const bool s_strokeClassRegistered = (AfxClassInit(&CStroke::classCStroke), true);

}  // namespace

// 2. The one application object.
COverlayApp theApp;

namespace {
// 3. The program's copy of the key message number.
const bool s_keyMessageRegistered = (RegisterKeyDownMessage(), true);
}  // namespace

}  // namespace qv
