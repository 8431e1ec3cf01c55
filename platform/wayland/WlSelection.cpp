/*
 * Offers one picture at a time as the Wayland clipboard selection and writes it to the programs
 * that ask. An offer creates a data source at once, but the selection is set only when an input
 * serial is known, and a sync callback then judges from the offers seen meanwhile whether the
 * compositor took it. Requests become non-blocking transfers, driven by the caller's poll loop: it
 * collects their descriptors, waits no longer than the next deadline, then serves them.
 */
#include "platform/wayland/WlSelection.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>

namespace qv::wl {

namespace {

// Both what is offered and what a request may name. The entries must differ from each other:
// AreOurTypes compares this count with a list freed of duplicates.
constexpr const char* kMimeTypes[] = {"image/png", "image/bmp"};

bool IsOurType(const std::string& type) {
  return std::find(std::begin(kMimeTypes), std::end(kMimeTypes), type) != std::end(kMimeTypes);
}

// The offer the compositor made of our own source: exactly our types.
bool AreOurTypes(std::vector<std::string> types) {
  // Order and repeats do not matter: png, bmp, png becomes two types and matches, while png alone
  // fails on the count and png with text/plain on the type.
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  return types.size() == std::size(kMimeTypes) && std::all_of(types.begin(), types.end(), IsOurType);
}

}  // namespace

// The C callbacks libwayland calls; `data` is the CWlSelection passed when the listener was added.
// The empty ones must stay, since libwayland aborts on an event whose listener entry is null.
struct CSelectionThunks {
  static CWlSelection* Self(void* data) { return static_cast<CWlSelection*>(data); }
  static void Target(void*, wl_data_source*, const char*) {}
  static void Send(void* data, wl_data_source*, const char* mimeType, int fd) {
    Self(data)->Send(mimeType, fd);
  }
  static void Cancelled(void* data, wl_data_source* source) {
    CWlSelection* self = Self(data);
    // Another program took the clipboard: our offer is over.
    if (source == self->m_pSource) {
      self->m_bCancelled = true;
      // Drops only the cache's references: transfers under way share the bytes and run to their
      // end.
      self->m_encoded.clear();
    }
    wl_data_source_destroy(source);
    if (source == self->m_pSource) self->m_pSource = nullptr;
  }
  static void DndDropPerformed(void*, wl_data_source*) {}
  static void DndFinished(void*, wl_data_source*) {}
  static void Action(void*, wl_data_source*, std::uint32_t) {}

  static void OfferType(void* data, wl_data_offer* offer, const char* mimeType) {
    Self(data)->OfferAnnounced(offer, mimeType);
  }
  static void OfferSourceActions(void*, wl_data_offer*, std::uint32_t) {}
  static void OfferAction(void*, wl_data_offer*, std::uint32_t) {}

  static void DataOffer(void* data, wl_data_device*, wl_data_offer* offer) {
    static const wl_data_offer_listener kOffer = {.offer = &CSelectionThunks::OfferType,
                                                  .source_actions = &CSelectionThunks::OfferSourceActions,
                                                  .action = &CSelectionThunks::OfferAction};
    // The listener goes on at once, because the offer's types are announced in the events right
    // after this one.
    wl_data_offer_add_listener(offer, &kOffer, data);
    Self(data)->m_offerTypes[offer];
  }
  // Something dragged over a surface of ours: we take no drop.
  static void Enter(void* data, wl_data_device*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t,
                    wl_data_offer* offer) {
    if (offer == nullptr) return;
    // Out of the map before it is destroyed, or the destructor would destroy it a second time.
    Self(data)->m_offerTypes.erase(offer);
    wl_data_offer_destroy(offer);
  }
  static void Leave(void*, wl_data_device*) {}
  static void Motion(void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
  static void Drop(void*, wl_data_device*) {}
  static void Selection(void* data, wl_data_device*, wl_data_offer* offer) {
    Self(data)->SelectionChanged(offer);
  }
  static void SetDone(void* data, wl_callback* callback, std::uint32_t) {
    CWlSelection* self = Self(data);
    wl_callback_destroy(callback);
    // Only the answer to the latest set counts.
    if (callback == self->m_pSetDone) {
      self->m_pSetDone = nullptr;
      self->SetConfirmed();
    }
  }
};

CWlSelection::CWlSelection(CWlConnection& connection) : m_connection(connection) {
  // A reader that goes away mid-transfer must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // No limit, one beyond int, or a failed query all become INT_MAX, which in practice turns off
  // the descriptor check in Send.
  rlimit limit{};
  m_descriptorLimit = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(INT_MAX)
                          ? static_cast<int>(limit.rlim_cur)
                          : INT_MAX;
  // Without a data device manager or a seat the device stays null, Offer does nothing, and so no
  // source ever exists.
  if (connection.DataDeviceManager() != nullptr && connection.Seat() != nullptr) {
    m_pDevice = wl_data_device_manager_get_data_device(connection.DataDeviceManager(),
                                                       connection.Seat());
    static const wl_data_device_listener kDevice = {
        .data_offer = &CSelectionThunks::DataOffer, .enter = &CSelectionThunks::Enter,
        .leave = &CSelectionThunks::Leave,          .motion = &CSelectionThunks::Motion,
        .drop = &CSelectionThunks::Drop,            .selection = &CSelectionThunks::Selection};
    wl_data_device_add_listener(m_pDevice, &kDevice, this);
  }
}

CWlSelection::~CWlSelection() {
  for (CTransfer& t : m_transfers) close(t.fd);
  if (m_pSetDone != nullptr) wl_callback_destroy(m_pSetDone);
  // This includes the current selection's offer, which stays in the map while it is current.
  for (const auto& [offer, types] : m_offerTypes) wl_data_offer_destroy(offer);
  if (m_pSource != nullptr) wl_data_source_destroy(m_pSource);
  if (m_pDevice != nullptr) wl_data_device_release(m_pDevice);
}

void CWlSelection::Offer(Encoder encode) {
  if (m_pDevice == nullptr) return;
  m_encode = std::move(encode);
  m_encoded.clear();
  // Transfers of the previous picture go on, as each holds its own share of the bytes.
  if (m_pSource != nullptr) wl_data_source_destroy(m_pSource);
  static const wl_data_source_listener kListener = {
      .target = &CSelectionThunks::Target,
      .send = &CSelectionThunks::Send,
      .cancelled = &CSelectionThunks::Cancelled,
      .dnd_drop_performed = &CSelectionThunks::DndDropPerformed,
      .dnd_finished = &CSelectionThunks::DndFinished,
      .action = &CSelectionThunks::Action};
  m_pSource = wl_data_device_manager_create_data_source(m_connection.DataDeviceManager());
  wl_data_source_add_listener(m_pSource, &kListener, this);
  for (const char* type : kMimeTypes) wl_data_source_offer(m_pSource, type);
  m_bCancelled = false;
  m_bWaitingForSerial = true;
  SetIfWaiting();
}

void CWlSelection::SetIfWaiting() {
  // A serial of 0 means no input has come yet; the offer then stays waiting until a later call
  // finds one.
  if (!m_bWaitingForSerial || m_pSource == nullptr || m_connection.LastSerial() == 0) return;
  wl_data_device_set_selection(m_pDevice, m_pSource, m_connection.LastSerial());
  m_bWaitingForSerial = false;
  // Whether the compositor took it shows before the answer to this sync: the offer of our own
  // source comes to the client with the keyboard.
  if (m_pSetDone != nullptr) wl_callback_destroy(m_pSetDone);
  static const wl_callback_listener kDone = {.done = &CSelectionThunks::SetDone};
  m_pSetDone = wl_display_sync(m_connection.Display());
  wl_callback_add_listener(m_pSetDone, &kDone, this);
  m_bSawOwnSelection = false;
  // 0 marks a set made without the keyboard, from which SetConfirmed draws no conclusion.
  m_focusChangesAtSet = m_connection.KeyboardFocused() ? m_connection.KeyboardFocusChanges() : 0;
  m_connection.Flush();
}

void CWlSelection::OfferAnnounced(wl_data_offer* offer, const char* mimeType) {
  auto it = m_offerTypes.find(offer);
  if (it != m_offerTypes.end()) it->second.push_back(mimeType);
}

void CWlSelection::SelectionChanged(wl_data_offer* offer) {
  // The client owns each offer it is sent, so the replaced one is destroyed here; a null offer
  // means the clipboard is now empty.
  if (m_pSelectionOffer != nullptr && m_pSelectionOffer != offer) {
    m_offerTypes.erase(m_pSelectionOffer);
    wl_data_offer_destroy(m_pSelectionOffer);
  }
  m_pSelectionOffer = offer;
  if (offer == nullptr || m_pSetDone == nullptr) return;
  const auto it = m_offerTypes.find(offer);
  if (it != m_offerTypes.end() && AreOurTypes(it->second)) m_bSawOwnSelection = true;
}

void CWlSelection::SetConfirmed() {
  // Only a client that kept the keyboard from the set to the answer is told the selection.
  const bool told = m_focusChangesAtSet != 0 && m_connection.KeyboardFocused() &&
                    m_connection.KeyboardFocusChanges() == m_focusChangesAtSet;
  // Without proof of refusal the source is kept: if the focus count was 3 at the set and 5 at the
  // answer, the missing offer says nothing.
  if (!told || m_bSawOwnSelection || m_pSource == nullptr || m_bCancelled) return;
  // Turned down: the seat holds a selection newer than our serial. It is the other program's.
  m_bCancelled = true;
  m_encoded.clear();
  wl_data_source_destroy(m_pSource);
  m_pSource = nullptr;
}

void CWlSelection::Withdraw() {
  // With no source the selection may be another program's, and clearing it would empty that
  // program's clipboard.
  if (m_pSource == nullptr) return;
  if (!m_bWaitingForSerial && m_connection.LastSerial() != 0) {
    wl_data_device_set_selection(m_pDevice, nullptr, m_connection.LastSerial());
  }
  wl_data_source_destroy(m_pSource);
  m_pSource = nullptr;
  m_bWaitingForSerial = false;
  m_encoded.clear();
  if (m_pSetDone != nullptr) wl_callback_destroy(m_pSetDone);
  m_pSetDone = nullptr;
}

// Takes over `fd`: each path closes it or hands it to a transfer.
void CWlSelection::Send(const std::string& mimeType, int fd) {
  if (fd < 0) return;
  // Near the end of the descriptors a request is refused: the program's own (the connection's,
  // a save's) come first. A type we never offered gets nothing either.
  if (fd >= m_descriptorLimit - kSpareDescriptors || !IsOurType(mimeType)) {
    close(fd);
    return;
  }
  auto it = m_encoded.find(mimeType);
  if (it == m_encoded.end()) {
    // Made once per offer and type, at the first request for it.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
        m_encode ? m_encode(mimeType) : std::vector<std::uint8_t>{});
    it = m_encoded.emplace(mimeType, std::move(bytes)).first;
  }
  // A blocking write to a slow reader would hold up the whole event loop.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  CTransfer t{fd, it->second, 0, NowMs() + kStallMs};
  // A picture that fits in the pipe is finished here and never queued.
  if (!Write(t)) return;
  if (m_transfers.size() >= kMaxTransfers) {
    // The oldest has waited longest: a reader that asks and never reads cannot shut out the
    // paste that comes after it.
    close(m_transfers.front().fd);
    m_transfers.erase(m_transfers.begin());
  }
  m_transfers.push_back(std::move(t));
}

// Returns true only while data is left to write; on false the descriptor is closed, whether all
// was written or the reader failed. With 100000 bytes and a pipe that holds 65536, the first call
// writes 65536 and returns true, and a later one writes the other 34464 and closes, which tells
// the reader it has everything.
bool CWlSelection::Write(CTransfer& t) {
  while (t.written < t.data->size()) {
    const ssize_t n = write(t.fd, t.data->data() + t.written, t.data->size() - t.written);
    if (n > 0) {
      t.written += static_cast<std::size_t>(n);
      // The limit is on time without progress, not on the whole transfer.
      t.deadline = NowMs() + kStallMs;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;  // the reader has not caught up yet
    break;  // the reader went away
  }
  close(t.fd);
  return false;
}

void CWlSelection::AddPollFds(std::vector<pollfd>& fds) const {
  for (const CTransfer& t : m_transfers) fds.push_back(pollfd{t.fd, POLLOUT, 0});
}

// Entry `first + i` belongs to transfer i, so the list must come from AddPollFds in the same
// order. An index past its end, as for a transfer queued since, counts as not ready.
void CWlSelection::Serve(const std::vector<pollfd>& fds, std::size_t first) {
  std::vector<CTransfer> going;
  const std::int64_t now = NowMs();
  for (std::size_t i = 0; i < m_transfers.size(); ++i) {
    CTransfer& t = m_transfers[i];
    const short revents = first + i < fds.size() ? fds[first + i].revents : 0;
    // Errors and hang-ups go to Write too, whose failed write closes the descriptor.
    if (revents != 0 && !Write(t)) continue;
    if (t.deadline <= now) {
      close(t.fd);  // the reader stopped taking the data
      continue;
    }
    // Order is kept, so that the front stays the oldest, the one Send gives up first.
    going.push_back(std::move(t));
  }
  m_transfers = std::move(going);
}

int CWlSelection::NextDeadlineMs() const {
  if (m_transfers.empty()) return -1;
  std::int64_t next = m_transfers.front().deadline;
  for (const CTransfer& t : m_transfers) next = std::min(next, t.deadline);
  // An overdue transfer gives 0, never a negative number, which poll would take as no limit: a
  // deadline of 5000 at time 5300 gives 0.
  return static_cast<int>(std::clamp<std::int64_t>(next - NowMs(), 0, kStallMs));
}

}  // namespace qv::wl
