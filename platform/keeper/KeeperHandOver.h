// The keeper: a small process of ours that holds the picture on the clipboard after the program
// ends, until another program takes the clipboard. The program hands it the pixels in an
// anonymous memory file; the keeper is the program `quorvane-keeper` next to the program's own
// file, in a session of its own, with no terminal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qv::keeper {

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

// A keeper started while the program runs, waiting for one word: which pixmap of the program
// holds the picture. It copies the pixmap within the server, takes the clipboard from `owner`
// and keeps it; so the end has nothing to read, convert or write. Closing the descriptor without
// a word lets it go.
class CWaitingKeeper {
 public:
  CWaitingKeeper() = default;
  CWaitingKeeper(const CWaitingKeeper&) = delete;
  CWaitingKeeper& operator=(const CWaitingKeeper&) = delete;
  ~CWaitingKeeper();
  // `width` and `height`: the picture's size as it is now, for which the keeper makes its
  // pixmap ready (its memory touched) while it waits.
  bool Start(unsigned long owner, int width, int height);
  bool Started() const { return m_pid > 0; }
  // True once its process has ended (and was reaped).
  bool Ended();
  // Says which pixmap to keep, once; false when the keeper is not there to hear it.
  bool Send(unsigned long pixmap, int width, int height);
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = 0;
  int m_fd = -1;
};

// The keeper's side: the picture from the file, checked against its own header.
bool ReadKeeperPicture(int fd, int* width, int* height, std::vector<std::uint32_t>* rgb);

// The largest side a picture may have.
constexpr int kKeeperMaxSide = 32768;

}  // namespace qv::keeper
