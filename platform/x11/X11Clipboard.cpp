// The clipboard on the CLIPBOARD selection. The bitmap stays a pixmap in the server; its pixels
// are fetched and encoded (image/png, image/bmp) only when a program asks for them, following the
// ICCCM: TARGETS, MULTIPLE, TIMESTAMP, INCR for large transfers, refusals for anything else, and
// at the end of the process the SAVE_TARGETS handover to a clipboard manager when one runs.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/x11/ImageCodec.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Bitmap.h"
#include "platform/x11/X11ClipboardEvents.h"
#include "platform/x11/X11Ports.h"

namespace qv::x11 {

namespace {

// A requestor that takes longer than this to delete a property of an incremental transfer has
// gone away or hangs: the transfer is given up.
constexpr std::int64_t kTransferStepTimeoutMs = 5000;
// How long the end of the process waits for a clipboard manager to take the picture.
constexpr std::int64_t kHandOverTimeoutMs = 5000;
constexpr std::size_t kMaxChunk = 256 * 1024;

using Bytes = std::vector<std::uint8_t>;

// The pixels of a pixmap as 0x00RRGGBB, through shared memory where the server offers it.
class CPixelFetch {
 public:
  static bool Fetch(const CX11Bitmap& bitmap, std::vector<std::uint32_t>* rgb) {
    CX11Display& display = CX11Display::Get();
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool attached = false;
    if (display.HasShm() && bitmap.depth == display.Depth()) {
      image = GetShm(display, bitmap, &shm, &attached);
    }
    if (image == nullptr) {
      image = XGetImage(display.Dpy(), bitmap.pixmap, 0, 0, static_cast<unsigned>(bitmap.width),
                        static_cast<unsigned>(bitmap.height), AllPlanes, ZPixmap);
    }
    if (image == nullptr) return false;
    Convert(display, *image, bitmap, rgb);
    if (attached) {
      XShmDetach(display.Dpy(), &shm);
      XSync(display.Dpy(), False);
    }
    if (shm.shmaddr != nullptr) {
      shmdt(shm.shmaddr);
      image->data = nullptr;
    }
    XDestroyImage(image);
    return true;
  }

 private:
  static XImage* GetShm(CX11Display& display, const CX11Bitmap& bitmap, XShmSegmentInfo* shm,
                        bool* attached) {
    Display* dpy = display.Dpy();
    XImage* image = XShmCreateImage(dpy, display.ScreenVisual(),
                                    static_cast<unsigned>(bitmap.depth), ZPixmap, nullptr, shm,
                                    static_cast<unsigned>(bitmap.width),
                                    static_cast<unsigned>(bitmap.height));
    if (image == nullptr) return nullptr;
    shm->shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) *
                                         static_cast<std::size_t>(image->height),
                        IPC_CREAT | 0600);
    if (shm->shmid < 0) {
      XDestroyImage(image);
      return nullptr;
    }
    void* address = shmat(shm->shmid, nullptr, 0);
    // Removed at once: the segment goes when the last user detaches, whatever happens.
    shmctl(shm->shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) {
      XDestroyImage(image);
      return nullptr;
    }
    shm->shmaddr = image->data = static_cast<char*>(address);
    shm->readOnly = False;
    bool ok = false;
    {
      // A server on another machine cannot attach our memory.
      CErrorTrap trap(dpy);
      *attached = XShmAttach(dpy, shm) == True && !trap.Failed();
      ok = *attached && XShmGetImage(dpy, bitmap.pixmap, image, 0, 0, AllPlanes) == True &&
           !trap.Failed();
    }
    if (!ok) {
      if (*attached) XShmDetach(dpy, shm);
      *attached = false;
      shmdt(shm->shmaddr);
      shm->shmaddr = nullptr;
      image->data = nullptr;
      XDestroyImage(image);
      return nullptr;
    }
    return image;
  }

  static void Convert(CX11Display& display, XImage& image, const CX11Bitmap& bitmap,
                      std::vector<std::uint32_t>* rgb) {
    const int w = bitmap.width;
    const int h = bitmap.height;
    rgb->assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    const bool direct = image.bits_per_pixel == 32 && image.red_mask == 0xFF0000 &&
                        image.green_mask == 0xFF00 && image.blue_mask == 0xFF &&
                        image.byte_order == LSBFirst;
    for (int y = 0; y < h; ++y) {
      std::uint32_t* out = rgb->data() + static_cast<std::size_t>(y) * w;
      if (direct) {
        const char* row = image.data + static_cast<std::size_t>(y) * image.bytes_per_line;
        std::memcpy(out, row, static_cast<std::size_t>(w) * 4);
        for (int x = 0; x < w; ++x) out[x] &= 0x00FFFFFFu;
        continue;
      }
      for (int x = 0; x < w; ++x) {
        const unsigned long pixel = XGetPixel(&image, x, y);
        out[x] = bitmap.depth == 1 ? (pixel != 0 ? 0x00FFFFFFu : 0u) : display.RgbOfPixel(pixel);
      }
    }
  }
};

struct CTransfer {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  std::shared_ptr<const Bytes> data;
  std::size_t offset = 0;
  std::int64_t deadline = 0;
};

class CX11Clipboard final : public IClipboard {
 public:
  BOOL OpenClipboard(WindowHandle owner) override {
    (void)owner;  // X knows no clipboard owner window but the one of the selection, ours
    if (m_bOpen || !CX11Display::Get().IsOpen()) return FALSE;
    m_bOpen = true;
    return TRUE;
  }

  BOOL EmptyClipboard() override {
    if (!m_bOpen) return FALSE;
    Drop();
    return TakeSelection() ? TRUE : FALSE;
  }

  BOOL SetClipboardBitmap(BitmapHandle handle) override {
    CX11Bitmap* bitmap = BitmapOf(handle);
    if (!m_bOpen || bitmap == nullptr) return FALSE;
    if (!m_bOwn && !TakeSelection()) return FALSE;
    if (m_pBitmap != bitmap) Drop();
    m_pBitmap = bitmap;
    return TRUE;
  }

  BOOL CloseClipboard() override {
    if (!m_bOpen) return FALSE;
    m_bOpen = false;
    return TRUE;
  }

  // Only a picture of our own: a picture another program offers is not read back.
  BOOL IsBitmapAvailable() override { return m_bOwn && m_pBitmap != nullptr; }

  BitmapHandle GetClipboardBitmap() override {
    if (!m_bOpen || !m_bOwn || m_pBitmap == nullptr) return nullptr;
    return reinterpret_cast<BitmapHandle>(m_pBitmap);
  }

  bool HandleEvent(const XEvent& event) {
    CX11Display& display = CX11Display::Get();
    switch (event.type) {
      case SelectionRequest:
        if (event.xselectionrequest.owner != display.HelperWindow()) return false;
        Serve(event.xselectionrequest);
        return true;
      case SelectionClear:
        if (event.xselectionclear.window != display.HelperWindow()) return false;
        if (event.xselectionclear.selection == display.Clipboard) {
          // Another program's data replaces ours, and with it our bitmap.
          m_bOwn = false;
          Drop();
        }
        return true;
      case SelectionNotify:
        if (event.xselection.requestor != display.HelperWindow()) return false;
        if (event.xselection.selection == display.ClipboardManager) m_bHandedOver = true;
        return true;
      case PropertyNotify:
        if (event.xproperty.window == display.HelperWindow()) return true;
        if (event.xproperty.state != PropertyDelete) return IsRequestor(event.xproperty.window);
        return Continue(event.xproperty.window, event.xproperty.atom);
      case DestroyNotify:
        if (!IsRequestor(event.xdestroywindow.window)) return false;
        Abandon(event.xdestroywindow.window, "its window was destroyed");
        return true;
      default:
        return false;
    }
  }

  int NextTimeoutMs() const {
    if (m_transfers.empty()) return -1;
    std::int64_t next = m_transfers.front().deadline;
    for (const CTransfer& t : m_transfers) next = std::min(next, t.deadline);
    return static_cast<int>(std::clamp<std::int64_t>(next - NowMs(), 0, 60000));
  }

  void CheckTimeouts() {
    const std::int64_t now = NowMs();
    for (std::size_t i = 0; i < m_transfers.size();) {
      if (m_transfers[i].deadline <= now) {
        const Window requestor = m_transfers[i].requestor;
        Abandon(requestor, "it stopped taking the data");
        i = 0;
        continue;
      }
      ++i;
    }
  }

  void HandOver() {
    CX11Display& display = CX11Display::Get();
    Display* dpy = display.Dpy();
    if (dpy == nullptr || !m_bOwn || m_pBitmap == nullptr) return;
    if (XGetSelectionOwner(dpy, display.ClipboardManager) == None) return;
    m_bHandedOver = false;
    XConvertSelection(dpy, display.ClipboardManager, display.SaveTargets, None,
                      display.HelperWindow(), display.ServerTime());
    XFlush(dpy);
    const std::int64_t deadline = NowMs() + kHandOverTimeoutMs;
    while ((!m_bHandedOver || !m_transfers.empty()) && NowMs() < deadline) {
      if (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        HandleEvent(event);
        continue;
      }
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, 50);
      CheckTimeouts();
    }
  }

 private:
  bool TakeSelection() {
    CX11Display& display = CX11Display::Get();
    Display* dpy = display.Dpy();
    const Time now = display.ServerTime();
    XSetSelectionOwner(dpy, display.Clipboard, display.HelperWindow(), now);
    m_bOwn = XGetSelectionOwner(dpy, display.Clipboard) == display.HelperWindow();
    if (m_bOwn) m_ownTime = now;
    return m_bOwn;
  }

  // The bitmap is the clipboard's: it goes with the data.
  void Drop() {
    if (m_pBitmap != nullptr) FreeBitmap(m_pBitmap);
    m_pBitmap = nullptr;
    m_png.reset();
    m_bmp.reset();
    std::vector<std::uint32_t>().swap(m_pixels);
  }

  std::shared_ptr<const Bytes> Encoded(Atom target) {
    CX11Display& display = CX11Display::Get();
    std::shared_ptr<const Bytes>& cached = target == display.ImagePng ? m_png : m_bmp;
    if (cached) return cached;
    if (m_pBitmap == nullptr) return nullptr;
    if (m_pixels.empty() && !CPixelFetch::Fetch(*m_pBitmap, &m_pixels)) return nullptr;
    auto bytes = std::make_shared<Bytes>(
        target == display.ImagePng ? EncodePng(m_pixels.data(), m_pBitmap->width, m_pBitmap->height)
                                   : EncodeBmp(m_pixels.data(), m_pBitmap->width, m_pBitmap->height));
    if (bytes->empty()) return nullptr;
    cached = bytes;
    // Both encodings made: the raw pixels are no longer needed.
    if (m_png && m_bmp) std::vector<std::uint32_t>().swap(m_pixels);
    return cached;
  }

  std::size_t ChunkSize() const {
    Display* dpy = CX11Display::Get().Dpy();
    long words = XExtendedMaxRequestSize(dpy);
    if (words == 0) words = XMaxRequestSize(dpy);
    const std::size_t bytes = static_cast<std::size_t>(words) * 4;
    return std::min(kMaxChunk, bytes > 4096 ? bytes - 1024 : bytes / 2);
  }

  bool Convert(Window requestor, Atom target, Atom property) {
    CX11Display& display = CX11Display::Get();
    Display* dpy = display.Dpy();
    if (target == display.Targets) {
      const Atom targets[] = {display.Targets, display.Multiple, display.Timestamp,
                              display.ImagePng, display.ImageBmp};
      XChangeProperty(dpy, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets), 5);
      return true;
    }
    if (target == display.Timestamp) {
      const long time = static_cast<long>(m_ownTime);
      XChangeProperty(dpy, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      return true;
    }
    if (target != display.ImagePng && target != display.ImageBmp) return false;
    std::shared_ptr<const Bytes> data = Encoded(target);
    if (!data) return false;
    if (data->size() <= ChunkSize()) {
      XChangeProperty(dpy, requestor, property, target, 8, PropModeReplace, data->data(),
                      static_cast<int>(data->size()));
      return true;
    }
    // Too large for one request: the requestor takes it in pieces, deleting each one.
    XSelectInput(dpy, requestor, PropertyChangeMask | StructureNotifyMask);
    const long size = static_cast<long>(data->size());
    XChangeProperty(dpy, requestor, property, display.Incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    m_transfers.push_back(CTransfer{requestor, property, target, data, 0,
                                    NowMs() + kTransferStepTimeoutMs});
    return true;
  }

  void Serve(const XSelectionRequestEvent& request) {
    CX11Display& display = CX11Display::Get();
    Display* dpy = display.Dpy();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = None;
    reply.time = request.time;
    // Obsolete requestors name no property: the target's name is used.
    const Atom property = request.property != None ? request.property : request.target;
    CErrorTrap trap(dpy);  // the requestor may be gone already
    const bool current = request.selection == display.Clipboard && m_bOwn &&
                         (request.time == CurrentTime || request.time >= m_ownTime);
    if (current && request.target == display.Multiple) {
      if (request.property != None && ConvertMultiple(request.requestor, request.property)) {
        reply.property = request.property;
      }
    } else if (current && Convert(request.requestor, request.target, property)) {
      reply.property = property;
    }
    XSendEvent(dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
  }

  // Each pair of the requestor's list is converted; a refused one gets None as its property.
  bool ConvertMultiple(Window requestor, Atom listProperty) {
    CX11Display& display = CX11Display::Get();
    Display* dpy = display.Dpy();
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(dpy, requestor, listProperty, 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &after, &raw) != Success ||
        raw == nullptr || format != 32) {
      if (raw != nullptr) XFree(raw);
      return false;
    }
    std::vector<Atom> pairs(reinterpret_cast<Atom*>(raw), reinterpret_cast<Atom*>(raw) + count);
    XFree(raw);
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (pairs[i] == display.Multiple || pairs[i + 1] == None ||
          !Convert(requestor, pairs[i], pairs[i + 1])) {
        pairs[i + 1] = None;
      }
    }
    XChangeProperty(dpy, requestor, listProperty, display.AtomPair, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()),
                    static_cast<int>(pairs.size()));
    return true;
  }

  bool IsRequestor(Window window) const {
    return std::any_of(m_transfers.begin(), m_transfers.end(),
                       [window](const CTransfer& t) { return t.requestor == window; });
  }

  bool Continue(Window requestor, Atom property) {
    for (std::size_t i = 0; i < m_transfers.size(); ++i) {
      CTransfer& t = m_transfers[i];
      if (t.requestor != requestor || t.property != property) continue;
      Display* dpy = CX11Display::Get().Dpy();
      const std::size_t n = std::min(ChunkSize(), t.data->size() - t.offset);
      CErrorTrap trap(dpy);
      // The last piece is the empty one.
      XChangeProperty(dpy, requestor, property, t.type, 8, PropModeReplace,
                      t.data->data() + t.offset, static_cast<int>(n));
      t.offset += n;
      t.deadline = NowMs() + kTransferStepTimeoutMs;
      if (n == 0 || trap.Failed()) Finish(i);
      return true;
    }
    return IsRequestor(requestor);
  }

  void Finish(std::size_t index) {
    const Window requestor = m_transfers[index].requestor;
    m_transfers.erase(m_transfers.begin() + static_cast<std::ptrdiff_t>(index));
    if (!IsRequestor(requestor)) {
      CErrorTrap trap(CX11Display::Get().Dpy());
      XSelectInput(CX11Display::Get().Dpy(), requestor, NoEventMask);
    }
  }

  void Abandon(Window requestor, const char* why) {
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

  bool m_bOpen = false;
  bool m_bOwn = false;
  Time m_ownTime = CurrentTime;
  CX11Bitmap* m_pBitmap = nullptr;
  std::vector<std::uint32_t> m_pixels;
  std::shared_ptr<const Bytes> m_png;
  std::shared_ptr<const Bytes> m_bmp;
  std::vector<CTransfer> m_transfers;
  bool m_bHandedOver = false;
};

CX11Clipboard& Clipboard() {
  static CX11Clipboard s_clipboard;
  return s_clipboard;
}

}  // namespace

IClipboard& X11Clipboard() { return Clipboard(); }
bool ClipboardHandleEvent(const XEvent& event) { return Clipboard().HandleEvent(event); }
int ClipboardNextTimeoutMs() { return Clipboard().NextTimeoutMs(); }
void ClipboardCheckTimeouts() { Clipboard().CheckTimeouts(); }
void ClipboardHandOver() { Clipboard().HandOver(); }

}  // namespace qv::x11
