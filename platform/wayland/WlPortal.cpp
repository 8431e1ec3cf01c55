// The desktop portal's Screenshot call over the session bus (sd-bus): the request is made
// without asking the user, the answer comes as a Response signal on the request's object, and
// the picture as a file the portal wrote.
#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/PosixFiles.h"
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

// The response starts at 2, so an answer whose code can't be read counts as refused:
// CaptureByPortal accepts only 0.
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

// The portal's file, read and removed: it was written for our request only, so it is ours (and a
// picture of the screen, which should not stay readable). Only a regular file of ours with one
// name, written since the request began (`since`, wall clock), is removed; a URI that names
// anything else is read and left alone.
bool ReadPortalFile(const std::string& path, std::time_t since, std::vector<std::uint8_t>* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    std::uint8_t chunk[65536];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  }
  close(fd);
  // Written since the request began, a whole second less for coarse clocks: a portal with one
  // fixed file name (wlr's /tmp/out.png) writes over the file of the request before.
  if (regular && st.st_uid == getuid() && st.st_nlink == 1 && st.st_mtime >= since - 1) {
    struct stat now {};
    // Still the same file at that name.
    if (lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      unlink(path.c_str());
    }
  }
  return regular;
}

std::unique_ptr<CImage> Load(const std::vector<std::uint8_t>& bytes, int width, int height) {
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

// Why no picture came, each with what to do. The compositor's own screen copy was tried first
// (or not asked for): the portal was the last way.
constexpr const char* kNoBus =
    "the compositor offers programs no screen capture (no wlr-screencopy) and there is no session "
    "bus to ask the desktop portal: start the program from within the desktop session";
constexpr const char* kNotRunning =
    "the compositor offers programs no screen capture (no wlr-screencopy) and the desktop portal "
    "is not running: install the package xdg-desktop-portal with the portal of the desktop "
    "(xdg-desktop-portal-gnome, xdg-desktop-portal-kde or xdg-desktop-portal-wlr)";
constexpr const char* kNoScreenshot =
    "the compositor offers programs no screen capture: no wlr-screencopy, and the desktop portal "
    "has no Screenshot for it (weston and mutter without GNOME Shell have neither): use a "
    "desktop that has one (GNOME Shell, KDE Plasma, sway or another wlroots compositor)";
constexpr const char* kWeston =
    "weston offers programs no screen capture: no wlr-screencopy, no ext-image-copy-capture, and "
    "no desktop portal can take a screenshot of it: use a desktop that has one (GNOME Shell, KDE "
    "Plasma, sway or another wlroots compositor)";
constexpr const char* kBareMutter =
    "mutter without GNOME Shell offers programs no screen capture: no wlr-screencopy, no "
    "ext-image-copy-capture, and no org.gnome.Shell.Screenshot for the desktop portal: run GNOME "
    "Shell (gnome-shell) instead";
constexpr const char* kCancelled =
    "the screenshot was cancelled in the desktop portal: start again and allow it";
constexpr const char* kGnomePermission =
    "GNOME Shell lets a program take a screenshot only with the permission: grant it once with "
    "flatpak permission-set screenshot screenshot \"\" yes";
constexpr const char* kGnomeNoAnswer =
    "GNOME Shell's screenshot dialog got no answer within a minute: start again and allow it, or "
    "grant the permission once with flatpak permission-set screenshot screenshot \"\" yes";
constexpr const char* kNoAnswer =
    "the compositor offers programs no screen capture (no wlr-screencopy) and the desktop portal "
    "did not answer within a minute (its access dialog got no answer, or it has none for this "
    "desktop)";
constexpr const char* kGnomeShell = "org.gnome.Shell";
constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kMutter = "org.gnome.Mutter.DisplayConfig";

bool Owned(sd_bus* bus, const char* name) {
  sd_bus_message* reply = nullptr;
  int owned = 0;
  if (Bus().pfnCallMethod(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", name) >= 0) {
    Bus().pfnMessageRead(reply, "b", &owned);
  }
  Bus().pfnMessageUnref(reply);
  return owned != 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder KDE's portal saves its screenshots in: the pictures folder of the XDG user folders
// (the variable, else user-dirs.dirs), else ~/Pictures. The portal takes it whether it exists or
// not, and falls back to no other.
std::string KdePicturesFolder() {
  return posix::ChoosePicturesFolder(
      [](const char* name) { return std::getenv(name); }, [](const std::string&) { return true; },
      [](const std::string& path) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
      });
}

std::string WhyCallFailed(const sd_bus_error& error) {
  const char* name = error.name != nullptr ? error.name : "";
  if (std::strcmp(name, SD_BUS_ERROR_UNKNOWN_METHOD) == 0 ||
      std::strcmp(name, SD_BUS_ERROR_UNKNOWN_INTERFACE) == 0 ||
      std::strcmp(name, SD_BUS_ERROR_UNKNOWN_OBJECT) == 0) {
    return kNoScreenshot;
  }
  if (std::strcmp(name, SD_BUS_ERROR_SERVICE_UNKNOWN) == 0 ||
      std::strcmp(name, SD_BUS_ERROR_NAME_HAS_NO_OWNER) == 0 ||
      std::strncmp(name, "org.freedesktop.DBus.Error.Spawn", 32) == 0) {
    return kNotRunning;
  }
  return std::string("the desktop portal refused the screenshot (") + name +
         (error.message != nullptr ? std::string(": ") + error.message : std::string()) + ")";
}

std::string WhyRefused(sd_bus* bus, std::uint32_t response) {
  // KDE's portal answers "cancelled" when it has nowhere to save the picture.
  const std::string pictures = Owned(bus, kKWin) ? KdePicturesFolder() : std::string();
  if (!pictures.empty() && !IsFolder(pictures)) {
    return "KDE's desktop portal saves its screenshot in " + pictures +
           ", which does not exist: create that folder and start again";
  }
  if (response == 1) return kCancelled;
  if (Owned(bus, kGnomeShell)) return kGnomePermission;
  return kNoScreenshot;
}

}  // namespace

std::unique_ptr<CImage> CaptureByPortal(int width, int height, int timeoutMs, bool weston,
                                        std::string* why) {
  if (weston) {
    *why = kWeston;
    return nullptr;
  }
  sd_bus* bus = nullptr;
  // No bus library: as a session without a bus.
  if (!Bus().bOk || Bus().pfnOpenUser(&bus) < 0) {
    *why = kNoBus;
    return nullptr;
  }
  // Mutter without GNOME Shell has no screenshot service for the portal to call, and the portal
  // would wait for an access dialog that nothing shows.
  if (Owned(bus, kMutter) && !Owned(bus, kGnomeShell)) {
    *why = kBareMutter;
    Bus().pfnFlushCloseUnref(bus);
    return nullptr;
  }
  std::unique_ptr<CImage> image;
  sd_bus_slot* slot = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  CAnswer answer;
  *why = "the session bus refused the program's request to the desktop portal";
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
    const std::time_t since = std::time(nullptr);
    if (Bus().pfnCallMethod(bus, kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot",
                           "Screenshot", &error, &reply, "sa{sv}", "", 2, "handle_token", "s",
                           token.c_str(), "interactive", "b", 0) < 0) {
      *why = WhyCallFailed(error);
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
    if (!answer.came) {
      *why = Owned(bus, kGnomeShell) ? kGnomeNoAnswer : kNoAnswer;
      break;
    }
    if (answer.response != 0) {
      *why = WhyRefused(bus, answer.response);
      break;
    }
    const std::string path = PathOfFileUri(answer.uri);
    std::vector<std::uint8_t> bytes;
    if (!ReadPortalFile(path, since, &bytes)) {
      *why = "the desktop portal's picture \"" + answer.uri + "\" cannot be read";
      break;
    }
    image = Load(bytes, width, height);
    if (image == nullptr) *why = "the desktop portal's picture \"" + answer.uri + "\" is not a PNG file";
  } while (false);
  Bus().pfnErrorFree(&error);
  Bus().pfnMessageUnref(reply);
  Bus().pfnSlotUnref(slot);
  Bus().pfnFlushCloseUnref(bus);
  return image;
}

}  // namespace qv::wl
