// The log's file operations, clock and comparison on Windows. Files are
// opened as raw bytes: there is no text mode, so CR LF reaches the disk as
// written.
#include "platform/win32/Windows.h"

#include <algorithm>
#include <climits>
#include <cstdint>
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

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The last error of a call on `path`. Windows answers "access denied" where a
// folder has the file's name; that case is told apart.
FileError LastError(const std::string& path) {
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return FileError::kNotFound;
    case ERROR_ACCESS_DENIED:
      return IsFolder(path) ? FileError::kIsFolder : FileError::kAccessDenied;
    case ERROR_WRITE_PROTECT:
      return FileError::kAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileError::kInUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FileError::kDiskFull;
    default:
      return FileError::kOther;
  }
}

bool IsReadOnly(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// True when another program holds the file open without sharing its
// deletion, which is what stops a rename over it.
bool HeldByAnotherProgram(const std::string& path) {
  FileHandle probe(::CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return !probe.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

bool IsTransient(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:  // a file open without FILE_SHARE_DELETE cannot be replaced
      return true;
    default:
      return false;
  }
}

bool Seek(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != FALSE;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min(bytes.size(), kMaxIoBytes));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

class Win32LogFileSystem final : public LogFileSystem {
 public:
  FileError ReadTail(const std::string& path, std::size_t maxBytes, std::string& bytes) override {
    bytes.clear();
    FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return LastError(path);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return LastError(path);
    const auto fileSize = static_cast<std::uint64_t>(size.QuadPart);
    if (fileSize > maxBytes && !Seek(file.get(), fileSize - maxBytes)) return LastError(path);
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, maxBytes)));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const DWORD piece = static_cast<DWORD>(std::min(bytes.size() - got, kMaxIoBytes));
      DWORD read = 0;
      if (!::ReadFile(file.get(), bytes.data() + got, piece, &read, nullptr)) {
        const FileError error = LastError(path);
        bytes.clear();
        return error;
      }
      if (read == 0) break;  // the file shrank meanwhile
      got += read;
    }
    bytes.resize(got);
    return FileError::kNone;
  }

  FileError WriteWhole(const std::string& path, std::string_view bytes) override {
    FileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || !WriteAll(file.get(), bytes) || !file.Close()) return LastError(path);
    return FileError::kNone;
  }

  // Opened for the moment of the write only, sharing reading and deleting:
  // support staff can copy the log, and a replace is never held up by it.
  // No other program can write to it meanwhile, so the end read back is the
  // end written over.
  FileError WriteTail(const std::string& path, std::uint64_t expectedSize, std::string_view expectedEnd,
                      std::uint64_t offset, std::string_view bytes) override {
    FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return LastError(path);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return LastError(path);
    if (static_cast<std::uint64_t>(size.QuadPart) != expectedSize || expectedEnd.size() > expectedSize)
      return FileError::kOther;
    std::string end(expectedEnd.size(), '\0');
    DWORD read = 0;
    if (!Seek(file.get(), expectedSize - expectedEnd.size()) ||
        !::ReadFile(file.get(), end.data(), static_cast<DWORD>(end.size()), &read, nullptr))
      return LastError(path);
    if (read != end.size() || end != expectedEnd) return FileError::kOther;
    if (!Seek(file.get(), offset) || !WriteAll(file.get(), bytes) || !file.Close()) return LastError(path);
    return FileError::kNone;
  }

  FileError Flush(const std::string& path) override {
    FileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || !::FlushFileBuffers(file.get()) || !file.Close()) return LastError(path);
    return FileError::kNone;
  }

  // MoveFileExA renames over the log in one step and leaves nothing behind
  // when it fails. ReplaceFileA is not used: Wine's moves the old log to an
  // empty "rfXXXX.tmp" it creates first, and leaves that file behind whenever
  // the move fails (for instance while another program holds the log).
  //
  // A read-only log is left as it is, as Windows' rename and ReplaceFileA
  // leave it; Wine's rename would replace it. MOVEFILE_WRITE_THROUGH returns
  // only once the rename is on the disk.
  FileError Replace(const std::string& from, const std::string& to) override {
    if (IsReadOnly(to)) return FileError::kAccessDenied;
    for (int attempt = 1;; ++attempt) {
      if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return FileError::kNone;
      const DWORD error = ::GetLastError();
      if (attempt == kReplaceAttempts || !IsTransient(error)) {
        // A log held open answers "access denied" too.
        if (error == ERROR_ACCESS_DENIED && HeldByAnotherProgram(to)) return FileError::kInUse;
        ::SetLastError(error);
        return LastError(to);
      }
      ::Sleep(kReplaceRetryDelayMs);
    }
  }

  bool Remove(const std::string& path) override { return ::DeleteFileA(path.c_str()) != FALSE; }

  bool Exists(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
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
