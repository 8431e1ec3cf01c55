// The desktop portal's Screenshot call over the session bus (sd-bus): the request is made
// without asking the user, the answer comes as a Response signal on the request's object, and
// the picture as a file the portal wrote.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/wayland/WlCapture.h"
#include "platform/x11/ImageCodec.h"

namespace qv::wl {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr int kMaxPictureSide = 32767;

// The response starts at 2, so an answer whose code can't be read counts as refused:
// CaptureByPortal accepts only 0.
struct CAnswer {
  bool came = false;
  std::uint32_t response = 2;
  std::string uri;
};

// Runs inside sd_bus_process in CaptureByPortal's loop. The answer is marked as come before
// anything is parsed, so a malformed signal ends the wait too, with no picture.
int OnResponse(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* answer = static_cast<CAnswer*>(data);
  answer->came = true;
  if (sd_bus_message_read(message, "u", &answer->response) < 0) return 0;
  if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
  // Entering returns 0 at the end of the array, which ends the loop.
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(message, "s", &key) < 0) break;
    if (std::string(key) == "uri") {
      const char* uri = nullptr;
      // The string belongs to the message, so it is copied into the answer while the message still
      // lives.
      if (sd_bus_message_read(message, "v", "s", &uri) >= 0 && uri != nullptr) answer->uri = uri;
    } else {
      // The value has to be passed over, since an entry can be left only once it is read to its
      // end.
      sd_bus_message_skip(message, "v");
    }
    sd_bus_message_exit_container(message);
  }
  return 0;
}

// A file URI's path, with its %XX escapes decoded; empty for any other URI.
std::string PathOfFileUri(const std::string& uri) {
  const std::string prefix = "file://";
  if (uri.compare(0, prefix.size(), prefix) != 0) return {};
  std::string path;
  for (std::size_t i = prefix.size(); i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size()) {
      path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

// The result has exactly the asked size, or is null when the file can't be opened, decoded or
// given an image. The empty path of a URI that isn't a file's ends at the open.
std::unique_ptr<CImage> Load(const std::string& path, int width, int height) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  x11::CDecodedImage decoded;
  if (!x11::DecodePng(bytes.data(), bytes.size(), kMaxPictureSide, &decoded)) return nullptr;
  auto image = CImage::Create(decoded.width, decoded.height);
  if (image == nullptr || !image->Detach()) return nullptr;
  for (int y = 0; y < decoded.height; ++y) {
    std::uint32_t* row = image->Row(y);
    for (int x = 0; x < decoded.width; ++x) {
      // Clears the alpha byte: 0xFF102030 becomes 0x00102030.
      row[x] = decoded.argb[static_cast<std::size_t>(y) * decoded.width + x] & 0x00FFFFFFu;
    }
  }
  if (decoded.width == width && decoded.height == height) return image;
  // A portal that answers in logical pixels: scaled to the output's own.
  auto scaled = CImage::Create(width, height);
  if (scaled == nullptr || !scaled->Detach()) return nullptr;
  pixman_transform_t transform;
  // Pixman's transform leads from the destination back to the source, so the ratio is decoded size
  // over wanted size: 1280 pixels for an output of 2560 give 0.5, and column 2000 reads from about
  // column 1000.
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(decoded.width) / width),
                              pixman_double_to_fixed(double(decoded.height) / height));
  pixman_image_set_transform(image->Pixman(), &transform);
  pixman_image_set_filter(image->Pixman(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_composite32(PIXMAN_OP_SRC, image->Pixman(), nullptr, scaled->Pixman(), 0, 0, 0, 0,
                           0, 0, width, height);
  return scaled;
}

}  // namespace

// Blocks the caller until the answer, an error or the timeout; each failure gives null.
std::unique_ptr<CImage> CaptureByPortal(int width, int height, int timeoutMs) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  std::unique_ptr<CImage> image;
  sd_bus_slot* slot = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  CAnswer answer;
  // Runs once: a break from any step leads to the one cleanup below.
  do {
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0) break;
    // The request's object path is known before the call, so the answer cannot be missed.
    std::string sender = unique + 1;
    // The portal builds the path from the caller's unique name without its colon and with
    // underscores for dots: ":1.42" becomes "1_42".
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    const std::string token = "quorvane" + std::to_string(getpid());
    const std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    if (sd_bus_match_signal(bus, &slot, nullptr, request.c_str(), "org.freedesktop.portal.Request",
                            "Response", OnResponse, &answer) < 0) {
      break;
    }
    // The handle_token must be the same token that ends the path matched above, or the signal
    // would come on another object.
    if (sd_bus_call_method(bus, kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot",
                           "Screenshot", &error, &reply, "sa{sv}", "", 2, "handle_token", "s",
                           token.c_str(), "interactive", "b", 0) < 0) {
      break;
    }
    // The time starts once the call has returned, so the call's own duration isn't counted.
    const std::int64_t deadline = NowMs() + timeoutMs;
    while (!answer.came) {
      const int processed = sd_bus_process(bus, nullptr);
      if (processed < 0) break;
      // More messages may already be queued, so they are processed before any wait.
      if (processed > 0) continue;
      const std::int64_t left = deadline - NowMs();
      if (left <= 0) break;
      // The wait takes microseconds: 1500 ms left become 1500000. It may end early for other
      // traffic, so the loop checks the answer and the deadline again.
      if (sd_bus_wait(bus, static_cast<std::uint64_t>(left) * 1000u) < 0) break;
    }
    if (!answer.came || answer.response != 0) break;
    image = Load(PathOfFileUri(answer.uri), width, height);
  } while (false);
  // These accept what is still null after an early break. The bus was opened for this call alone,
  // so closing it disturbs no other user.
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
  return image;
}

}  // namespace qv::wl
