// Files on Windows: the Pictures folder, files made with CREATE_NEW, the local time.
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Ports.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdlib>

namespace qv::win32 {
namespace {

bool IsFolder(const std::string& path) {
  const ::DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileFailure FailureOf(::DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return FileFailure::NoSpace;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return FileFailure::NoPermission;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return FileFailure::NoFolder;
    default: return FileFailure::Other;
  }
}

class CWin32Files final : public IFiles {
 public:
  // The user's Pictures folder, else the profile folder, else the current folder (empty).
  std::string PicturesFolder() override {
    char path[MAX_PATH] = {};
    if (SUCCEEDED(::SHGetFolderPathA(nullptr, CSIDL_MYPICTURES | CSIDL_FLAG_CREATE, nullptr,
                                     SHGFP_TYPE_CURRENT, path)) &&
        IsFolder(path)) {
      return path;
    }
    const char* profile = std::getenv("USERPROFILE");
    if (profile != nullptr && IsFolder(profile)) return profile;
    return {};
  }

  char PathSeparator() override { return '\\'; }

  int WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes,
                   FileFailure* why) override {
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const ::DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return 0;
      *why = FailureOf(error);
      return -1;
    }
    std::size_t done = 0;
    ::DWORD error = ERROR_SUCCESS;
    while (error == ERROR_SUCCESS && done < bytes.size()) {
      const ::DWORD chunk = static_cast<::DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      ::DWORD written = 0;
      if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
        error = ::GetLastError();
      } else if (written == 0) {
        error = ERROR_DISK_FULL;
      }
      done += written;
    }
    if (!::CloseHandle(file) && error == ERROR_SUCCESS) error = ::GetLastError();
    if (error != ERROR_SUCCESS) {
      ::DeleteFileA(path.c_str());
      *why = FailureOf(error);
      return -1;
    }
    return 1;
  }

  bool WritesBesideTheLoop() const override { return true; }

  BOOL DeleteFile(const std::string& path) override { return ::DeleteFileA(path.c_str()); }

  LocalTime Now() override {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  }
};

}  // namespace

IFiles& Win32Files() {
  static CWin32Files s_files;
  return s_files;
}

}  // namespace qv::win32
