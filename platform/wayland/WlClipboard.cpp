// The clipboard on Wayland: the bitmap stays in the program's memory and is encoded (image/png,
// image/bmp) only when a program asks for it, through the seat's selection (WlSelection). A
// picture another program offers is not read back, as on X11.
#include <memory>

#include "formats/ImageCodec.h"
#include "platform/wayland/WlPorts.h"
#include "platform/wayland/WlSelection.h"

namespace qv::wl {

namespace {

std::vector<std::uint8_t> Encode(const CImage& image, const std::string& mimeType) {
  std::vector<std::uint32_t> rgb(static_cast<std::size_t>(image.Width()) * image.Height());
  for (int y = 0; y < image.Height(); ++y) {
    const std::uint32_t* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x) {
      rgb[static_cast<std::size_t>(y) * image.Width() + x] = row[x] & 0x00FFFFFFu;
    }
  }
  if (mimeType == "image/bmp") return formats::EncodeBmp(rgb.data(), image.Width(), image.Height());
  return formats::EncodePng(rgb.data(), image.Width(), image.Height());
}

class CWlClipboard final : public IClipboard {
 public:
  BOOL OpenClipboard(WindowHandle owner) override {
    (void)owner;  // the selection has no owner window, only an owning program: ours
    // As on X11, no other client can hold the selection open: nothing to wait for.
    if (m_bOpen || !CWlConnection::Get().IsOpen()) return FALSE;
    m_bOpen = true;
    return TRUE;
  }

  BOOL EmptyClipboard() override {
    if (!m_bOpen) return FALSE;
    Drop();
    Selection().Withdraw();
    m_bOwn = true;
    return TRUE;
  }

  BOOL SetClipboardBitmap(BitmapHandle handle) override {
    CWlBitmap* bitmap = BitmapOf(handle);
    if (!m_bOpen || bitmap == nullptr || bitmap->image == nullptr) return FALSE;
    if (m_pBitmap != bitmap) Drop();
    m_pBitmap = bitmap;
    m_bOwn = true;
    // Encoded from the bitmap as it is when a program asks; the clipboard owns it from now on.
    const CImage* image = bitmap->image.get();
    Selection().Offer([image](const std::string& type) { return Encode(*image, type); });
    return TRUE;
  }

  BOOL CloseClipboard() override {
    if (!m_bOpen) return FALSE;
    m_bOpen = false;
    return TRUE;
  }

  BOOL IsBitmapAvailable() override { return Owned() && m_pBitmap != nullptr; }

  BitmapHandle GetClipboardBitmap() override {
    if (!m_bOpen || !Owned() || m_pBitmap == nullptr) return nullptr;
    return reinterpret_cast<BitmapHandle>(m_pBitmap);
  }

  CWlSelection& Selection() {
    if (m_selection == nullptr) m_selection = std::make_unique<CWlSelection>(CWlConnection::Get());
    return *m_selection;
  }

 private:
  // Ours until another program takes the selection; then our bitmap goes.
  bool Owned() {
    if (m_bOwn && m_selection != nullptr && m_pBitmap != nullptr && !m_selection->Owned()) {
      m_bOwn = false;
      Drop();
    }
    return m_bOwn;
  }

  void Drop() {
    if (m_pBitmap != nullptr) FreeBitmap(m_pBitmap);
    m_pBitmap = nullptr;
  }

  bool m_bOpen = false;
  bool m_bOwn = false;
  CWlBitmap* m_pBitmap = nullptr;
  std::unique_ptr<CWlSelection> m_selection;
};

CWlClipboard& Clipboard() {
  static CWlClipboard s_clipboard;
  return s_clipboard;
}

}  // namespace

IClipboard& WlClipboard() { return Clipboard(); }

bool ClipboardHeld() { return Clipboard().Selection().Held(); }

void ClipboardSetIfWaiting() { Clipboard().Selection().SetIfWaiting(); }

void ClipboardAddPollFds(std::vector<pollfd>& fds) { Clipboard().Selection().AddPollFds(fds); }

void ClipboardServe(const std::vector<pollfd>& fds, std::size_t first) {
  Clipboard().Selection().Serve(fds, first);
}

bool ClipboardBusy() { return Clipboard().Selection().Busy(); }

int ClipboardNextDeadlineMs() { return Clipboard().Selection().NextDeadlineMs(); }

}  // namespace qv::wl
