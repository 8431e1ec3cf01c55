// Files on Windows: the Pictures folder, files made with CREATE_NEW, the local time.
#include "app/SettingsFile.h"
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Ports.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace qv::win32 {
namespace {

// Finds a folder for pictures and writes files that must not exist yet, through the ANSI file
// calls. Folder candidates pass IsFolder before they are handed out, and nothing is remembered
// between calls. A write that fails part way deletes what it made, so a caller is not left with
// half a file as a result.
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

  std::string LastDrawingPath() override { return win32::LastDrawingPath(); }

  bool ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes, FileFailure* why) override {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos && slash > 0) {
      const std::string folder = path.substr(0, slash);
      if (!::CreateDirectoryA(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        *why = FailureOf(::GetLastError());
        return false;
      }
    }
    const std::string temporary = path + ".new-" + std::to_string(::GetCurrentProcessId());
    const HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      *why = FailureOf(::GetLastError());
      return false;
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
    // On the disk before the name points at it: a crash leaves the old drawing or the new one.
    if (error == ERROR_SUCCESS && !::FlushFileBuffers(file)) error = ::GetLastError();
    if (!::CloseHandle(file) && error == ERROR_SUCCESS) error = ::GetLastError();
    if (error == ERROR_SUCCESS &&
        !::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = ::GetLastError();
    }
    if (error != ERROR_SUCCESS) {
      ::DeleteFileA(temporary.c_str());
      *why = FailureOf(error);
      return false;
    }
    return true;
  }

  LocalTime Now() override {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  }
};

}  // namespace

namespace {

// "cannot be opened (the system's own words, error N)".
std::string Refusal(const char* what, ::DWORD error) {
  char text[256] = {};
  ::DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                               text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.' || text[n - 1] == ' ')) --n;
  const std::string words(text, n);
  return std::string(what) + " (" + (words.empty() ? "" : words + ", ") + "Windows error " + std::to_string(error) + ")";
}

}  // namespace

std::string UsualSettingsPath() {
  const char* appData = std::getenv("APPDATA");
  if (appData == nullptr || *appData == '\0') return {};
  std::string path = appData;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path + "quorvane\\quorvane.ini";
}

std::string LastDrawingPath() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || *local == '\0') return {};
  std::string path = local;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path + "quorvane\\last.svg";
}

namespace {

SettingsFileText ReadRegularFile(const std::string& path, std::size_t limit, bool whole) {
  SettingsFileText file;
  file.result = SettingsFileText::Result::kRefused;
  const ::DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const ::DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      file.result = SettingsFileText::Result::kMissing;
      file.problem = "cannot be opened (no such file)";
    } else {
      file.problem = Refusal("cannot be opened", error);
    }
    return file;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    file.problem = "is a folder, not a file";
    return file;
  }
  const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    file.problem = Refusal("cannot be opened", ::GetLastError());
    return file;
  }
  ::LARGE_INTEGER size{};
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    file.problem = "is not a regular file (a pipe or a device)";
  } else if (!::GetFileSizeEx(handle, &size)) {
    file.problem = Refusal("cannot be looked at", ::GetLastError());
  } else if (whole && static_cast<unsigned long long>(size.QuadPart) > limit) {
    file.problem = "is larger than " + std::to_string(limit >> 20) + " MiB";
  } else {
    const auto bytes = static_cast<unsigned long long>(size.QuadPart);
    file.text.resize(bytes < limit ? static_cast<std::size_t>(bytes) : limit);
    std::size_t done = 0;
    while (done < file.text.size()) {
      ::DWORD n = 0;
      if (!::ReadFile(handle, &file.text[done], static_cast<::DWORD>(file.text.size() - done), &n, nullptr) || n == 0) break;
      done += n;
    }
    file.text.resize(done);
    file.cut = bytes > limit;
    file.result = SettingsFileText::Result::kRead;
  }
  ::CloseHandle(handle);
  return file;
}

}  // namespace

SettingsFileText ReadSettingsFile(const std::string& path, std::size_t limit) {
  return ReadRegularFile(path, limit, /*whole=*/false);
}

SettingsFileText ReadWholeFile(const std::string& path, std::size_t limit) {
  return ReadRegularFile(path, limit, /*whole=*/true);
}

IFiles& Win32Files() {
  static CWin32Files s_files;
  return s_files;
}

}  // namespace qv::win32
