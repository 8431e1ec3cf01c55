// The clipboard selection on Wayland: a wl_data_source offering the picture as image/png and
// image/bmp, made only when a program asks for one, and written to the asking program without
// blocking (the loop serves the pending transfers). The compositor grants the selection only in
// answer to input: offered before any input came, it is set with the first serial that comes.
// What other programs ask for costs a bounded amount: a few transfers at a time, each given up
// when its reader takes nothing for a while, and none on the last free descriptors.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/wayland/WlConnection.h"

namespace qv::wl {

class CWlSelection {
 public:
  using Encoder = std::function<std::vector<std::uint8_t>(const std::string& mimeType)>;

  explicit CWlSelection(CWlConnection& connection);
  ~CWlSelection();
  CWlSelection(const CWlSelection&) = delete;
  CWlSelection& operator=(const CWlSelection&) = delete;

  // Offers the picture that `encode` makes, replacing what we offered before.
  void Offer(Encoder encode);
  // Takes back our offer (the clipboard was emptied); another program's selection is left alone.
  void Withdraw();
  bool Owned() const { return m_pSource != nullptr && !m_bCancelled; }
  // The compositor has our offer as the seat's selection (not still waiting for a serial).
  bool Held() const { return Owned() && !m_bWaitingForSerial; }
  // Sets an offer still waiting for a serial, once one has come. The loop calls it.
  void SetIfWaiting();

  // The transfers being written: the loop polls these and calls Serve with the results, at the
  // latest after NextDeadlineMs (-1: no transfer, nothing to wait for).
  void AddPollFds(std::vector<pollfd>& fds) const;
  void Serve(const std::vector<pollfd>& fds, std::size_t first);
  bool Busy() const { return !m_transfers.empty(); }
  int NextDeadlineMs() const;

  // A reader that takes nothing for this long is given up, as on X11.
  static constexpr std::int64_t kStallMs = 5000;
  // Transfers written at once; a request beyond them ends the oldest one.
  static constexpr std::size_t kMaxTransfers = 16;
  // A request that comes on one of the last descriptors the process may open is refused.
  static constexpr int kSpareDescriptors = 64;

 private:
  struct CTransfer {
    int fd = -1;
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    std::size_t written = 0;
    std::int64_t deadline = 0;  // given up then, unless the reader took more meanwhile
  };
  friend struct CSelectionThunks;

  void Send(const std::string& mimeType, int fd);
  bool Write(CTransfer& t);  // false once finished or failed (the descriptor is closed)
  void OfferAnnounced(wl_data_offer* offer, const char* mimeType);
  void SelectionChanged(wl_data_offer* offer);
  void SetConfirmed();

  CWlConnection& m_connection;
  wl_data_device* m_pDevice = nullptr;
  wl_data_source* m_pSource = nullptr;
  bool m_bCancelled = false;
  bool m_bWaitingForSerial = false;
  Encoder m_encode;
  std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> m_encoded;
  std::vector<CTransfer> m_transfers;
  int m_descriptorLimit = 0;
  // The seat's selection as the compositor told us, while a surface of ours had the keyboard:
  // the types of the offer announced last, and whether the offer it made of our own source has
  // come since we set it. A set that the compositor turned down (it holds a newer selection than
  // our serial) gets no cancel: without this the offer would count as ours for ever.
  wl_data_offer* m_pSelectionOffer = nullptr;
  std::map<wl_data_offer*, std::vector<std::string>> m_offerTypes;
  wl_callback* m_pSetDone = nullptr;
  bool m_bSawOwnSelection = false;
  std::uint32_t m_focusChangesAtSet = 0;
};

}  // namespace qv::wl
