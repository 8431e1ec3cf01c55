#include "platform/posix/PosixFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace qv::posix {

namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The value of XDG_PICTURES_DIR in a user-dirs.dirs text: "$HOME/x" or "/abs/x"; empty if none.
std::string FromUserDirs(const std::string& text, const std::string& home) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string key = "XDG_PICTURES_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.rfind("$HOME", 0) == 0) {
      if (home.empty()) return {};
      value = home + value.substr(5);
    }
    return value.empty() || value.front() != '/' ? std::string{} : value;
  }
  return {};
}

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
          std::ifstream in(path);
          std::ostringstream text;
          text << in.rdbuf();
          return text.str();
        });
  }

  char PathSeparator() override { return '/'; }

  int WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST ? 0 : -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (done != bytes.size() || !closed) {
      ::unlink(path.c_str());
      return -1;
    }
    return 1;
  }

  BOOL DeleteFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  LocalTime Now() override {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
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
  const std::string home = WithoutTrailingSlash(env("HOME"));
  const std::string fromEnv = WithoutTrailingSlash(env("XDG_PICTURES_DIR"));
  if (!fromEnv.empty() && isFolder(fromEnv)) return fromEnv;
  std::string config = env("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  if (!config.empty()) {
    const std::string fromFile = WithoutTrailingSlash(FromUserDirs(readFile(config + "/user-dirs.dirs"), home));
    if (!fromFile.empty() && isFolder(fromFile)) return fromFile;
  }
  if (!home.empty() && isFolder(home + "/Pictures")) return home + "/Pictures";
  if (!home.empty() && isFolder(home)) return home;
  return {};
}

std::string UsualSettingsPath(const std::function<const char*(const char*)>& getEnv) {
  const char* config = getEnv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return WithoutTrailingSlash(config) + "/quorvane/quorvane.conf";
  const char* home = getEnv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return WithoutTrailingSlash(home) + "/.config/quorvane/quorvane.conf";
}

SettingsFileText ReadSettingsFile(const std::string& path, std::size_t limit) {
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

IFiles& PosixFiles() {
  static CPosixFiles s_files;
  return s_files;
}

}  // namespace qv::posix
