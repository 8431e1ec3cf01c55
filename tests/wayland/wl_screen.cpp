// The screen as the outputs show it, in their own pixels, as a binary PPM on standard output:
// each output's screen copy (the compositor's own frame, turned as the output shows it) where the
// program lays the outputs out, black between them. grim scales a picture of an output whose
// scale is not a whole number (1.5), and of outputs of different scales, to one scale; this is
// what such an output's pixels are. With --portal: the first output through the desktop portal's
// Screenshot (GNOME Shell, which has no screen copy). With --kwin [--cursor]: the whole workspace
// in the outputs' own pixels through KWin's ScreenShot2 interface on the session bus (KWin has no
// screen copy either; the tests start it with its permission checks off), the pointer left out
// unless asked for.
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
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

// KWin's picture of its workspace: raw pixels in the QImage format the answer names, written
// to a pipe of ours after the answer.
int FromKWin(bool cursor) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) {
    std::fprintf(stderr, "wl_screen: no session bus\n");
    return 1;
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return 1;
  std::vector<unsigned char> data;
  std::thread reader([&] {
    unsigned char chunk[65536];
    ssize_t n;
    while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0) data.insert(data.end(), chunk, chunk + n);
  });
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  bool ok = sd_bus_message_new_method_call(bus, &call, "org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                           "org.kde.KWin.ScreenShot2", "CaptureWorkspace") >= 0 &&
            sd_bus_message_append(call, "a{sv}h", 2, "include-cursor", "b", cursor ? 1 : 0,
                                  "native-resolution", "b", 1, pipeFds[1]) >= 0 &&
            sd_bus_call(bus, call, 20'000'000, &error, &reply) >= 0;
  // The call holds a copy of the pipe's end, and KWin one of its own: the reader ends when KWin
  // has closed its copy.
  sd_bus_message_unref(call);
  close(pipeFds[1]);
  std::uint32_t width = 0, height = 0, stride = 0, format = 0;
  if (ok && sd_bus_message_enter_container(reply, 'a', "{sv}") > 0) {
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(reply, "s", &key);
      std::uint32_t* field = std::strcmp(key, "width") == 0    ? &width
                             : std::strcmp(key, "height") == 0 ? &height
                             : std::strcmp(key, "stride") == 0 ? &stride
                             : std::strcmp(key, "format") == 0 ? &format
                                                               : nullptr;
      if (field != nullptr && sd_bus_message_enter_container(reply, 'v', "u") > 0) {
        sd_bus_message_read(reply, "u", field);
        sd_bus_message_exit_container(reply);
      } else {
        sd_bus_message_skip(reply, "v");
      }
      sd_bus_message_exit_container(reply);
    }
  }
  if (!ok) std::fprintf(stderr, "wl_screen: KWin's ScreenShot2: %s\n", error.message ? error.message : "failed");
  reader.join();
  close(pipeFds[0]);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  if (!ok) return 1;
  // QImage's 32-bit formats of one pixel a word (RGB32, ARGB32 and its premultiplied form): on this
  // machine's byte order, blue first.
  if (format < 4 || format > 6 || stride < width * 4 || data.size() < static_cast<std::size_t>(stride) * height) {
    std::fprintf(stderr, "wl_screen: KWin's picture is %ux%u, stride %u, format %u, %zu bytes: not read\n", width,
                 height, stride, format, data.size());
    return 1;
  }
  std::vector<unsigned char> rgb;
  rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = &data[static_cast<std::size_t>(y) * stride];
    for (std::uint32_t x = 0; x < width; ++x) rgb.insert(rgb.end(), {row[x * 4 + 2], row[x * 4 + 1], row[x * 4]});
  }
  return Write(static_cast<int>(width), static_cast<int>(height), rgb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--kwin") {
    return FromKWin(argc > 2 && std::string(argv[2]) == "--cursor");
  }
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
