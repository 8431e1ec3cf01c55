/*
 * Passes a clipboard picture to a separate keeper process, either as a finished file or as a later
 * message. In the first way WriteKeeperPicture fills an anonymous memory file, StartKeeper
 * launches the process with it, and ReadKeeperPicture checks and loads it on the other side. In
 * the second, CWaitingKeeper launches the process early with one end of a socket pair, and Send
 * names a pixmap over the other. Both go through Spawn, which places the descriptor at a fixed
 * number.
 */
#include "platform/keeper/KeeperHandOver.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace qv::keeper {

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'P', 'X'};
// The magic, then width at offset 4 and height at offset 8, both little-endian.
constexpr std::size_t kHeaderBytes = 12;
constexpr char kKeeperName[] = "quorvane-keeper";
// The descriptor the keeper finds the picture on.
constexpr int kKeeperFd = 3;

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // End of file before `size` bytes counts as failure, so a short file never passes as a full
    // one.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Le32(const std::uint8_t* p) {
  // The top byte is widened first: 0xFF shifted by 24 does not fit an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The keeper beside the program's own file, as the build and an install both put it.
std::string KeeperPath() {
  char self[PATH_MAX];
  // readlink writes no terminator, hence the byte kept free for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = '\0';
  std::string path(self);
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path = path.substr(0, slash + 1) + kKeeperName;
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

}  // namespace

bool KeeperAvailable() { return !KeeperPath().empty(); }

CKeeperPicture::~CKeeperPicture() {
  if (m_fd >= 0) close(m_fd);
}

std::optional<CKeeperPicture> WriteKeeperPicture(const std::uint32_t* rgb, int width, int height) {
  if (rgb == nullptr || width <= 0 || height <= 0 || width > kKeeperMaxSide ||
      height > kKeeperMaxSide) {
    return std::nullopt;
  }
  CKeeperPicture picture(memfd_create("quorvane-picture", MFD_CLOEXEC));
  if (picture.Fd() < 0) return std::nullopt;
  std::uint8_t header[kHeaderBytes];
  std::memcpy(header, kMagic, 4);
  PutLe32(header + 4, static_cast<std::uint32_t>(width));
  PutLe32(header + 8, static_cast<std::uint32_t>(height));
  // Multiplied as size_t, since the largest picture, 32768 x 32768 x 4, is 4 GiB and overflows an
  // int.
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  // The rewind matters because a duplicated descriptor shares its file offset: without it the
  // keeper would start reading at the end.
  if (!WriteAll(picture.Fd(), header, sizeof header) || !WriteAll(picture.Fd(), rgb, bytes) ||
      lseek(picture.Fd(), 0, SEEK_SET) != 0) {
    return std::nullopt;
  }
  return picture;
}

namespace {

// The keeper with `fd` as its descriptor 3 and the arguments after its name; its process id, or 0.
pid_t Spawn(int fd, const char* mode, unsigned long owner, int width = 0, int height = 0) {
  const std::string path = KeeperPath();
  if (path.empty()) {
    std::fprintf(stderr, "quorvane: no %s beside the program: the picture leaves the clipboard "
                         "with it\n", kKeeperName);
    return 0;
  }
  const char fdText[] = {static_cast<char>('0' + kKeeperFd), '\0'};
  char ownerText[32];
  std::snprintf(ownerText, sizeof ownerText, "0x%lx", owner);
  char widthText[16];
  char heightText[16];
  std::snprintf(widthText, sizeof widthText, "%d", width);
  std::snprintf(heightText, sizeof heightText, "%d", height);
  // Path and argument texts are complete before the fork, because formatting and allocating are
  // not allowed in the child.
  const pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    // Only calls that are safe between fork and exec from here on.
    setsid();  // no terminal: the end of the shell or its Ctrl+C are not the keeper's
    if (fd == kKeeperFd) {
      // dup2 onto the same number would leave close-on-exec set, so the flag is cleared by hand; a
      // real dup2 yields a copy without it.
      fcntl(kKeeperFd, F_SETFD, 0);
    } else if (dup2(fd, kKeeperFd) != kKeeperFd) {
      _exit(127);
    }
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      // Whoever reads the program's output must not wait for the keeper's end.
      for (int i = 0; i < 3; ++i) dup2(null, i);
      // A number of 0 to 2 means `null` is itself one of the standard streams and has to stay
      // open.
      if (null > kKeeperFd) close(null);
    }
    close_range(kKeeperFd + 1, ~0U, 0);
    // Without a mode the keeper gets "3 0x2400001"; with one, "--on-word 3 0x2400001 800 600". The
    // last slot stays null to end the list.
    const char* argv[] = {kKeeperName, fdText, ownerText, nullptr, nullptr, nullptr, nullptr};
    if (mode != nullptr) {
      argv[1] = mode;
      argv[2] = fdText;
      argv[3] = ownerText;
      argv[4] = widthText;
      argv[5] = heightText;
    }
    execv(path.c_str(), const_cast<char* const*>(argv));
    _exit(127);
  }
  return pid;
}

}  // namespace

pid_t StartKeeper(const CKeeperPicture& picture, unsigned long owner) {
  return Spawn(picture.Fd(), nullptr, owner);
}

CWaitingKeeper::~CWaitingKeeper() {
  if (m_fd >= 0) close(m_fd);
}

bool CWaitingKeeper::Start(unsigned long owner, int width, int height) {
  if (m_pid > 0) return true;
  int fds[2];
  // A socket, not a pipe: a word to a keeper that has gone fails with EPIPE, and no SIGPIPE.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  m_pid = Spawn(fds[0], "--on-word", owner, width, height);
  // With our copy of the keeper's end closed, its exit leaves no reader and Send fails instead of
  // filling a buffer.
  close(fds[0]);
  if (m_pid <= 0) {
    close(fds[1]);
    m_pid = 0;
    return false;
  }
  m_fd = fds[1];
  return true;
}

bool CWaitingKeeper::Ended() {
  if (m_pid <= 0) return true;
  int status = 0;
  if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
  // Once reaped, the id may be reused by the system, so it is forgotten here.
  m_pid = 0;
  return true;
}

bool CWaitingKeeper::Send(unsigned long pixmap, int width, int height) {
  if (m_fd < 0 || Ended()) return false;
  char word[96];
  const int n = std::snprintf(word, sizeof word, "pixmap 0x%lx %d %d\n", pixmap, width, height);
  // The socket's buffer takes this much at once.
  const bool sent = n > 0 && send(m_fd, word, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
  // Closed whether or not the word went out, so a second Send returns false.
  close(m_fd);
  m_fd = -1;
  return sent;
}

bool ReadKeeperPicture(int fd, int* width, int* height, std::vector<std::uint32_t>* rgb) {
  std::uint8_t header[kHeaderBytes];
  if (!ReadAll(fd, header, sizeof header) || std::memcmp(header, kMagic, 4) != 0) return false;
  const std::uint32_t w = Le32(header + 4);
  const std::uint32_t h = Le32(header + 8);
  if (w == 0 || h == 0 || w > kKeeperMaxSide || h > kKeeperMaxSide) return false;
  struct stat st {};
  const std::size_t count = static_cast<std::size_t>(w) * h;
  // The size must match exactly, 36 bytes for a 2 x 3 picture, and is checked before memory is
  // allocated on the header's word.
  if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != kHeaderBytes + count * 4) {
    return false;
  }
  rgb->resize(count);
  if (!ReadAll(fd, rgb->data(), count * 4)) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace qv::keeper
