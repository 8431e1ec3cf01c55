// The screen as the outputs show it, in their own pixels, as a binary PPM on standard output:
// each output's screen copy (the compositor's own frame, turned as the output shows it) where the
// program lays the outputs out, black between them. grim scales a picture of an output whose
// scale is not a whole number (1.5), and of outputs of different scales, to one scale; this is
// what such an output's pixels are. With --portal: the first output through the desktop portal's
// Screenshot (GNOME Shell, which has no screen copy).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/wayland/WlCapture.h"
#include "platform/wayland/WlSurface.h"

namespace {

int Write(int width, int height, const std::vector<unsigned char>& rgb) {
  const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::fwrite(header.data(), 1, header.size(), stdout);
  std::fwrite(rgb.data(), 1, rgb.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  qv::wl::CWlConnection& connection = qv::wl::CWlConnection::Get();
  if (argc > 1 && std::string(argv[1]) == "--portal") {
    const qv::wl::COutputInfo* output = connection.PrimaryOutput();
    std::string why;
    std::unique_ptr<qv::wl::CImage> picture =
        output != nullptr ? qv::wl::CaptureByPortal(output->Width(), output->Height(), 20000, false, &why)
                          : nullptr;
    if (picture == nullptr) {
      std::fprintf(stderr, "wl_screen: no picture through the portal: %s\n", why.c_str());
      return 1;
    }
    std::vector<unsigned char> rgb;
    for (int y = 0; y < picture->Height(); ++y) {
      for (int x = 0; x < picture->Width(); ++x) {
        const std::uint32_t p = picture->Pixel(x, y);
        rgb.insert(rgb.end(), {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                               static_cast<unsigned char>(p)});
      }
    }
    return Write(picture->Width(), picture->Height(), rgb);
  }
  if (!connection.IsOpen() || connection.Screencopy() == nullptr) {
    std::fprintf(stderr, "wl_screen: no Wayland desktop with a screen copy\n");
    return 1;
  }
  qv::Rect all{};
  for (const qv::wl::COutputInfo* output : connection.Outputs()) {
    all = qv::wl::UnionRect(all, connection.PixelRect(*output));
  }
  const int width = all.right - all.left;
  const int height = all.bottom - all.top;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3, 0);
  for (const qv::wl::COutputInfo* output : connection.Outputs()) {
    std::unique_ptr<qv::wl::CImage> part = qv::wl::CaptureByScreencopy(connection, *output);
    if (part == nullptr) {
      std::fprintf(stderr, "wl_screen: the screen copy of an output failed\n");
      return 1;
    }
    const qv::Rect r = connection.PixelRect(*output);
    for (int y = 0; y < part->Height(); ++y) {
      for (int x = 0; x < part->Width(); ++x) {
        const std::uint32_t p = part->Pixel(x, y);
        unsigned char* to = &rgb[(static_cast<std::size_t>(y + r.top - all.top) * width + x + r.left - all.left) * 3];
        to[0] = static_cast<unsigned char>(p >> 16);
        to[1] = static_cast<unsigned char>(p >> 8);
        to[2] = static_cast<unsigned char>(p);
      }
    }
  }
  return Write(width, height, rgb);
}
