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
#include "platform/x11/LazyLibrary.h"

namespace qv::wl {

namespace {

// The bus library serves the portal alone, the rare way in (a compositor without screencopy):
// it is opened on the portal's first use, not by the loader at every Wayland start.
struct CBusCalls {
  decltype(&sd_bus_call_method) pfnCallMethod = nullptr;
  decltype(&sd_bus_error_free) pfnErrorFree = nullptr;
  decltype(&sd_bus_flush_close_unref) pfnFlushCloseUnref = nullptr;
  decltype(&sd_bus_get_unique_name) pfnGetUniqueName = nullptr;
  decltype(&sd_bus_match_signal) pfnMatchSignal = nullptr;
  decltype(&sd_bus_message_enter_container) pfnMessageEnterContainer = nullptr;
  decltype(&sd_bus_message_exit_container) pfnMessageExitContainer = nullptr;
  decltype(&sd_bus_message_read) pfnMessageRead = nullptr;
  decltype(&sd_bus_message_skip) pfnMessageSkip = nullptr;
  decltype(&sd_bus_message_unref) pfnMessageUnref = nullptr;
  decltype(&sd_bus_open_user) pfnOpenUser = nullptr;
  decltype(&sd_bus_process) pfnProcess = nullptr;
  decltype(&sd_bus_slot_unref) pfnSlotUnref = nullptr;
  decltype(&sd_bus_wait) pfnWait = nullptr;
  bool bOk = false;
};

const CBusCalls& Bus() {
  static const CBusCalls s_calls = [] {
    static qv::x11::CLazyLibrary library("libsystemd.so.0");
    CBusCalls calls;
    calls.pfnCallMethod = QV_LAZY(library, sd_bus_call_method);
    calls.pfnErrorFree = QV_LAZY(library, sd_bus_error_free);
    calls.pfnFlushCloseUnref = QV_LAZY(library, sd_bus_flush_close_unref);
    calls.pfnGetUniqueName = QV_LAZY(library, sd_bus_get_unique_name);
    calls.pfnMatchSignal = QV_LAZY(library, sd_bus_match_signal);
    calls.pfnMessageEnterContainer = QV_LAZY(library, sd_bus_message_enter_container);
    calls.pfnMessageExitContainer = QV_LAZY(library, sd_bus_message_exit_container);
    calls.pfnMessageRead = QV_LAZY(library, sd_bus_message_read);
    calls.pfnMessageSkip = QV_LAZY(library, sd_bus_message_skip);
    calls.pfnMessageUnref = QV_LAZY(library, sd_bus_message_unref);
    calls.pfnOpenUser = QV_LAZY(library, sd_bus_open_user);
    calls.pfnProcess = QV_LAZY(library, sd_bus_process);
    calls.pfnSlotUnref = QV_LAZY(library, sd_bus_slot_unref);
    calls.pfnWait = QV_LAZY(library, sd_bus_wait);
    calls.bOk = calls.pfnCallMethod != nullptr && calls.pfnErrorFree != nullptr &&
                calls.pfnFlushCloseUnref != nullptr && calls.pfnGetUniqueName != nullptr &&
                calls.pfnMatchSignal != nullptr && calls.pfnMessageEnterContainer != nullptr &&
                calls.pfnMessageExitContainer != nullptr && calls.pfnMessageRead != nullptr &&
                calls.pfnMessageSkip != nullptr && calls.pfnMessageUnref != nullptr &&
                calls.pfnOpenUser != nullptr && calls.pfnProcess != nullptr &&
                calls.pfnSlotUnref != nullptr && calls.pfnWait != nullptr;
    return calls;
  }();
  return s_calls;
}


constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr int kMaxPictureSide = 32767;

struct CAnswer {
  bool came = false;
  std::uint32_t response = 2;
  std::string uri;
};

int OnResponse(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* answer = static_cast<CAnswer*>(data);
  answer->came = true;
  if (Bus().pfnMessageRead(message, "u", &answer->response) < 0) return 0;
  if (Bus().pfnMessageEnterContainer(message, 'a', "{sv}") < 0) return 0;
  while (Bus().pfnMessageEnterContainer(message, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (Bus().pfnMessageRead(message, "s", &key) < 0) break;
    if (std::string(key) == "uri") {
      const char* uri = nullptr;
      if (Bus().pfnMessageRead(message, "v", "s", &uri) >= 0 && uri != nullptr) answer->uri = uri;
    } else {
      Bus().pfnMessageSkip(message, "v");
    }
    Bus().pfnMessageExitContainer(message);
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
      row[x] = decoded.argb[static_cast<std::size_t>(y) * decoded.width + x] & 0x00FFFFFFu;
    }
  }
  if (decoded.width == width && decoded.height == height) return image;
  // A portal that answers in logical pixels: scaled to the output's own.
  auto scaled = CImage::Create(width, height);
  if (scaled == nullptr || !scaled->Detach()) return nullptr;
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(decoded.width) / width),
                              pixman_double_to_fixed(double(decoded.height) / height));
  pixman_image_set_transform(image->Pixman(), &transform);
  pixman_image_set_filter(image->Pixman(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_composite32(PIXMAN_OP_SRC, image->Pixman(), nullptr, scaled->Pixman(), 0, 0, 0, 0,
                           0, 0, width, height);
  return scaled;
}

}  // namespace

std::unique_ptr<CImage> CaptureByPortal(int width, int height, int timeoutMs) {
  if (!Bus().bOk) return nullptr;  // no bus library: as a session without the portal
  sd_bus* bus = nullptr;
  if (Bus().pfnOpenUser(&bus) < 0) return nullptr;
  std::unique_ptr<CImage> image;
  sd_bus_slot* slot = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  CAnswer answer;
  do {
    const char* unique = nullptr;
    if (Bus().pfnGetUniqueName(bus, &unique) < 0) break;
    // The request's object path is known before the call, so the answer cannot be missed.
    std::string sender = unique + 1;
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    const std::string token = "quorvane" + std::to_string(getpid());
    const std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    if (Bus().pfnMatchSignal(bus, &slot, nullptr, request.c_str(), "org.freedesktop.portal.Request",
                            "Response", OnResponse, &answer) < 0) {
      break;
    }
    if (Bus().pfnCallMethod(bus, kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot",
                           "Screenshot", &error, &reply, "sa{sv}", "", 2, "handle_token", "s",
                           token.c_str(), "interactive", "b", 0) < 0) {
      break;
    }
    const std::int64_t deadline = NowMs() + timeoutMs;
    while (!answer.came) {
      const int processed = Bus().pfnProcess(bus, nullptr);
      if (processed < 0) break;
      if (processed > 0) continue;
      const std::int64_t left = deadline - NowMs();
      if (left <= 0) break;
      if (Bus().pfnWait(bus, static_cast<std::uint64_t>(left) * 1000u) < 0) break;
    }
    if (!answer.came || answer.response != 0) break;
    image = Load(PathOfFileUri(answer.uri), width, height);
  } while (false);
  Bus().pfnErrorFree(&error);
  Bus().pfnMessageUnref(reply);
  Bus().pfnSlotUnref(slot);
  Bus().pfnFlushCloseUnref(bus);
  return image;
}

}  // namespace qv::wl
