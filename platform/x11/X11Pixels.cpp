// Reading a bitmap's pixels back from the server, which only a program that pastes the
// clipboard (or a save) needs: through MIT-SHM where the server offers it, else XGetImage.
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/x11/X11Bitmap.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11Libraries.h"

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
    // GetShm builds its image with the screen's visual, so a bitmap of another depth, such as a
    // 1-bit one, goes through XGetImage.
    if (display.HasShm() && bitmap.depth == display.Depth()) {
      image = GetShm(display, bitmap, &shm, &attached);
    }
    // Also the way on when GetShm fails, since it has then undone its own work.
    if (image == nullptr) {
      image = XGetImage(display.Dpy(), bitmap.pixmap, 0, 0, static_cast<unsigned>(bitmap.width),
                        static_cast<unsigned>(bitmap.height), AllPlanes, ZPixmap);
    }
    // Nothing has been written to rgb yet, so a failed read leaves its contents as they were.
    if (image == nullptr) return false;
    Convert(display, *image, bitmap, rgb);
    // GetShm already marked the segment for removal, so it is freed once both sides let go: the
    // server here, with XSync waiting until it has handled the detach, and this process through
    // shmdt below. Convert must come first, as it reads the mapping.
    if (attached) {
      QV_LAZY(Library(LazyLib::kXext), XShmDetach)(display.Dpy(), &shm);
      XSync(display.Dpy(), False);
    }
    if (shm.shmaddr != nullptr) {
      shmdt(shm.shmaddr);
      // The address is unmapped now, so the image must not carry it into XDestroyImage.
      image->data = nullptr;
    }
    XDestroyImage(image);
    return true;
  }

 private:
  // On success the caller takes over the image, the mapping and the server's attachment. On
  // failure it returns null with shmaddr null and attached false, which keeps Fetch from detaching
  // anything when it goes on with an XGetImage image.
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
    // The size comes from the image's own row length, which includes padding: 50 rows of 400 bytes
    // need 20000 bytes.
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
    // XShmAttach reports True once its request is issued; a refusal by the server arrives later as
    // an X error, so the trap is asked before any pixels are requested.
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
    // With these masks and this byte order a pixel lies in memory as blue, green, red and a spare
    // byte, so whole rows can be copied. Other layouts are read pixel by pixel.
    const bool direct = image.bits_per_pixel == 32 && image.red_mask == 0xFF0000 &&
                        image.green_mask == 0xFF00 && image.blue_mask == 0xFF &&
                        image.byte_order == LSBFirst;
    for (int y = 0; y < h; ++y) {
      std::uint32_t* out = rgb->data() + static_cast<std::size_t>(y) * w;
      if (direct) {
        // Source rows are bytes_per_line apart, which may exceed w * 4, while the output rows are
        // packed.
        const char* row = image.data + static_cast<std::size_t>(y) * image.bytes_per_line;
        std::memcpy(out, row, static_cast<std::size_t>(w) * 4);
        // The spare byte may hold anything: 0xFF123456 becomes 0x00123456.
        for (int x = 0; x < w; ++x) out[x] &= 0x00FFFFFFu;
        continue;
      }
      for (int x = 0; x < w; ++x) {
        const unsigned long pixel = XGetPixel(&image, x, y);
        // In a 1-bit bitmap set bits become white and clear bits black; other pixel values are
        // translated by the display.
        out[x] = bitmap.depth == 1 ? (pixel != 0 ? 0x00FFFFFFu : 0u) : display.RgbOfPixel(pixel);
      }
    }
  }
};

}  // namespace

bool FetchBitmapPixels(const CX11Bitmap& bitmap, std::vector<std::uint32_t>* rgb) {
  return CPixelFetch::Fetch(bitmap, rgb);
}

}  // namespace qv::x11
