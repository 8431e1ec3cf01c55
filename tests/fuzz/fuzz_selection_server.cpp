// Other clients' requests for our clipboard, in any order and of any content, answered by the
// selection server as the program and the keeper run it: TARGETS, TIMESTAMP, MULTIPLE lists,
// pictures small and large (INCR), forged clears, requestors that vanish or stall, time that
// runs out. The server speaks Xlib; here Xlib is a small server in memory (this file defines the
// calls the selection server makes), so each input runs in microseconds without a display.
//
// Besides the sanitizers' findings, a fault is: a request whose answer is lost or sent twice;
// an answer naming a property it did not fill; a write to one of our own windows; an incremental
// transfer whose pieces do not add up to the size it announced; an event mask left changed on a
// requestor once its transfers are over.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/x11/X11Display.h"
#include "platform/x11/X11SelectionServer.h"

namespace {

using qv::x11::Bytes;

struct Property {
  Atom type = None;
  int format = 8;
  std::vector<unsigned char> bytes;  // format 32 as longs, as Xlib hands them over
};

struct FakeWindow {
  long mask = 0;  // our connection's event mask on it
  long firstMask = 0;
  std::map<Atom, Property> properties;
};

// One announced incremental transfer, as a requestor following it would see it.
struct Incoming {
  long announced = 0;
  long received = 0;
  bool muddled = false;  // something else was written to the same property meanwhile
  bool asked = false;    // the requestor deleted the property: the next piece is due
  int open = 0;          // announced and not ended: a requestor may reuse a property too soon
};

struct FakeServer {
  std::map<Window, FakeWindow> windows;
  Window selectionOwner = None;
  bool stealOwnership = false;
  long maxRequest = 65535;
  long extendedMaxRequest = 0;
  bool errorSeen = false;  // a request named a window that is gone
  std::int64_t now = 1000;
  std::vector<XSelectionEvent> answers;
  std::map<std::pair<Window, Atom>, Incoming> incoming;
  Atom incr = None;
};

FakeServer* g_server = nullptr;
constexpr Window kOwner = 0x0400001;
char g_displayStorage[64];
Display* const kDisplay = reinterpret_cast<Display*>(g_displayStorage);

void Fault() { __builtin_trap(); }

FakeWindow* Find(Window w) {
  const auto it = g_server->windows.find(w);
  if (it != g_server->windows.end()) return &it->second;
  g_server->errorSeen = true;  // BadWindow
  return nullptr;
}

std::size_t UnitSize(int format) { return format == 32 ? sizeof(long) : format / 8; }

}  // namespace

// The error trap: a request to a window that is gone fails, as BadWindow would.
namespace qv::x11 {
CErrorTrap::CErrorTrap(Display* dpy) : m_pDisplay(dpy), m_pOuter(nullptr), m_firstSerial(0) {
  g_server->errorSeen = false;
}
CErrorTrap::~CErrorTrap() = default;
bool CErrorTrap::Failed() { return g_server->errorSeen; }
bool CErrorTrap::FailedBeforeReply() { return g_server->errorSeen; }
std::int64_t NowMs() { return g_server->now; }
}  // namespace qv::x11

extern "C" {

int XSetSelectionOwner(Display*, Atom, Window owner, Time) {
  g_server->selectionOwner = g_server->stealOwnership ? Window{0x0C00001} : owner;
  return 1;
}

Window XGetSelectionOwner(Display*, Atom) { return g_server->selectionOwner; }

int XChangeProperty(Display*, Window w, Atom property, Atom type, int format, int mode,
                    const unsigned char* data, int count) {
  if (qv::x11::SameClient(w, kOwner)) Fault();  // only requestors' windows are written
  if ((format != 8 && format != 16 && format != 32) || count < 0 || mode != PropModeReplace) {
    Fault();
  }
  FakeWindow* window = Find(w);
  if (window == nullptr) return 1;
  Property& p = window->properties[property];
  p.type = type;
  p.format = format;
  p.bytes.clear();
  if (count != 0) p.bytes.assign(data, data + static_cast<std::size_t>(count) * UnitSize(format));

  // Follow incremental transfers as their requestor would.
  const auto key = std::make_pair(w, property);
  auto it = g_server->incoming.find(key);
  if (type == g_server->incr) {
    if (format != 32 || count != 1) Fault();
    long size = 0;
    std::memcpy(&size, data, sizeof size);
    if (size <= 0) Fault();
    Incoming& in = g_server->incoming[key];
    in.announced = size;
    in.received = 0;
    in.asked = false;
    in.muddled = in.open++ != 0;
  } else if (it != g_server->incoming.end()) {
    Incoming& in = it->second;
    if (format != 8 || !in.asked) {
      in.muddled = true;  // an answer of another target to the same property
    } else if (count == 0) {
      if (!in.muddled && in.received != in.announced) Fault();
      in.asked = false;
      if (--in.open == 0) g_server->incoming.erase(it);
    } else {
      in.received += count;
      in.asked = false;
      if (!in.muddled && in.received > in.announced) Fault();
    }
  }
  return 1;
}

int XGetWindowProperty(Display*, Window w, Atom property, long offset, long length, Bool remove,
                       Atom, Atom* type, int* format, unsigned long* count, unsigned long* after,
                       unsigned char** data) {
  *type = None;
  *format = 0;
  *count = 0;
  *after = 0;
  *data = nullptr;
  FakeWindow* window = Find(w);
  if (window == nullptr) return BadWindow;
  const auto it = window->properties.find(property);
  if (it == window->properties.end()) return Success;
  const Property& p = it->second;
  // Offsets and lengths count 32-bit units; the data comes in items of the format's size.
  const std::size_t unit = UnitSize(p.format);
  const std::size_t perUnit = 32 / static_cast<std::size_t>(p.format);
  const std::size_t items = p.bytes.size() / unit;
  const std::size_t first = std::min(items, static_cast<std::size_t>(offset) * perUnit);
  const std::size_t n = std::min(items - first, static_cast<std::size_t>(length) * perUnit);
  // As Xlib does: one byte more, for a terminating zero.
  auto* out = static_cast<unsigned char*>(std::malloc(n * unit + 1));
  if (n != 0) std::memcpy(out, p.bytes.data() + first * unit, n * unit);
  out[n * unit] = 0;
  *type = p.type;
  *format = p.format;
  *count = n;
  *after = (items - first - n) * static_cast<std::size_t>(p.format / 8);
  *data = out;
  if (remove && *after == 0) window->properties.erase(it);
  return Success;
}

Status XGetWindowAttributes(Display*, Window w, XWindowAttributes* attributes) {
  FakeWindow* window = Find(w);
  if (window == nullptr) return 0;
  *attributes = XWindowAttributes{};
  attributes->your_event_mask = window->mask;
  return 1;
}

int XSelectInput(Display*, Window w, long mask) {
  if (qv::x11::SameClient(w, kOwner)) Fault();
  if (FakeWindow* window = Find(w)) window->mask = mask;
  return 1;
}

Status XSendEvent(Display*, Window w, Bool, long, XEvent* event) {
  if (qv::x11::SameClient(w, kOwner) || event->type != SelectionNotify ||
      event->xselection.requestor != w) {
    Fault();
  }
  g_server->answers.push_back(event->xselection);
  return 1;
}

int XFlush(Display*) { return 1; }
int XFree(void* data) {
  std::free(data);
  return 1;
}
long XMaxRequestSize(Display*) { return g_server->maxRequest; }
long XExtendedMaxRequestSize(Display*) { return g_server->extendedMaxRequest; }
Bool XCheckIfEvent(Display*, XEvent*, Bool (*)(Display*, XEvent*, XPointer), XPointer) {
  return False;
}
Status XInternAtoms(Display*, char**, int count, Bool, Atom* atoms) {
  for (int i = 0; i < count; ++i) atoms[i] = static_cast<Atom>(300 + i);
  return 1;
}

}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  FakeServer server;
  g_server = &server;

  qv::x11::CSelectionAtoms atoms = qv::x11::InternSelectionAtoms(kDisplay);
  server.incr = atoms.incr;
  const Atom known[] = {None,         atoms.selection, atoms.targets, atoms.multiple,
                        atoms.timestamp, atoms.incr,   atoms.atomPair, atoms.png,
                        atoms.bmp,    atoms.ownTime,   XA_PRIMARY,    XA_STRING,
                        XA_ATOM,      500,             501,           502};
  auto pickAtom = [&] { return known[in.ConsumeIntegralInRange<std::size_t>(0, 15)]; };
  // Requestors of three other clients, one of ours, one that never existed.
  const Window requestors[] = {0x0600001, 0x0600002, 0x0800001, 0x0400005, 0x0A00001};
  for (int i = 0; i < 3; ++i) {
    const long mask = in.ConsumeBool() ? PropertyChangeMask : 0;
    server.windows[requestors[i]] = FakeWindow{mask, mask, {}};
  }
  auto pickRequestor = [&] { return requestors[in.ConsumeIntegralInRange<std::size_t>(0, 4)]; };
  server.maxRequest = in.ConsumeIntegralInRange<long>(4, 65535);
  server.extendedMaxRequest = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<long>(4, 1 << 22);

  auto picture = std::make_shared<Bytes>();
  qv::x11::CSelectionServer selection(kDisplay, kOwner, atoms, [&](Atom) {
    return std::shared_ptr<const Bytes>(picture);
  });
  server.stealOwnership = in.ConsumeBool();
  selection.Take(in.ConsumeIntegralInRange<Time>(0, 100));

  // Requests queued and not yet answered: each must be answered once, in order.
  std::vector<XSelectionRequestEvent> waiting;
  std::size_t answered = 0;
  auto checkAnswers = [&] {
    for (; answered < server.answers.size(); ++answered) {
      const XSelectionEvent& a = server.answers[answered];
      if (waiting.empty()) Fault();
      const XSelectionRequestEvent r = waiting.front();
      waiting.erase(waiting.begin());
      if (a.requestor != r.requestor || a.target != r.target || a.selection != r.selection ||
          a.time != r.time) {
        Fault();
      }
      const Atom named = r.property != None ? r.property : r.target;
      if (a.property != None) {
        if (a.property != named) Fault();
        // A requestor that is gone gets nothing, whatever the answer says.
        const auto w = server.windows.find(a.requestor);
        if (w != server.windows.end() && w->second.properties.count(a.property) == 0) Fault();
      }
    }
  };

  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
      case 1: {
        XEvent e{};
        e.xselectionrequest.type = SelectionRequest;
        e.xselectionrequest.owner = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? 0x0600001 : kOwner;
        e.xselectionrequest.requestor = pickRequestor();
        e.xselectionrequest.selection = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? XA_PRIMARY : atoms.selection;
        e.xselectionrequest.target = pickAtom();
        e.xselectionrequest.property = pickAtom();
        e.xselectionrequest.time = in.ConsumeBool() ? CurrentTime : in.ConsumeIntegralInRange<Time>(0, 200);
        const bool ours = e.xselectionrequest.owner == kOwner;
        if (selection.HandleEvent(e) != ours) Fault();
        // A request of our own window is ignored, unanswered.
        if (ours && !qv::x11::SameClient(e.xselectionrequest.requestor, kOwner)) {
          waiting.push_back(e.xselectionrequest);
        }
        break;
      }
      case 2: {
        // A requestor sets a property: a MULTIPLE list of pairs, or anything.
        const Window w = pickRequestor();
        auto it = server.windows.find(w);
        if (it == server.windows.end()) break;
        Property p;
        p.format = in.PickValueInArray({8, 16, 32});
        p.type = in.ConsumeBool() ? atoms.atomPair : pickAtom();
        const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 12);
        for (std::size_t i = 0; i < n; ++i) {
          const long v = in.ConsumeBool() ? static_cast<long>(pickAtom()) : in.ConsumeIntegral<long>();
          unsigned char unit[sizeof(long)];
          std::memcpy(unit, &v, sizeof v);
          p.bytes.insert(p.bytes.end(), unit, unit + UnitSize(p.format));
        }
        it->second.properties[pickAtom()] = p;
        break;
      }
      case 3: {
        // A requestor deletes a property (the next piece, please), or the event is forged.
        XEvent e{};
        e.xproperty.type = PropertyNotify;
        e.xproperty.window = pickRequestor();
        e.xproperty.atom = pickAtom();
        e.xproperty.state = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? PropertyNewValue : PropertyDelete;
        const auto w = server.windows.find(e.xproperty.window);
        if (w == server.windows.end()) break;
        if (e.xproperty.state == PropertyDelete) {
          w->second.properties.erase(e.xproperty.atom);
          const auto t = server.incoming.find({e.xproperty.window, e.xproperty.atom});
          if (t != server.incoming.end()) t->second.asked = true;
        }
        selection.HandleEvent(e);
        break;
      }
      case 4: {
        const Window w = pickRequestor();
        if (server.windows.erase(w) == 0) break;
        server.incoming.erase(server.incoming.lower_bound({w, 0}),
                              server.incoming.upper_bound({w, ~Atom{0}}));
        XEvent e{};
        e.xdestroywindow.type = DestroyNotify;
        e.xdestroywindow.window = w;
        selection.HandleEvent(e);
        break;
      }
      case 5: {
        XEvent e{};
        e.xselectionclear.type = SelectionClear;
        e.xselectionclear.window = kOwner;
        e.xselectionclear.selection = in.ConsumeBool() ? atoms.selection : XA_PRIMARY;
        e.xselectionclear.send_event = in.ConsumeBool();
        selection.HandleEvent(e);
        break;
      }
      case 6:
        server.now += in.ConsumeIntegralInRange<int>(0, 8000);
        if (selection.NextTimeoutMs() < -1) Fault();
        selection.CheckTimeouts();
        break;
      case 7: {
        const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 3) == 0
                                  ? in.ConsumeIntegralInRange<std::size_t>(0, 1 << 20)
                                  : in.ConsumeIntegralInRange<std::size_t>(0, 600);
        picture = std::make_shared<Bytes>(n, static_cast<std::uint8_t>(n));
        break;
      }
      case 8:
        if (in.ConsumeBool()) {
          selection.Take(in.ConsumeIntegralInRange<Time>(0, 200));
        } else {
          selection.Lose();
        }
        break;
      default:
        selection.ServeSome();
        break;
    }
    checkAnswers();
  }
  while (selection.ServeSome()) checkAnswers();
  checkAnswers();
  if (!waiting.empty()) Fault();  // every request is answered
  // Once no transfer is under way, every requestor has its event mask back.
  if (!selection.HasTransfers()) {
    for (const auto& [id, w] : server.windows) {
      if (w.mask != w.firstMask) Fault();
    }
  }
  g_server = nullptr;
  return 0;
}
