// Serving one selection that holds a picture, following the ICCCM: TARGETS, MULTIPLE, TIMESTAMP,
// image/png and image/bmp, INCR for large answers, refusals for anything else. Shared by the
// program and the keeper that holds the picture after the program ends.
//
// Other clients are not trusted: requests are queued as they come and served a bounded batch at
// a time, so that input and the end of the program never wait behind a flood of them; a
// requestor that names one of our own windows is ignored, since its event mask is ours and an
// incremental transfer would change it; forged SelectionClear events are ignored.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace qv::x11 {

using Bytes = std::vector<std::uint8_t>;

struct CSelectionAtoms {
  Atom selection = None;
  Atom targets = None;
  Atom multiple = None;
  Atom timestamp = None;
  Atom incr = None;
  Atom atomPair = None;
  Atom png = None;
  Atom bmp = None;
  Atom ownTime = None;  // a property of the owner window whose change gives a time stamp
};

CSelectionAtoms InternSelectionAtoms(Display* dpy);

// A server time stamp from a zero-length change of a property of our own window, which must
// select PropertyChangeMask; CurrentTime when the server does not answer within the deadline.
Time ServerTimeOf(Display* dpy, Window window, Atom property, std::int64_t timeoutMs);
// The same in two halves, for a caller with other work to send meanwhile: the question (left
// in the output buffer), then the answer (by the wait, which flushes, or as the caller finds
// the event in its own loop).
void AskServerTime(Display* dpy, Window window, Atom property);
Time AwaitServerTime(Display* dpy, Window window, Atom property, std::int64_t timeoutMs);
bool IsServerTimeEvent(const XEvent& event, Window window, Atom property);

// True when `window` is one of this connection's own resources.
bool IsOwnResource(Display* dpy, Window ownWindow, XID id);
// True when two resource ids belong to the same client.
bool SameClient(XID a, XID b);

class CSelectionServer {
 public:
  // The encoded picture for png or bmp; null when it cannot be had.
  using Provider = std::function<std::shared_ptr<const Bytes>(Atom target)>;

  CSelectionServer(Display* dpy, Window owner, const CSelectionAtoms& atoms, Provider provider);

  // Takes the selection at the given server time; true when the server made us its owner.
  bool Take(Time time);
  bool Owns() const { return m_bOwn; }
  Window Owner() const { return m_owner; }
  // The selection went elsewhere: queued requests are refused, transfers under way go on.
  void Lose();

  // Selection requests (queued), SelectionClear of ours (true ones only), and the property and
  // destruction events of requestors in an incremental transfer. True when the event was ours.
  bool HandleEvent(const XEvent& event);
  // Serves a bounded batch of the queued requests; true when requests remain queued.
  bool ServeSome();
  // -1: nothing to wait for; 0: requests are queued.
  int NextTimeoutMs() const;
  void CheckTimeouts();
  bool HasQueued() const { return !m_queue.empty(); }
  bool HasTransfers() const { return !m_transfers.empty(); }
  // Drops the requests that wait (at the end: their requestors will give up on us).
  void DropQueued() { m_queue.clear(); }
  // Notes whether requests of the client that made `anyResource` are served from now on.
  void WatchClient(XID anyResource);
  bool ServedWatchedClient() const { return m_bServedWatched; }

 private:
  struct CTransfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::shared_ptr<const Bytes> data;
    std::size_t offset = 0;
    std::int64_t deadline = 0;
  };

  void Serve(const XSelectionRequestEvent& request);
  bool Convert(Window requestor, Atom target, Atom property);
  bool ConvertMultiple(Window requestor, Atom listProperty);
  bool Watch(Window requestor);
  void Unwatch(Window requestor);
  bool IsRequestor(Window window) const;
  bool Continue(Window requestor, Atom property);
  void Finish(std::size_t index);
  void Abandon(Window requestor, const char* why);
  std::size_t ChunkSize() const;

  Display* m_pDisplay;
  Window m_owner;
  CSelectionAtoms m_atoms;
  Provider m_provider;
  bool m_bOwn = false;
  Time m_ownTime = CurrentTime;
  std::deque<XSelectionRequestEvent> m_queue;
  std::vector<CTransfer> m_transfers;
  // Our own event mask on each requestor window we watch, put back when its transfers end.
  std::map<Window, long> m_savedMasks;
  XID m_watchedClient = None;
  bool m_bServedWatched = false;
};

}  // namespace qv::x11
