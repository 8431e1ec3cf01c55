// The clipboard on the CLIPBOARD selection. The bitmap stays a pixmap in the server; its pixels
// are fetched and encoded (image/png, image/bmp) only when a program asks for them. The
// protocol itself is CSelectionServer's. At the end of the process the picture goes to a
// clipboard manager that takes it at once (SAVE_TARGETS), else to our keeper, a small process
// started while the program runs, which copies the pixmap within the server and serves it until
// another program takes the clipboard.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/model/ClipboardState.h"
#include "platform/x11/ImageCodec.h"
#include "platform/x11/LazyLibrary.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Bitmap.h"
#include "platform/x11/X11ClipboardEvents.h"
#include "platform/x11/X11Keeper.h"
#include "platform/x11/X11Ports.h"
#include "platform/x11/X11SelectionServer.h"

namespace qv::x11 {

namespace {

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
      QV_LAZY(Library(LazyLib::kXext), XShmDetach)(display.Dpy(), &shm);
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
    // Only called once HasShm found every call of the extension.
    CLazyLibrary& xext = Library(LazyLib::kXext);
    auto* attach = QV_LAZY(xext, XShmAttach);
    auto* getImage = QV_LAZY(xext, XShmGetImage);
    auto* detach = QV_LAZY(xext, XShmDetach);
    XImage* image = QV_LAZY(xext, XShmCreateImage)(dpy, display.ScreenVisual(),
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
      *attached = attach(dpy, shm) == True && !trap.Failed();
      ok = *attached && getImage(dpy, bitmap.pixmap, image, 0, 0, AllPlanes) == True &&
           !trap.Failed();
    }
    if (!ok) {
      if (*attached) detach(dpy, shm);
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

}  // namespace

bool FetchBitmapPixels(const CX11Bitmap& bitmap, std::vector<std::uint32_t>* rgb) {
  return CPixelFetch::Fetch(bitmap, rgb);
}

namespace {

// A clipboard manager that has not started taking the picture this long after SAVE_TARGETS
// does not answer (some never do): the keeper takes over. One that is taking it gets longer.
constexpr std::int64_t kManagerAnswerMs = 50;
constexpr std::int64_t kManagerBusyMs = 2000;
// Without a keeper to take over, the manager is the picture's only chance: it gets this long.
constexpr std::int64_t kManagerOnlyMs = 5000;
// The keeper starts this long after the picture reaches the clipboard: after the start's paint.
constexpr std::int64_t kKeeperEarlyMs = 150;
// How long the end waits for the keeper to take the clipboard from us.
constexpr std::int64_t kKeeperTakeOverMs = 1000;
// Like every wait on the server: the time stamp comes back at once normally.
constexpr std::int64_t kServerTimeTimeoutMs = 1000;

class CX11Clipboard final : public IClipboard {
 public:
  // The rules are the window model's; X knows no clipboard owner window but the one of the
  // selection, ours, and no other client can hold a selection open, as one can hold Windows'
  // clipboard: taking the selection always succeeds.
  BOOL OpenClipboard(WindowHandle owner) override {
    if (!CX11Display::Get().IsOpen()) return FALSE;
    return m_state.Open(owner);
  }

  BOOL EmptyClipboard() override {
    if (!m_state.Empty()) return FALSE;
    DropEncodings();
    return TakeSelection() ? TRUE : FALSE;
  }

  BOOL SetClipboardBitmap(BitmapHandle handle) override {
    if (BitmapOf(handle) == nullptr || !m_state.SetBitmap(handle)) return FALSE;
    DropEncodings();
    if (!Server().Owns()) TakeSelection();
    // The keeper is started a moment after the start, while the user looks: the end then
    // only tells it which pixmap to keep.
    if (!m_keeper.Started() && m_keeperDueAt < 0) m_keeperDueAt = NowMs() + kKeeperEarlyMs;
    return TRUE;
  }

  BOOL CloseClipboard() override { return m_state.Close(); }

  // Only a picture of our own: a picture another program offers is not read back.
  BOOL IsBitmapAvailable() override { return m_state.HasBitmap() ? TRUE : FALSE; }
  BitmapHandle GetClipboardBitmap() override { return m_state.GetBitmap(); }

  bool HandleEvent(const XEvent& event) {
    CX11Display& display = CX11Display::Get();
    if (event.type == SelectionNotify) {
      if (event.xselection.requestor != display.HelperWindow()) return false;
      if (event.xselection.selection == display.ClipboardManager && m_handOver == HandOver::Asked) {
        m_handOver = event.xselection.property != None ? HandOver::Taken : HandOver::Refused;
      }
      return true;
    }
    if (event.type == PropertyNotify && event.xproperty.window == display.HelperWindow()) {
      if (m_bTakePending && IsServerTimeEvent(event, display.HelperWindow(), display.QvTime)) {
        FinishTake(event.xproperty.time);
      }
      return true;
    }
    const bool owned = Server().Owns();
    if (!Server().HandleEvent(event)) return false;
    // A take of ours still on its way is newer than what the other program replaced.
    if (owned && !Server().Owns() && !m_bTakePending) {
      // Another program's data replaces ours on the clipboard, and our bitmap goes with ours.
      m_state.TakenByOtherProgram();
      DropEncodings();
    }
    return true;
  }

  int NextTimeoutMs() {
    int timeout = Server().NextTimeoutMs();
    if (m_keeperDueAt >= 0) {
      const int due = static_cast<int>(std::max<std::int64_t>(0, m_keeperDueAt - NowMs()));
      if (timeout < 0 || due < timeout) timeout = due;
    }
    return timeout;
  }

  void CheckTimeouts() {
    Server().CheckTimeouts();
    Server().ServeSome();
    if (m_keeperDueAt >= 0 && NowMs() >= m_keeperDueAt) {
      m_keeperDueAt = -1;
      StartWaitingKeeper();
    }
  }

  // The selection is ours once the time stamp it was asked with has come back: waited for
  // here when the loop has nothing else to do.
  void FinishPendingTake() {
    if (!m_bTakePending) return;
    CX11Display& display = CX11Display::Get();
    FinishTake(AwaitServerTime(display.Dpy(), display.HelperWindow(), display.QvTime,
                               kServerTimeTimeoutMs));
  }

  void HandOverAtEnd() {
    FinishPendingTake();
    CX11Display& display = CX11Display::Get();
    Display* dpy = display.Dpy();
    if (dpy == nullptr || !Server().Owns() || Picture() == nullptr) return;
    // Requests that still wait from before the end are dropped: after a flood of them the end
    // would otherwise wait for every one.
    Server().DropQueued();
    const std::int64_t start = NowMs();
    const Window manager = XGetSelectionOwner(dpy, display.ClipboardManager);
    if (manager != None) {
      m_handOver = HandOver::Asked;
      // Whether the manager is taking the picture shows in its requests.
      Server().WatchClient(manager);
      XConvertSelection(dpy, display.ClipboardManager, display.SaveTargets, None,
                        display.HelperWindow(), display.ServerTime());
      XFlush(dpy);
    }
    // A keeper not started yet gets going while the manager thinks.
    const bool keeper = KeeperAvailable();
    if (keeper) StartWaitingKeeper();
    while (manager != None) {
      if (m_handOver == HandOver::Taken && !Server().HasTransfers()) return;
      if (m_handOver == HandOver::Refused) break;
      const bool busy = Server().ServedWatchedClient();
      const std::int64_t bound = !keeper ? kManagerOnlyMs : busy ? kManagerBusyMs : kManagerAnswerMs;
      const std::int64_t left = bound - (NowMs() - start);
      if (left <= 0) break;
      Pump(static_cast<int>(std::min<std::int64_t>(5, left)));
    }
    if (!keeper || !Server().Owns()) return;  // taken by another program meanwhile
    // The waiting keeper copies the pixmap within the server. Only when it is not there (it
    // could not start, or went) are the pixels read, written to a file and handed to another.
    if (m_keeper.Send(Picture()->pixmap, Picture()->width, Picture()->height)) {
      // Until the keeper owns the clipboard we serve it ourselves: no paste finds it empty.
      // The pixmap it copies from lives as long as we do.
      const std::int64_t deadline = NowMs() + kKeeperTakeOverMs;
      while (Server().Owns() && NowMs() < deadline && !m_keeper.Ended()) Pump(1);
      if (!Server().Owns()) return;
    }
    // No waiting keeper, or one that did not take over in time (a machine so loaded that it
    // never ran): the picture goes to another keeper in a file, which needs nothing of ours.
    // Should the first one wake after all, the clipboard is taken only once.
    std::optional<CKeeperPicture> picture = PictureForKeeper();
    const pid_t pid = picture ? StartKeeper(*picture, display.HelperWindow()) : 0;
    picture.reset();
    if (pid <= 0) return;
    const std::int64_t deadline = NowMs() + kKeeperTakeOverMs;
    while (Server().Owns() && NowMs() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // it could not start
      Pump(5);
    }
    // Whatever remains queued is the keeper's now.
  }

 private:
  enum class HandOver { NotAsked, Asked, Taken, Refused };

  CSelectionServer& Server() {
    if (!m_pServer) {
      CX11Display& display = CX11Display::Get();
      CSelectionAtoms atoms;
      atoms.selection = display.Clipboard;
      atoms.targets = display.Targets;
      atoms.multiple = display.Multiple;
      atoms.timestamp = display.Timestamp;
      atoms.incr = display.Incr;
      atoms.atomPair = display.AtomPair;
      atoms.png = display.ImagePng;
      atoms.bmp = display.ImageBmp;
      atoms.ownTime = display.QvTime;
      m_pServer = std::make_unique<CSelectionServer>(
          display.Dpy(), display.HelperWindow(), atoms,
          [this](Atom target) { return Encoded(target); });
    }
    return *m_pServer;
  }

  // One turn of the end's own loop: what the server sent, then a batch of requests.
  void Pump(int timeoutMs) {
    Display* dpy = CX11Display::Get().Dpy();
    XFlush(dpy);
    if (XPending(dpy) == 0 && !Server().HasQueued()) {
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, std::max(0, timeoutMs));
    }
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      HandleEvent(event);
    }
    CheckTimeouts();
  }

  // Taking the selection needs a time stamp of the server's, a round trip: the question goes
  // out now and the take is made when the answer comes, so that a start shows its picture
  // without waiting for it. Until then the bitmap is ours all the same.
  bool TakeSelection() {
    if (m_bTakePending) return true;
    CX11Display& display = CX11Display::Get();
    AskServerTime(display.Dpy(), display.HelperWindow(), display.QvTime);
    m_bTakePending = true;
    return true;
  }

  void FinishTake(Time time) {
    m_bTakePending = false;
    CX11Display::Get().NoteEventTime(time);
    Server().Take(time);
  }

  // The bitmap on the clipboard, ours while the selection is.
  CX11Bitmap* Picture() const { return BitmapOf(m_state.Bitmap()); }

  void DropEncodings() {
    m_png.reset();
    m_bmp.reset();
    std::vector<std::uint32_t>().swap(m_pixels);
  }

  std::shared_ptr<const Bytes> Encoded(Atom target) {
    CX11Display& display = CX11Display::Get();
    std::shared_ptr<const Bytes>& cached = target == display.ImagePng ? m_png : m_bmp;
    if (cached) return cached;
    if (Picture() == nullptr) return nullptr;
    if (m_pixels.empty() && !CPixelFetch::Fetch(*Picture(), &m_pixels)) return nullptr;
    auto bytes = std::make_shared<Bytes>(
        target == display.ImagePng ? EncodePng(m_pixels.data(), Picture()->width, Picture()->height)
                                   : EncodeBmp(m_pixels.data(), Picture()->width, Picture()->height));
    if (bytes->empty()) return nullptr;
    cached = bytes;
    // Both encodings made: the raw pixels are no longer needed.
    if (m_png && m_bmp) std::vector<std::uint32_t>().swap(m_pixels);
    return cached;
  }

  void StartWaitingKeeper() {
    if (m_keeper.Started() || Picture() == nullptr || !KeeperAvailable()) return;
    m_keeper.Start(CX11Display::Get().HelperWindow(), Picture()->width, Picture()->height);
  }

  std::optional<CKeeperPicture> PictureForKeeper() {
    if (Picture() == nullptr) return std::nullopt;
    if (m_pixels.empty() && !CPixelFetch::Fetch(*Picture(), &m_pixels)) return std::nullopt;
    return WriteKeeperPicture(m_pixels.data(), Picture()->width, Picture()->height);
  }

  model::CClipboardState m_state{[](BitmapHandle bitmap) { FreeBitmap(BitmapOf(bitmap)); }};
  bool m_bTakePending = false;
  std::unique_ptr<CSelectionServer> m_pServer;
  std::vector<std::uint32_t> m_pixels;
  std::shared_ptr<const Bytes> m_png;
  std::shared_ptr<const Bytes> m_bmp;
  HandOver m_handOver = HandOver::NotAsked;
  CWaitingKeeper m_keeper;
  std::int64_t m_keeperDueAt = -1;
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
void ClipboardHandOver() { Clipboard().HandOverAtEnd(); }
void ClipboardFinishPendingTake() { Clipboard().FinishPendingTake(); }

}  // namespace qv::x11
