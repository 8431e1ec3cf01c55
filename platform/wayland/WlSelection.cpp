/*
 * Offers encoded pictures to other programs through a wl_data_source. Offer stores the encoder and
 * creates the source, and SetIfWaiting hands it to the compositor once an input serial is known.
 * Each request arrives in Send, which encodes on demand and writes what the pipe takes; the rest
 * stays in m_transfers until the loop polls it with AddPollFds and passes the results to Serve.
 */
#include "platform/wayland/WlSelection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace qv::wl {

namespace {

constexpr const char* kMimeTypes[] = {"image/png", "image/bmp"};

}  // namespace

struct CSelectionThunks {
  static CWlSelection* Self(void* data) { return static_cast<CWlSelection*>(data); }
  static void Target(void*, wl_data_source*, const char*) {}
  static void Send(void* data, wl_data_source*, const char* mimeType, int fd) {
    Self(data)->Send(mimeType, fd);
  }
  // Transfers already under way go on after this: each holds its own shared pointer to the bytes,
  // so clearing the cache does not take them away.
  static void Cancelled(void* data, wl_data_source* source) {
    CWlSelection* self = Self(data);
    // Another program took the clipboard: our offer is over.
    if (source == self->m_pSource) {
      self->m_bCancelled = true;
      self->m_encoded.clear();
    }
    wl_data_source_destroy(source);
    if (source == self->m_pSource) self->m_pSource = nullptr;
  }
  static void DndDropPerformed(void*, wl_data_source*) {}
  static void DndFinished(void*, wl_data_source*) {}
  static void Action(void*, wl_data_source*, std::uint32_t) {}
};

CWlSelection::CWlSelection(CWlConnection& connection) : m_connection(connection) {
  // A reader that goes away mid-transfer must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Without a data device manager or a seat m_pDevice stays null, and Offer then does nothing.
  if (connection.DataDeviceManager() != nullptr && connection.Seat() != nullptr) {
    m_pDevice = wl_data_device_manager_get_data_device(connection.DataDeviceManager(),
                                                       connection.Seat());
  }
}

CWlSelection::~CWlSelection() {
  for (CTransfer& t : m_transfers) close(t.fd);
  if (m_pSource != nullptr) wl_data_source_destroy(m_pSource);
  if (m_pDevice != nullptr) wl_data_device_release(m_pDevice);
}

void CWlSelection::Offer(Encoder encode) {
  if (m_pDevice == nullptr) return;
  m_encode = std::move(encode);
  // The cache belongs to the previous encoder; kept, it would answer requests for the new picture
  // with the old one. The new encoder runs only when a request comes, so what it captures must
  // live as long as the offer.
  m_encoded.clear();
  if (m_pSource != nullptr) wl_data_source_destroy(m_pSource);
  static const wl_data_source_listener kListener = {
      &CSelectionThunks::Target,           &CSelectionThunks::Send,
      &CSelectionThunks::Cancelled,        &CSelectionThunks::DndDropPerformed,
      &CSelectionThunks::DndFinished,      &CSelectionThunks::Action};
  m_pSource = wl_data_device_manager_create_data_source(m_connection.DataDeviceManager());
  wl_data_source_add_listener(m_pSource, &kListener, this);
  for (const char* type : kMimeTypes) wl_data_source_offer(m_pSource, type);
  m_bCancelled = false;
  m_bWaitingForSerial = true;
  SetIfWaiting();
}

void CWlSelection::SetIfWaiting() {
  // A serial of 0 means that no input has come yet. The offer then stays waiting, and a later call
  // sets it.
  if (!m_bWaitingForSerial || m_pSource == nullptr || m_connection.LastSerial() == 0) return;
  wl_data_device_set_selection(m_pDevice, m_pSource, m_connection.LastSerial());
  m_bWaitingForSerial = false;
  m_connection.Flush();
}

void CWlSelection::Withdraw() {
  if (m_pSource == nullptr) return;
  // An offer still waiting was never given to the compositor, so there is nothing to unset. After
  // a cancel m_pSource is already null and the early return leaves the other program's selection
  // alone.
  if (!m_bWaitingForSerial && m_connection.LastSerial() != 0) {
    wl_data_device_set_selection(m_pDevice, nullptr, m_connection.LastSerial());
  }
  wl_data_source_destroy(m_pSource);
  m_pSource = nullptr;
  m_bWaitingForSerial = false;
  m_encoded.clear();
}

void CWlSelection::Send(const std::string& mimeType, int fd) {
  auto it = m_encoded.find(mimeType);
  if (it == m_encoded.end()) {
    // Made once per offer and type, at the first request for it.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
        m_encode ? m_encode(mimeType) : std::vector<std::uint8_t>{});
    it = m_encoded.emplace(mimeType, std::move(bytes)).first;
  }
  // Without O_NONBLOCK a slow reader would stall the whole loop inside write.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  CTransfer t{fd, it->second, 0};
  if (Write(t)) m_transfers.push_back(std::move(t));
}

// Writes until the data ends, the pipe is full or the reader is gone. Of 100000 bytes, a first
// write that takes 65536 leaves 34464 for the next. Empty data closes the descriptor at once,
// which the reader sees as end of file.
bool CWlSelection::Write(CTransfer& t) {
  while (t.written < t.data->size()) {
    const ssize_t n = write(t.fd, t.data->data() + t.written, t.data->size() - t.written);
    if (n > 0) {
      t.written += static_cast<std::size_t>(n);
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

void CWlSelection::Serve(const std::vector<pollfd>& fds, std::size_t first) {
  std::vector<CTransfer> going;
  for (std::size_t i = 0; i < m_transfers.size(); ++i) {
    CTransfer& t = m_transfers[i];
    // Transfer i belongs to fds[first + i], so the order must be the one AddPollFds used. A
    // transfer beyond the end of fds, added since the poll set was built, counts as not ready and
    // is kept.
    const short revents = first + i < fds.size() ? fds[first + i].revents : 0;
    if (revents == 0 || Write(t)) going.push_back(std::move(t));
  }
  m_transfers = std::move(going);
}

}  // namespace qv::wl
