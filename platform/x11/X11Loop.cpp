// The X side of the model's loop: the next event from the server as a message, and the wait
// when none is queued (with the clipboard's deadlines).
#include <X11/XKBlib.h>

#include "platform/x11/X11Display.h"
#include "platform/x11/X11CursorState.h"
#include "platform/x11/X11Ports.h"
#include "platform/x11/X11Windows.h"

namespace qv::x11 {

std::uint64_t CX11Windows::ClockMs() const { return static_cast<std::uint64_t>(NowMs()); }

model::InputResult CX11Windows::NextInput(Message* msg) {
  Display* dpy = CX11Display::Get().Dpy();
  if (dpy == nullptr || XPending(dpy) == 0) return model::InputResult::Idle;
  XEvent event;
  XNextEvent(dpy, &event);
  return Translate(event, msg);
}

bool CX11Windows::WaitForMessages() {
  Display* dpy = CX11Display::Get().Dpy();
  if (dpy == nullptr) return false;
  if (!m_bAutoRepeatAsked) {
    // Held keys then give repeated presses and one release, as Windows gives repeated
    // key-downs and one key-up. Asked once the picture is up: until then no key is read.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    m_bDetectableRepeat = supported == True;
    m_bAutoRepeatAsked = true;
  }
  ApplyPendingCursor();
  XFlush(dpy);
  // Flushing also reads what the server sent meanwhile: those events wait in Xlib's queue,
  // not on the socket.
  if (XEventsQueued(dpy, QueuedAlready) > 0) return true;
  // An end signal ends the dialog through EndDialog: the loop then sees it ended.
  WaitForServer(dpy, MsUntilNextTimer());
  return true;
}

}  // namespace qv::x11
