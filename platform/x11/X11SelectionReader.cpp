#include "platform/x11/X11SelectionReader.h"

#include <X11/Xatom.h>
#include <poll.h>

#include "platform/x11/X11Display.h"

namespace qv::x11 {

namespace {

struct CWanted {
  Window window;
  Atom selection;
  Atom property;
};

Bool IsAnswer(Display*, XEvent* event, XPointer arg) {
  const auto* wanted = reinterpret_cast<const CWanted*>(arg);
  return event->type == SelectionNotify && event->xselection.requestor == wanted->window &&
         event->xselection.selection == wanted->selection;
}

Bool IsNewValue(Display*, XEvent* event, XPointer arg) {
  const auto* wanted = reinterpret_cast<const CWanted*>(arg);
  return event->type == PropertyNotify && event->xproperty.window == wanted->window &&
         event->xproperty.atom == wanted->property && event->xproperty.state == PropertyNewValue;
}

// Waits for an event the predicate accepts, until the deadline.
bool WaitFor(Display* dpy, Bool (*predicate)(Display*, XEvent*, XPointer), CWanted* wanted,
             std::int64_t deadline, XEvent* event) {
  for (;;) {
    if (XCheckIfEvent(dpy, event, predicate, reinterpret_cast<XPointer>(wanted))) return true;
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

// The property's value, deleted as it is read; 8-bit data is added to `out`. False when the
// value is larger than what remains of maxBytes.
bool TakeProperty(Display* dpy, Window window, Atom property, std::size_t maxBytes, Atom* type,
                  int* format, Bytes* out) {
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const long longs = static_cast<long>(maxBytes / 4 + 1);
  if (XGetWindowProperty(dpy, window, property, 0, longs, True, AnyPropertyType, type, format,
                         &count, &after, &data) != Success) {
    return false;
  }
  bool fits = after == 0;
  if (fits && *format == 8 && count > 0) {
    fits = count <= maxBytes - out->size();
    if (fits) out->insert(out->end(), data, data + count);
  }
  if (data != nullptr) XFree(data);
  return fits;
}

}  // namespace

std::optional<Bytes> ReadSelection(Display* dpy, Window window, Atom selection, Atom target,
                                   Atom property, Atom incr, Time time, std::int64_t timeoutMs,
                                   std::size_t maxBytes) {
  const std::int64_t deadline = NowMs() + timeoutMs;
  CWanted wanted{window, selection, property};
  XDeleteProperty(dpy, window, property);
  XConvertSelection(dpy, selection, target, property, window, time);
  XFlush(dpy);
  XEvent event;
  if (!WaitFor(dpy, &IsAnswer, &wanted, deadline, &event)) return std::nullopt;
  if (event.xselection.property == None || event.xselection.target != target) return std::nullopt;

  // Notices of the answer's property from before the answer came are not pieces of it.
  XEvent stale;
  while (XCheckIfEvent(dpy, &stale, &IsNewValue, reinterpret_cast<XPointer>(&wanted))) {
  }

  Bytes out;
  Atom type = None;
  int format = 0;
  if (!TakeProperty(dpy, window, property, maxBytes, &type, &format, &out)) return std::nullopt;
  if (type != incr) return format == 8 ? std::optional<Bytes>(std::move(out)) : std::nullopt;
  // Incremental: deleting the announcement asks for the first piece; each piece comes after we
  // delete the last one, and an empty piece ends it.
  XFlush(dpy);
  for (;;) {
    if (!WaitFor(dpy, &IsNewValue, &wanted, deadline, &event)) return std::nullopt;
    const std::size_t before = out.size();
    if (!TakeProperty(dpy, window, property, maxBytes, &type, &format, &out) || type == incr ||
        (format != 8 && format != 0)) {
      return std::nullopt;
    }
    XFlush(dpy);
    if (out.size() == before) return out;
  }
}

}  // namespace qv::x11
