// The program's static initialisers, in the order the program relies on. Only the programs link
// this file; tests build their own application object.
#include "app/OverlayApp.h"
#include "hooklib/KeyboardHookCore.h"
#include "overlay/KeyCommand.h"
#include "marks/Stroke.h"

namespace qv {
namespace {

// The backend's ports come first, as the platform's own initialisers do.
const bool s_portsReady = (AfxSetPorts(&AfxProgramPorts()), true);

// Then the stroke class joins the framework's list of classes.
const bool s_strokeClassRegistered = (AfxClassInit(&CStroke::classCStroke), true);

}  // namespace

// Then the one application object.
COverlayApp theApp;

namespace {
// Last, the program's copy of the key message number.
const bool s_keyMessageRegistered = (RegisterKeyDownMessage(), true);
}  // namespace

}  // namespace qv
