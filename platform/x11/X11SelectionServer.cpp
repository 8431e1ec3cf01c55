#include "platform/x11/X11SelectionServer.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>

#include "platform/x11/X11Display.h"

namespace qv::x11 {

namespace {

// A requestor that takes longer than this to delete a property of an incremental transfer has
// gone away or hangs: the transfer is given up.
constexpr std::int64_t kTransferStepTimeoutMs = 5000;
constexpr std::size_t kMaxChunk = 256 * 1024;
// The work of one turn of the loop: then input gets its turn again.
constexpr int kBatchRequests = 64;
constexpr std::int64_t kBatchMs = 5;
// Requests beyond this many waiting are dropped unanswered: only a flood gets that far, and a
// requestor gives up on an owner that does not answer.
constexpr std::size_t kMaxQueued = 65536;
// A MULTIPLE list is read whole up to this size (16 MB, more than a request can carry); of its
// pairs this many are converted, the rest refused with None.
constexpr long kMaxMultipleLongs = 1L << 22;
constexpr std::size_t kMaxMultiplePairs = 4096;
// The client part of a resource id is at least this wide on any X server (2048 clients at most);
// the program makes far fewer resources than it counts.
constexpr XID kSmallestClientMask = 0x3FFFF;

Bool IsPropertyEvent(Display*, XEvent* event, XPointer arg) {
  const auto* what = reinterpret_cast<const std::pair<Window, Atom>*>(arg);
  return event->type == PropertyNotify && event->xproperty.window == what->first &&
         event->xproperty.atom == what->second;
}

}  // namespace

CSelectionAtoms InternSelectionAtoms(Display* dpy) {
  const char* names[] = {"CLIPBOARD", "TARGETS",   "MULTIPLE",  "TIMESTAMP", "INCR",
                         "ATOM_PAIR", "image/png", "image/bmp", "QUORVANE_TIME"};
  Atom atoms[9] = {};
  XInternAtoms(dpy, const_cast<char**>(names), 9, False, atoms);
  CSelectionAtoms a;
  a.selection = atoms[0];
  a.targets = atoms[1];
  a.multiple = atoms[2];
  a.timestamp = atoms[3];
  a.incr = atoms[4];
  a.atomPair = atoms[5];
  a.png = atoms[6];
  a.bmp = atoms[7];
  a.ownTime = atoms[8];
  return a;
}

void AskServerTime(Display* dpy, Window window, Atom property) {
  unsigned char none = 0;
  // Not flushed: the question goes out with the caller's next requests (at a start, with the
  // overlay's map), so that the server is not woken for it alone while the program still has
  // work to send.
  XChangeProperty(dpy, window, property, XA_STRING, 8, PropModeAppend, &none, 0);
}

bool IsServerTimeEvent(const XEvent& event, Window window, Atom property) {
  std::pair<Window, Atom> what{window, property};
  return IsPropertyEvent(nullptr, const_cast<XEvent*>(&event), reinterpret_cast<XPointer>(&what));
}

Time AwaitServerTime(Display* dpy, Window window, Atom property, std::int64_t timeoutMs) {
  std::pair<Window, Atom> what{window, property};
  const std::int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    XEvent event;
    if (XCheckIfEvent(dpy, &event, &IsPropertyEvent, reinterpret_cast<XPointer>(&what))) {
      return event.xproperty.time;
    }
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) return CurrentTime;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

Time ServerTimeOf(Display* dpy, Window window, Atom property, std::int64_t timeoutMs) {
  AskServerTime(dpy, window, property);
  XFlush(dpy);
  return AwaitServerTime(dpy, window, property, timeoutMs);
}

bool SameClient(XID a, XID b) {
  return a != None && b != None && (a & ~kSmallestClientMask) == (b & ~kSmallestClientMask);
}

bool IsOwnResource(Display* dpy, Window ownWindow, XID id) {
  (void)dpy;
  return SameClient(id, ownWindow);
}

void CSelectionServer::WatchClient(XID anyResource) {
  m_watchedClient = anyResource;
  m_bServedWatched = false;
}

CSelectionServer::CSelectionServer(Display* dpy, Window owner, const CSelectionAtoms& atoms,
                                   Provider provider)
    : m_pDisplay(dpy), m_owner(owner), m_atoms(atoms), m_provider(std::move(provider)) {}

bool CSelectionServer::Take(Time time) {
  XSetSelectionOwner(m_pDisplay, m_atoms.selection, m_owner, time);
  m_bOwn = XGetSelectionOwner(m_pDisplay, m_atoms.selection) == m_owner;
  if (m_bOwn) m_ownTime = time;
  return m_bOwn;
}

void CSelectionServer::Lose() {
  // What is still queued is refused as it comes up; transfers under way run to their end.
  m_bOwn = false;
}

bool CSelectionServer::HandleEvent(const XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      if (event.xselectionrequest.owner != m_owner) return false;
      if (m_queue.size() < kMaxQueued) m_queue.push_back(event.xselectionrequest);
      return true;
    case SelectionClear:
      if (event.xselectionclear.window != m_owner) return false;
      // Only the server's own notice counts: any client can send one of these.
      if (event.xselectionclear.selection == m_atoms.selection && !event.xselectionclear.send_event) {
        Lose();
      }
      return true;
    case PropertyNotify:
      if (event.xproperty.state != PropertyDelete) return IsRequestor(event.xproperty.window);
      return Continue(event.xproperty.window, event.xproperty.atom);
    case DestroyNotify:
      if (!IsRequestor(event.xdestroywindow.window)) return false;
      Abandon(event.xdestroywindow.window, "its window was destroyed");
      m_savedMasks.erase(event.xdestroywindow.window);
      return true;
    default:
      return false;
  }
}

bool CSelectionServer::ServeSome() {
  if (m_queue.empty()) return false;
  const std::int64_t until = NowMs() + kBatchMs;
  {
    CErrorTrap trap(m_pDisplay);  // requestors may be gone already
    for (int n = 0; n < kBatchRequests && !m_queue.empty(); ++n) {
      const XSelectionRequestEvent request = m_queue.front();
      m_queue.pop_front();
      if (SameClient(request.requestor, m_watchedClient)) m_bServedWatched = true;
      Serve(request);
      if (NowMs() >= until) break;
    }
  }
  XFlush(m_pDisplay);
  return !m_queue.empty();
}

int CSelectionServer::NextTimeoutMs() const {
  if (!m_queue.empty()) return 0;
  if (m_transfers.empty()) return -1;
  std::int64_t next = m_transfers.front().deadline;
  for (const CTransfer& t : m_transfers) next = std::min(next, t.deadline);
  return static_cast<int>(std::clamp<std::int64_t>(next - NowMs(), 0, 60000));
}

void CSelectionServer::CheckTimeouts() {
  const std::int64_t now = NowMs();
  for (std::size_t i = 0; i < m_transfers.size();) {
    if (m_transfers[i].deadline <= now) {
      Abandon(m_transfers[i].requestor, "it stopped taking the data");
      i = 0;
      continue;
    }
    ++i;
  }
}

void CSelectionServer::Serve(const XSelectionRequestEvent& request) {
  // A window of ours is no requestor: nobody waits there for an answer, and its event mask is
  // not the transfer's to change.
  if (IsOwnResource(m_pDisplay, m_owner, request.requestor)) return;
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = m_pDisplay;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.property = None;
  reply.time = request.time;
  // Obsolete requestors name no property: the target's name is used.
  const Atom property = request.property != None ? request.property : request.target;
  const bool current = request.selection == m_atoms.selection && m_bOwn &&
                       (request.time == CurrentTime || request.time >= m_ownTime);
  if (current && request.target == m_atoms.multiple) {
    if (request.property != None && ConvertMultiple(request.requestor, request.property)) {
      reply.property = request.property;
    }
  } else if (current && Convert(request.requestor, request.target, property)) {
    reply.property = property;
  }
  XSendEvent(m_pDisplay, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
}

std::size_t CSelectionServer::ChunkSize() const {
  long words = XExtendedMaxRequestSize(m_pDisplay);
  if (words == 0) words = XMaxRequestSize(m_pDisplay);
  const std::size_t bytes = static_cast<std::size_t>(words) * 4;
  return std::min(kMaxChunk, bytes > 4096 ? bytes - 1024 : bytes / 2);
}

bool CSelectionServer::Convert(Window requestor, Atom target, Atom property) {
  if (target == m_atoms.targets) {
    const Atom targets[] = {m_atoms.targets, m_atoms.multiple, m_atoms.timestamp, m_atoms.png,
                            m_atoms.bmp};
    XChangeProperty(m_pDisplay, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets), 5);
    return true;
  }
  if (target == m_atoms.timestamp) {
    const long time = static_cast<long>(m_ownTime);
    XChangeProperty(m_pDisplay, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&time), 1);
    return true;
  }
  if (target != m_atoms.png && target != m_atoms.bmp) return false;
  std::shared_ptr<const Bytes> data = m_provider(target);
  if (!data || data->empty()) return false;
  if (data->size() <= ChunkSize()) {
    XChangeProperty(m_pDisplay, requestor, property, target, 8, PropModeReplace, data->data(),
                    static_cast<int>(data->size()));
    return true;
  }
  // Too large for one request: the requestor takes it in pieces, deleting each one.
  if (!Watch(requestor)) return false;
  const long size = static_cast<long>(data->size());
  XChangeProperty(m_pDisplay, requestor, property, m_atoms.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  m_transfers.push_back(CTransfer{requestor, property, target, data, 0,
                                  NowMs() + kTransferStepTimeoutMs});
  return true;
}

bool CSelectionServer::ConvertMultiple(Window requestor, Atom listProperty) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(m_pDisplay, requestor, listProperty, 0, kMaxMultipleLongs, False,
                         AnyPropertyType, &type, &format, &count, &after, &raw) != Success ||
      raw == nullptr || format != 32 || after != 0) {
    if (raw != nullptr) XFree(raw);
    return false;
  }
  // Format 32 comes as longs, whatever their size.
  std::vector<Atom> pairs(reinterpret_cast<Atom*>(raw), reinterpret_cast<Atom*>(raw) + count);
  XFree(raw);
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (i / 2 >= kMaxMultiplePairs || pairs[i] == m_atoms.multiple || pairs[i + 1] == None ||
        !Convert(requestor, pairs[i], pairs[i + 1])) {
      pairs[i + 1] = None;
    }
  }
  XChangeProperty(m_pDisplay, requestor, listProperty, m_atoms.atomPair, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs.data()),
                  static_cast<int>(pairs.size()));
  return true;
}

bool CSelectionServer::Watch(Window requestor) {
  if (m_savedMasks.count(requestor) != 0) return true;
  CErrorTrap trap(m_pDisplay);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(m_pDisplay, requestor, &attributes) == 0 || trap.Failed()) return false;
  // Event masks are per client: this changes only what we hear of the window.
  m_savedMasks[requestor] = attributes.your_event_mask;
  XSelectInput(m_pDisplay, requestor,
               attributes.your_event_mask | PropertyChangeMask | StructureNotifyMask);
  return true;
}

void CSelectionServer::Unwatch(Window requestor) {
  const auto it = m_savedMasks.find(requestor);
  if (it == m_savedMasks.end() || IsRequestor(requestor)) return;
  CErrorTrap trap(m_pDisplay);
  XSelectInput(m_pDisplay, requestor, it->second);
  m_savedMasks.erase(it);
}

bool CSelectionServer::IsRequestor(Window window) const {
  return std::any_of(m_transfers.begin(), m_transfers.end(),
                     [window](const CTransfer& t) { return t.requestor == window; });
}

bool CSelectionServer::Continue(Window requestor, Atom property) {
  for (std::size_t i = 0; i < m_transfers.size(); ++i) {
    CTransfer& t = m_transfers[i];
    if (t.requestor != requestor || t.property != property) continue;
    const std::size_t n = std::min(ChunkSize(), t.data->size() - t.offset);
    CErrorTrap trap(m_pDisplay);
    // The last piece is the empty one.
    XChangeProperty(m_pDisplay, requestor, property, t.type, 8, PropModeReplace,
                    t.data->data() + t.offset, static_cast<int>(n));
    t.offset += n;
    t.deadline = NowMs() + kTransferStepTimeoutMs;
    if (n == 0 || trap.Failed()) Finish(i);
    return true;
  }
  return false;
}

void CSelectionServer::Finish(std::size_t index) {
  const Window requestor = m_transfers[index].requestor;
  m_transfers.erase(m_transfers.begin() + static_cast<std::ptrdiff_t>(index));
  Unwatch(requestor);
}

void CSelectionServer::Abandon(Window requestor, const char* why) {
  for (std::size_t i = 0; i < m_transfers.size();) {
    if (m_transfers[i].requestor == requestor) {
      std::fprintf(stderr, "quorvane: clipboard transfer to window 0x%lx given up: %s\n",
                   requestor, why);
      Finish(i);
      continue;
    }
    ++i;
  }
}

}  // namespace qv::x11
