// The clipboard on Wayland: the bitmap stays in the program's memory and is encoded (image/png,
// image/bmp) only when a program asks for it, through the seat's selection (WlSelection). A
// picture another program offers is not read back, as on X11.
#include <memory>

#include "platform/model/ClipboardState.h"
#include "platform/wayland/WlPorts.h"
#include "platform/wayland/WlSelection.h"
#include "platform/x11/ImageCodec.h"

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
  if (mimeType == "image/bmp") return x11::EncodeBmp(rgb.data(), image.Width(), image.Height());
  return x11::EncodePng(rgb.data(), image.Width(), image.Height());
}

class CWlClipboard final : public IClipboard {
 public:
  // The rules are the window model's. The selection has no owner window, only an owning
  // program, ours; and as on X11 no other client can hold it open.
  BOOL OpenClipboard(WindowHandle owner) override {
    if (!CWlConnection::Get().IsOpen()) return FALSE;
    HearOtherProgram();
    return m_state.Open(owner);
  }

  BOOL EmptyClipboard() override {
    if (!m_state.Empty()) return FALSE;
    Selection().Withdraw();
    return TRUE;
  }

  BOOL SetClipboardBitmap(BitmapHandle handle) override {
    CWlBitmap* bitmap = BitmapOf(handle);
    if (bitmap == nullptr || bitmap->image == nullptr || !m_state.SetBitmap(handle)) return FALSE;
    // Encoded from the bitmap as it is when a program asks; the clipboard owns it from now on.
    const CImage* image = bitmap->image.get();
    Selection().Offer([image](const std::string& type) { return Encode(*image, type); });
    return TRUE;
  }

  BOOL CloseClipboard() override { return m_state.Close(); }

  BOOL IsBitmapAvailable() override {
    HearOtherProgram();
    return m_state.HasBitmap() ? TRUE : FALSE;
  }

  BitmapHandle GetClipboardBitmap() override {
    HearOtherProgram();
    return m_state.GetBitmap();
  }

  CWlSelection& Selection() {
    if (m_selection == nullptr) m_selection = std::make_unique<CWlSelection>(CWlConnection::Get());
    return *m_selection;
  }

 private:
  // Another program that took the selection since we offered our picture empties the clipboard
  // for us: our bitmap goes.
  void HearOtherProgram() {
    if (m_state.HoldsOurBitmap() && m_selection != nullptr && !m_selection->Owned()) {
      m_state.TakenByOtherProgram();
    }
  }

  model::CClipboardState m_state{[](BitmapHandle bitmap) { FreeBitmap(BitmapOf(bitmap)); }};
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
