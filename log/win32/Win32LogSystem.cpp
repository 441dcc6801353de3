// The log's file operations, clock and comparison on Windows. Files are
// opened as raw bytes: there is no text mode, so CR LF reaches the disk as
// written.
#include "platform/win32/Windows.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "log/LogClock.h"
#include "log/LogFileSystem.h"
#include "log/TextCompare.h"

namespace zentrel::eventlog {
namespace {

// Another program (an editor, a virus scanner, a backup) may hold the log
// open for a moment; a replace is tried a few times before it counts as
// failed. The whole wait stays short because the caller holds the log.
constexpr int kReplaceAttempts = 4;
constexpr DWORD kReplaceRetryDelayMs = 10;

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now and reports whether the close succeeded.
  bool Close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != FALSE; }

 private:
  HANDLE handle_;
};

// The largest piece handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxIoBytes = 1u << 30;

bool IsTransient(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:                 // a file open without FILE_SHARE_DELETE cannot be replaced
    case ERROR_UNABLE_TO_REMOVE_REPLACED:     // both files still under their own names
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:    // likewise
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:  // the old file is gone: the next try moves the new one in
      return true;
    default:
      return false;
  }
}

// ReplaceFileA works in the folder of the file it replaces, and Wine finds no
// folder in a bare name like "Zentrel.log" (ERROR_DIRECTORY): give it the full
// path. The path as given is kept when it cannot be resolved.
std::string FullPath(const std::string& path) {
  const DWORD size = ::GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::string full(size, '\0');
  const DWORD length = ::GetFullPathNameA(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

class Win32LogFileSystem final : public LogFileSystem {
 public:
  ReadOutcome ReadWhole(const std::string& path, std::string& bytes) override {
    bytes.clear();
    FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadOutcome::kNotFound
                                                                            : ReadOutcome::kFailed;
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
      bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char chunk[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
        bytes.clear();
        return ReadOutcome::kFailed;
      }
      if (got == 0) return ReadOutcome::kOk;
      bytes.append(chunk, got);
    }
  }

  bool WriteWhole(const std::string& path, std::string_view bytes) override {
    FileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    while (!bytes.empty()) {
      const DWORD piece = static_cast<DWORD>(std::min(bytes.size(), kMaxIoBytes));
      DWORD written = 0;
      if (!::WriteFile(file.get(), bytes.data(), piece, &written, nullptr) || written == 0) return false;
      bytes.remove_prefix(written);
    }
    return file.Close();
  }

  // ReplaceFileA keeps the log's attributes and security but needs an
  // existing target; the first save moves the new file into place instead.
  bool Replace(const std::string& from, const std::string& to) override {
    for (int attempt = 1;; ++attempt) {
      const BOOL replaced = Exists(to) ? ::ReplaceFileA(FullPath(to).c_str(), FullPath(from).c_str(), nullptr,
                                                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                                       : ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
      if (replaced) return true;
      if (attempt == kReplaceAttempts || !IsTransient(::GetLastError())) return false;
      ::Sleep(kReplaceRetryDelayMs);
    }
  }

  bool Remove(const std::string& path) override { return ::DeleteFileA(path.c_str()) != FALSE; }

  bool Exists(const std::string& path) override {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

}  // namespace

LogFileSystem& SystemLogFileSystem() {
  // Never destroyed: the log may still use it while the process exits.
  static LogFileSystem& fileSystem = *new Win32LogFileSystem;
  return fileSystem;
}

LocalTime SystemLocalTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() > INT_MAX || b.size() > INT_MAX) return false;
  return ::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                          b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

}  // namespace zentrel::eventlog
