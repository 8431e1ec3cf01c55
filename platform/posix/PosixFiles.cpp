#include "platform/posix/PosixFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace qv::posix {

namespace {

// The size test keeps the root: "/" stays "/", while "/a//" becomes "/a" and an empty path stays
// empty.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An absolute path without a "." or ".." part: one that names the folder it seems to name, so
// that "$HOME/../../etc" cannot lead a save out of the home folder.
bool IsPlainAbsolute(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t from = 0;
  while (from < path.size()) {
    const std::size_t to = std::min(path.find('/', from), path.size());
    const std::string part = path.substr(from, to - from);
    if (part == "." || part == "..") return false;
    from = to + 1;
  }
  return true;
}

// XDG_PICTURES_DIR of a user-dirs.dirs text, read as the desktop's own tools read it: a line
// XDG_PICTURES_DIR="$HOME/..." or XDG_PICTURES_DIR="/...", a backslash taking the next character
// as it is, the last such line winning; any other form of line is no setting. Empty if none.
std::string FromUserDirs(const std::string& text, const std::string& home) {
  std::istringstream lines(text);
  std::string line;
  std::string found;
  while (std::getline(lines, line)) {
    std::size_t i = line.find_first_not_of(" \t");
    const std::string key = "XDG_PICTURES_DIR";
    if (i == std::string::npos || line.compare(i, key.size(), key) != 0) continue;
    i = line.find_first_not_of(" \t", i + key.size());
    if (i == std::string::npos || line[i] != '=') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line[i] != '"') continue;
    std::string value;
    bool closed = false;
    for (++i; i < line.size(); ++i) {
      if (line[i] == '"') {
        closed = true;
        break;
      }
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    if (!closed) continue;
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      found = home + value.substr(5);
    } else if (!value.empty() && value.front() == '/') {
      found = value;
    }
  }
  return found;
}

}  // namespace

FileFailure FailureOf(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FileFailure::NoSpace;
    case EACCES:
    case EPERM:
    case EROFS: return FileFailure::NoPermission;
    case ENOENT:
    case ENOTDIR: return FileFailure::NoFolder;
    default: return FileFailure::Other;
  }
}

namespace {

class CPosixFiles final : public IFiles {
 public:
  std::string PicturesFolder() override {
    return ChoosePicturesFolder(
        [](const char* name) { return std::getenv(name); },
        [](const std::string& path) {
          struct stat st{};
          return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        },
        [](const std::string& path) {
          // A file that cannot be opened yields an empty string, which FromUserDirs treats as
          // having no entry.
          std::ifstream in(path);
          std::ostringstream text;
          text << in.rdbuf();
          return text.str();
        });
  }

  char PathSeparator() override { return '/'; }

  int WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes,
                   FileFailure* why) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) return 0;
      *why = FailureOf(errno);
      return -1;
    }
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;  // a write that takes nothing: the disk is full
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // A file system that writes late (NFS, a quota) reports a full disk only here.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (done != bytes.size() || error != 0) {
      ::unlink(path.c_str());
      *why = FailureOf(error);
      return -1;
    }
    return 1;
  }

  bool WritesBesideTheLoop() const override { return true; }

  BOOL DeleteFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  std::string LastDrawingPath() override { return posix::LastDrawingPath([](const char* name) { return std::getenv(name); }); }

  bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes, FileFailure* why) override {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
    // The state folder and ours in it are the user's alone, as the base directory rules ask.
    for (std::size_t at = folder.find('/', 1); ; at = folder.find('/', at + 1)) {
      const std::string part = folder.substr(0, at);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = FailureOf(errno);
        return false;
      }
      if (at == std::string::npos) break;
    }
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      *why = FailureOf(errno);
      return false;
    }
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // On the disk before the name points at it: a crash leaves the old drawing or the new one.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
      ::unlink(temporary.c_str());
      *why = FailureOf(error);
      return false;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);  // the rename itself; a file system that cannot is no failure of the file
      ::close(dir);
    }
    return true;
  }

  LocalTime Now() override {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
  }
};

}  // namespace

std::string ChoosePicturesFolder(const std::function<const char*(const char*)>& getEnv,
                                 const std::function<bool(const std::string&)>& isFolder,
                                 const std::function<std::string(const std::string&)>& readFile) {
  auto env = [&](const char* name) {
    const char* v = getEnv(name);
    return v != nullptr ? std::string(v) : std::string{};
  };
  // Every place below hangs on the home folder: without a plain one, none is trusted.
  const std::string home = WithoutTrailingSlash(env("HOME"));
  if (!IsPlainAbsolute(home)) return {};
  auto usable = [&](const std::string& path) { return IsPlainAbsolute(path) && isFolder(path); };
  const std::string fromEnv = WithoutTrailingSlash(env("XDG_PICTURES_DIR"));
  if (usable(fromEnv)) return fromEnv;
  // A relative XDG_CONFIG_HOME is no setting, as the base directory rules have it.
  std::string config = WithoutTrailingSlash(env("XDG_CONFIG_HOME"));
  if (!IsPlainAbsolute(config)) config = home + "/.config";
  const std::string fromFile = WithoutTrailingSlash(FromUserDirs(readFile(config + "/user-dirs.dirs"), home));
  if (usable(fromFile)) return fromFile;
  if (isFolder(home + "/Pictures")) return home + "/Pictures";
  if (isFolder(home)) return home;
  return {};
}

std::string UsualSettingsPath(const std::function<const char*(const char*)>& getEnv) {
  const char* config = getEnv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return WithoutTrailingSlash(config) + "/quorvane/quorvane.conf";
  const char* home = getEnv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return WithoutTrailingSlash(home) + "/.config/quorvane/quorvane.conf";
}

std::string LastDrawingPath(const std::function<const char*(const char*)>& getEnv) {
  const char* state = getEnv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return WithoutTrailingSlash(state) + "/quorvane/last.svg";
  const char* home = getEnv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return WithoutTrailingSlash(home) + "/.local/state/quorvane/last.svg";
}

namespace {

// A regular file's first `limit` bytes, or with `whole` all of it when it holds no more.
SettingsFileText ReadRegularFile(const std::string& path, std::size_t limit, bool whole) {
  SettingsFileText file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    file.result = errno == ENOENT ? SettingsFileText::Result::kMissing : SettingsFileText::Result::kRefused;
    file.problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return file;
  }
  struct stat st{};
  file.result = SettingsFileText::Result::kRefused;
  if (::fstat(fd, &st) != 0) {
    file.problem = std::string("cannot be looked at (") + std::strerror(errno) + ")";
  } else if (S_ISDIR(st.st_mode)) {
    file.problem = "is a folder, not a file";
  } else if (!S_ISREG(st.st_mode)) {
    file.problem = "is not a regular file (a pipe or a device)";
  } else if (whole && static_cast<std::size_t>(st.st_size) > limit) {
    file.problem = "is larger than " + std::to_string(limit >> 20) + " MiB";
  } else {
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    file.text.resize(size < limit ? size : limit);
    std::size_t done = 0;
    while (done < file.text.size()) {
      const ssize_t n = ::read(fd, &file.text[done], file.text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    file.text.resize(done);
    file.cut = size > limit;
    file.result = SettingsFileText::Result::kRead;
  }
  ::close(fd);
  return file;
}

}  // namespace

SettingsFileText ReadSettingsFile(const std::string& path, std::size_t limit) {
  return ReadRegularFile(path, limit, /*whole=*/false);
}

SettingsFileText ReadWholeFile(const std::string& path, std::size_t limit) {
  return ReadRegularFile(path, limit, /*whole=*/true);
}

IFiles& PosixFiles() {
  static CPosixFiles s_files;
  return s_files;
}

}  // namespace qv::posix
