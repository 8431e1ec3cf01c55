// The keeper: a small process of ours that holds the picture on the clipboard after the program
// ends, until another program takes the clipboard. The program hands it the pixels in an
// anonymous memory file; the keeper is the program `quorvane-keeper` next to the program's own
// file, in a session of its own, with no terminal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv::x11 {

// An open anonymous file holding the picture: a header and 0x00RRGGBB pixels, rows top down.
class CKeeperPicture {
 public:
  explicit CKeeperPicture(int fd) : m_fd(fd) {}
  CKeeperPicture(CKeeperPicture&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  CKeeperPicture& operator=(CKeeperPicture&&) = delete;
  CKeeperPicture(const CKeeperPicture&) = delete;
  ~CKeeperPicture();
  int Fd() const { return m_fd; }

 private:
  int m_fd;
};

std::optional<CKeeperPicture> WriteKeeperPicture(const std::uint32_t* rgb, int width, int height);

// Whether the keeper's program is there to be started.
bool KeeperAvailable();

// Starts the keeper with the picture; its process id, or 0 when it cannot be started. The
// keeper takes the clipboard only from `owner`, our window that holds it now: once another
// program has taken it meanwhile (a clipboard manager, slow to answer), there is nothing to keep.
pid_t StartKeeper(const CKeeperPicture& picture, unsigned long owner);

// The keeper's side: the picture from the file, checked against its own header.
bool ReadKeeperPicture(int fd, int* width, int* height, std::vector<std::uint32_t>* rgb);

// The largest side a picture may have.
constexpr int kKeeperMaxSide = 32768;

}  // namespace qv::x11
