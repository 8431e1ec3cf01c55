#include "platform/posix/NoPicture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace qv::posix {

namespace {

// libsystemd's sd-bus, opened only here: the X11 program loads none of it at a normal start.
struct SdBus {
  using Open = int (*)(void**);
  using NewCall = int (*)(void*, void**, const char*, const char*, const char*, const char*);
  using Append = int (*)(void*, const char*, ...);
  using Call = int (*)(void*, void*, std::uint64_t, void*, void**);
  using Unref = void* (*)(void*);
  Open open = nullptr;
  NewCall newCall = nullptr;
  Append append = nullptr;
  Call call = nullptr;
  Unref messageUnref = nullptr;
  Unref busUnref = nullptr;

  bool Load() {
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    open = reinterpret_cast<Open>(dlsym(library, "sd_bus_open_user"));
    newCall = reinterpret_cast<NewCall>(dlsym(library, "sd_bus_message_new_method_call"));
    append = reinterpret_cast<Append>(dlsym(library, "sd_bus_message_append"));
    call = reinterpret_cast<Call>(dlsym(library, "sd_bus_call"));
    messageUnref = reinterpret_cast<Unref>(dlsym(library, "sd_bus_message_unref"));
    busUnref = reinterpret_cast<Unref>(dlsym(library, "sd_bus_flush_close_unref"));
    return open != nullptr && newCall != nullptr && append != nullptr && call != nullptr &&
           messageUnref != nullptr && busUnref != nullptr;
  }
};

// A notification server that does not answer in this time is not there for a person either.
constexpr std::uint64_t kNotifyTimeoutUs = 3'000'000;

void Notify(const std::string& why) {
  SdBus sd;
  if (!sd.Load()) return;
  void* bus = nullptr;
  if (sd.open(&bus) < 0) return;
  void* message = nullptr;
  if (sd.newCall(bus, &message, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 "org.freedesktop.Notifications", "Notify") >= 0 &&
      sd.append(message, "susssasa{sv}i", "quorvane", 0u, "dialog-error",
                "quorvane: no picture of the desktop", why.c_str(), 0, 0, -1) >= 0) {
    void* reply = nullptr;
    sd.call(bus, message, kNotifyTimeoutUs, nullptr, &reply);
    if (reply != nullptr) sd.messageUnref(reply);
  }
  if (message != nullptr) sd.messageUnref(message);
  sd.busUnref(bus);
}

}  // namespace

void SayNoPicture(const std::string& why) {
  std::fprintf(stderr, "quorvane: no picture of the desktop: %s\n", why.c_str());
  std::fflush(stderr);
  if (isatty(STDERR_FILENO) == 0) Notify(why);
}

}  // namespace qv::posix
