// Another X client for the native program's end-to-end scenarios: things a test needs that
// xdotool and xclip do not do.
//
//   x11_probe grab               holds a pointer grab; prints GRABBED; ends when input ends
//   x11_probe incr TARGET MODE   asks for TARGET from the CLIPBOARD owner; prints INCR when the
//                                answer comes in pieces (else DIRECT or REFUSED); then MODE
//                                "vanish" ends at once, "stall" never deletes the property and
//                                ends when input ends
//   x11_probe multiple T1 T2...  asks for the targets in one MULTIPLE request; prints
//                                MULTIPLE T1:OK|NONE T2:OK|NONE ... (OK: converted, data present)
//   x11_probe manager [MODE]     a clipboard manager: owns CLIPBOARD_MANAGER (prints MANAGING);
//                                on SAVE_TARGETS takes the CLIPBOARD owner's image/png (prints
//                                SAVED <bytes>), then owns CLIPBOARD and offers that picture;
//                                "silent": one that never answers SAVE_TARGETS (prints IGNORED);
//                                "slow": one that starts on it only 300 ms later
//   x11_probe read TARGET        reads TARGET of CLIPBOARD as the keeper reads another owner's
//                                picture (ReadSelection) and writes it to standard output;
//                                status 1 when nothing came
//   x11_probe monitors           the monitors as the program finds them, one "MONITOR x y w h"
//                                a line, then "BOUNDS x y w h": what -allscreens covers
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/x11/X11Monitors.h"
#include "platform/x11/X11SelectionReader.h"

namespace {

void WaitForEndOfInput() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

int Grab(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  const int status = XGrabPointer(dpy, root, False, ButtonPressMask | PointerMotionMask,
                                  GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (status != GrabSuccess) {
    std::printf("GRAB-FAILED %d\n", status);
    return 1;
  }
  XSync(dpy, False);
  std::printf("GRABBED\n");
  std::fflush(stdout);
  WaitForEndOfInput();
  return 0;
}

int Incr(Display* dpy, const char* targetName, const char* mode) {
  const Window root = DefaultRootWindow(dpy);
  const Window window = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy, window, PropertyChangeMask);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Atom target = XInternAtom(dpy, targetName, False);
  const Atom property = XInternAtom(dpy, "X11_PROBE", False);
  const Atom incr = XInternAtom(dpy, "INCR", False);
  XConvertSelection(dpy, clipboard, target, property, window, CurrentTime);
  XFlush(dpy);
  for (;;) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type != SelectionNotify) continue;
    if (event.xselection.property == None) {
      std::printf("REFUSED\n");
      return 0;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reading without deleting: the owner waits for the deletion before it sends a piece.
    XGetWindowProperty(dpy, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    if (data != nullptr) XFree(data);
    std::printf("%s\n", type == incr ? "INCR" : "DIRECT");
    std::fflush(stdout);
    break;
  }
  if (std::strcmp(mode, "stall") == 0) WaitForEndOfInput();
  // "vanish": the connection closes with the window still waiting for its first piece.
  return 0;
}

int Multiple(Display* dpy, int count, char** names) {
  const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Atom multiple = XInternAtom(dpy, "MULTIPLE", False);
  const Atom pairType = XInternAtom(dpy, "ATOM_PAIR", False);
  const Atom list = XInternAtom(dpy, "X11_PROBE_LIST", False);
  std::vector<Atom> pairs;
  for (int i = 0; i < count; ++i) {
    pairs.push_back(XInternAtom(dpy, names[i], False));
    pairs.push_back(XInternAtom(dpy, ("X11_PROBE_" + std::to_string(i)).c_str(), False));
  }
  XChangeProperty(dpy, window, list, pairType, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
  XConvertSelection(dpy, clipboard, multiple, list, window, CurrentTime);
  XEvent event;
  do {
    XNextEvent(dpy, &event);
  } while (event.type != SelectionNotify);
  if (event.xselection.property == None) {
    std::printf("REFUSED\n");
    return 0;
  }
  Atom type = None;
  int format = 0;
  unsigned long n = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(dpy, window, list, 0, 1024, False, AnyPropertyType, &type, &format, &n,
                     &after, &data);
  std::printf("MULTIPLE");
  const Atom* answer = reinterpret_cast<const Atom*>(data);
  for (unsigned long i = 0; i + 1 < n; i += 2) {
    bool present = false;
    if (answer[i + 1] != None) {
      unsigned char* value = nullptr;
      unsigned long length = 0;
      XGetWindowProperty(dpy, window, answer[i + 1], 0, 0, False, AnyPropertyType, &type,
                         &format, &length, &after, &value);
      present = type != None && (after > 0 || length > 0);
      if (value != nullptr) XFree(value);
    }
    char* name = XGetAtomName(dpy, answer[i]);
    std::printf(" %s:%s", name, present ? "OK" : "NONE");
    XFree(name);
  }
  std::printf("\n");
  if (data != nullptr) XFree(data);
  return 0;
}

// The value of `target` from the CLIPBOARD owner, pieces of an INCR transfer joined.
bool Fetch(Display* dpy, Window window, Atom selection, Atom target, std::string* out) {
  const Atom property = XInternAtom(dpy, "X11_PROBE", False);
  const Atom incr = XInternAtom(dpy, "INCR", False);
  XConvertSelection(dpy, selection, target, property, window, CurrentTime);
  XEvent event;
  do {
    XNextEvent(dpy, &event);
  } while (event.type != SelectionNotify);
  if (event.xselection.property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(dpy, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                     &count, &after, &data);
  const bool pieces = type == incr;
  if (!pieces && data != nullptr) out->assign(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  while (pieces) {
    do {
      XNextEvent(dpy, &event);
    } while (event.type != PropertyNotify || event.xproperty.state != PropertyNewValue ||
             event.xproperty.atom != property);
    XGetWindowProperty(dpy, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    const bool last = count == 0;
    if (data != nullptr) {
      out->append(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    if (last) break;
  }
  return true;
}

void Reply(Display* dpy, const XSelectionRequestEvent& request, Atom property) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.property = property;
  reply.time = request.time;
  XSendEvent(dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(dpy);
}

// A manager outlives the programs it serves: a requestor gone before its answer is no reason
// to end.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

int Manager(Display* dpy, bool silent, bool slow) {
  XSetErrorHandler(&IgnoreError);
  const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy, window, PropertyChangeMask);
  const Atom manager = XInternAtom(dpy, "CLIPBOARD_MANAGER", False);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Atom saveTargets = XInternAtom(dpy, "SAVE_TARGETS", False);
  const Atom targets = XInternAtom(dpy, "TARGETS", False);
  const Atom png = XInternAtom(dpy, "image/png", False);
  XSetSelectionOwner(dpy, manager, window, CurrentTime);
  if (XGetSelectionOwner(dpy, manager) != window) return 1;
  std::printf("MANAGING\n");
  std::fflush(stdout);
  std::string saved;
  for (;;) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    const Atom property = request.property != None ? request.property : request.target;
    if (request.selection == manager && request.target == saveTargets && silent) {
      std::printf("IGNORED\n");
      std::fflush(stdout);
    } else if (request.selection == manager && request.target == saveTargets) {
      if (slow) poll(nullptr, 0, 300);
      const bool ok = Fetch(dpy, window, clipboard, png, &saved);
      Reply(dpy, request, ok ? property : None);
      std::printf("SAVED %zu\n", saved.size());
      std::fflush(stdout);
      if (ok) XSetSelectionOwner(dpy, clipboard, window, CurrentTime);
    } else if (request.selection == clipboard && request.target == targets) {
      const Atom offered[] = {targets, png};
      XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
      Reply(dpy, request, property);
    } else if (request.selection == clipboard && request.target == png && !saved.empty()) {
      XChangeProperty(dpy, request.requestor, property, png, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(saved.data()),
                      static_cast<int>(saved.size()));
      Reply(dpy, request, property);
    } else {
      Reply(dpy, request, None);
    }
  }
}

int Read(Display* dpy, const char* targetName) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window window = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, CopyFromParent,
                                      InputOnly, CopyFromParent, CWEventMask, &attributes);
  const qv::x11::CSelectionAtoms atoms = qv::x11::InternSelectionAtoms(dpy);
  const Time time = qv::x11::ServerTimeOf(dpy, window, atoms.ownTime, 5000);
  const auto bytes = qv::x11::ReadSelection(dpy, window, atoms.selection, XInternAtom(dpy, targetName, False),
                                            XInternAtom(dpy, "QV_PROBE_READ", False), atoms.incr, time,
                                            10000, std::size_t{256} << 20);
  if (!bytes) return 1;
  return std::fwrite(bytes->data(), 1, bytes->size(), stdout) == bytes->size() ? 0 : 1;
}

int Monitors(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  const std::vector<qv::Rect> monitors = qv::x11::QueryMonitors(dpy, root);
  auto print = [](const char* what, const qv::Rect& r) {
    std::printf("%s %d %d %d %d\n", what, r.left, r.top, r.right - r.left, r.bottom - r.top);
  };
  for (const qv::Rect& m : monitors) print("MONITOR", m);
  const qv::Rect screen{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
  print("BOUNDS", qv::x11::MonitorsBounds(monitors, screen));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "x11_probe: cannot open display\n");
    return 2;
  }
  int status = 2;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "grab") {
    status = Grab(dpy);
  } else if (command == "incr" && argc > 3) {
    status = Incr(dpy, argv[2], argv[3]);
  } else if (command == "multiple" && argc > 2) {
    status = Multiple(dpy, argc - 2, argv + 2);
  } else if (command == "read" && argc > 2) {
    status = Read(dpy, argv[2]);
  } else if (command == "manager") {
    const std::string mode = argc > 2 ? argv[2] : "";
    status = Manager(dpy, mode == "silent", mode == "slow");
  } else if (command == "monitors") {
    status = Monitors(dpy);
  } else {
    std::fprintf(stderr, "usage: x11_probe grab | incr TARGET vanish|stall | multiple TARGET... | manager [silent|slow] | read TARGET | monitors\n");
  }
  XCloseDisplay(dpy);
  return status;
}
