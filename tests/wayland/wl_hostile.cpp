// Misbehaving clipboard neighbours for the Wayland fault scenarios. They reach the seat's
// selection through the data-control protocol, as a clipboard manager does, so they need no
// keyboard focus while the overlay holds it.
//   wl_hostile stall N   asks the selection's owner N times for image/bmp (more than a pipe
//                        holds, whatever the picture), every time on the same pipe, which it
//                        never reads; prints ASKED N once the compositor has all the requests,
//                        and holds the pipe open until the end of its input
//   wl_hostile take N    takes the selection N times a second (text/plain, answered at once);
//                        prints TAKING, and at the end of its input TOOK <count>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wayland/WlConnection.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

zwlr_data_control_manager_v1* g_manager = nullptr;
zwlr_data_control_offer_v1* g_selection = nullptr;
std::vector<std::string> g_types;  // of the offer being announced, then of the selection's
std::vector<std::string> g_announcing;

void Global(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    g_manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}
void GlobalRemove(void*, wl_registry*, std::uint32_t) {}

void OfferType(void*, zwlr_data_control_offer_v1*, const char* type) { g_announcing.push_back(type); }

void DataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static const zwlr_data_control_offer_v1_listener kOffer = {.offer = OfferType};
  g_announcing.clear();
  zwlr_data_control_offer_v1_add_listener(offer, &kOffer, nullptr);
}
void Selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  if (g_selection != nullptr && g_selection != offer) zwlr_data_control_offer_v1_destroy(g_selection);
  g_selection = offer;
  g_types = offer != nullptr ? g_announcing : std::vector<std::string>{};
}
void Finished(void*, zwlr_data_control_device_v1*) {}

void Send(void*, zwlr_data_control_source_v1*, const char*, int fd) {
  const char text[] = "taken";
  (void)!write(fd, text, sizeof text - 1);
  close(fd);
}
void Cancelled(void*, zwlr_data_control_source_v1* source) { zwlr_data_control_source_v1_destroy(source); }

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Serves the connection until standard input ends; `tick` runs every `everyMs` (0: never).
bool UntilEndOfInput(qv::wl::CWlConnection& connection, int everyMs, void (*tick)()) {
  std::int64_t next = NowMs();
  while (true) {
    std::vector<pollfd> fds{pollfd{STDIN_FILENO, POLLIN, 0}};
    const int wait = everyMs > 0 ? static_cast<int>(std::max<std::int64_t>(0, next - NowMs())) : -1;
    if (!connection.WaitFor(wait, fds)) return false;
    if (fds[0].revents != 0) {
      char buffer[256];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return true;
    }
    if (everyMs > 0 && NowMs() >= next) {
      tick();
      next += everyMs;
      if (next < NowMs()) next = NowMs();
    }
  }
}

zwlr_data_control_device_v1* g_device = nullptr;
long g_took = 0;

void TakeOnce() {
  static const zwlr_data_control_source_v1_listener kSource = {.send = Send, .cancelled = Cancelled};
  zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(g_manager);
  zwlr_data_control_source_v1_add_listener(source, &kSource, nullptr);
  zwlr_data_control_source_v1_offer(source, "text/plain");
  zwlr_data_control_device_v1_set_selection(g_device, source);
  ++g_took;
}

bool HasType(const char* type) {
  for (const std::string& t : g_types) {
    if (t == type) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "stall") != 0 && std::strcmp(argv[1], "take") != 0)) {
    std::fprintf(stderr, "usage: wl_hostile stall N | take N\n");
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  qv::wl::CWlConnection& connection = qv::wl::CWlConnection::Get();
  if (!connection.IsOpen()) {
    std::fprintf(stderr, "wl_hostile: no Wayland desktop\n");
    return 1;
  }
  static const wl_registry_listener kRegistry = {.global = Global, .global_remove = GlobalRemove};
  wl_registry_add_listener(wl_display_get_registry(connection.Display()), &kRegistry, nullptr);
  connection.Roundtrip();
  if (g_manager == nullptr || connection.Seat() == nullptr) {
    std::fprintf(stderr, "wl_hostile: the compositor has no data control\n");
    return 1;
  }
  static const zwlr_data_control_device_v1_listener kDevice = {
      .data_offer = DataOffer, .selection = Selection, .finished = Finished};
  g_device = zwlr_data_control_manager_v1_get_data_device(g_manager, connection.Seat());
  zwlr_data_control_device_v1_add_listener(g_device, &kDevice, nullptr);
  connection.Roundtrip();

  if (argv[1][0] == 't') {
    Say("TAKING");
    const int every = count > 0 ? static_cast<int>(std::max(1L, 1000 / count)) : 1000;
    const bool ok = UntilEndOfInput(connection, every, &TakeOnce);
    Say("TOOK " + std::to_string(g_took));
    return ok ? 0 : 1;
  }

  const std::int64_t deadline = NowMs() + 10000;
  while (!HasType("image/bmp")) {
    if (NowMs() > deadline || !connection.Roundtrip()) {
      std::fprintf(stderr, "wl_hostile: the selection offers no image/bmp\n");
      return 1;
    }
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 1;
  for (long i = 0; i < count; ++i) {
    zwlr_data_control_offer_v1_receive(g_selection, "image/bmp", pipeFds[1]);
    // In rounds, so that our own requests never overflow the connection's buffer, and paced:
    // the compositor disconnects a client that falls a socket's buffer behind on its events, which
    // the program under test, logging every event of its protocol, would on a busy machine. What
    // is looked at is what the requests cost the program, not a race for the CPU.
    if (i % 20 == 19 || i + 1 == count) {
      if (!connection.Roundtrip()) {
        std::fprintf(stderr, "wl_hostile: the connection broke after %ld requests (error %d)\n", i + 1,
                     wl_display_get_error(connection.Display()));
        return 1;
      }
      usleep(2000);
    }
  }
  Say("ASKED " + std::to_string(count));
  const bool ok = UntilEndOfInput(connection, 0, nullptr);
  close(pipeFds[0]);
  close(pipeFds[1]);
  return ok ? 0 : 1;
}
