// The log's file operations, clock and comparison on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "log/LogClock.h"
#include "log/LogFileSystem.h"
#include "log/TextCompare.h"
#include "platform/AsciiCase.h"
#include "platform/Sync.h"

namespace zentrel::eventlog {
namespace {

// Owns one descriptor. Copying is deleted because two owners would close the same number twice,
// and the second close could hit a file opened since. Close() leaves -1 behind, so the destructor
// does nothing afterwards.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded (a write may only
  // fail there).
  bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

FileError ErrorFrom(int error) {
  switch (error) {
    case 0:
      return FileError::kNone;
    // ENOTDIR means that a part of the path is not a folder, so no file can have that name.
    case ENOENT:
    case ENOTDIR:
      return FileError::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileError::kAccessDenied;
    case EBUSY:
    case ETXTBSY:
      return FileError::kInUse;
    case ENOSPC:
    case EDQUOT:
      return FileError::kDiskFull;
    case EISDIR:
      return FileError::kIsFolder;
    default:
      return FileError::kOther;
  }
}

// Call this straight after the failed call, as any later system call may change errno.
FileError LastError() {
  return ErrorFrom(errno);
}

// Writes all of `bytes` from `offset` on (from the file position when
// `offset` is negative).
FileError WriteAll(int fd, std::string_view bytes, off_t offset) {
  // One call may write only part: if 60 of 100 bytes go out, the view shrinks to the last 40 and a
  // non-negative offset moves on by 60. Empty input succeeds without a call.
  while (!bytes.empty()) {
    const ssize_t put = offset < 0 ? ::write(fd, bytes.data(), bytes.size())
                                   : ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return LastError();
    // Zero bytes written sets no errno, and trying again could loop forever.
    if (put == 0) return FileError::kOther;
    bytes.remove_prefix(static_cast<std::size_t>(put));
    if (offset >= 0) offset += put;
  }
  return FileError::kNone;
}

// The destructor drops the result of close, so a write that succeeded so far must end here for a
// late error to reach the caller.
FileError CloseAfterWriting(FileDescriptor& file) {
  return file.Close() ? FileError::kNone : LastError();
}

// Keeps no descriptor between calls: paths are resolved anew each time, so a name may lead to
// another file than it did before.
class PosixLogFileSystem final : public LogFileSystem {
 public:
  FileError ReadTail(const std::string& path, std::size_t maxBytes, std::string& bytes) override {
    bytes.clear();
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return LastError();
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return LastError();
    // Opening a folder read-only succeeds on POSIX, so it has to be recognised here.
    if (S_ISDIR(info.st_mode)) return FileError::kIsFolder;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // For a 1000-byte file and maxBytes 300, reading starts at 700; a file that fits is read from
    // its start.
    if (size > maxBytes && ::lseek(file.get(), static_cast<off_t>(size - maxBytes), SEEK_SET) < 0)
      return LastError();
    // The minimum is taken in 64 bits, so the narrowed result never exceeds maxBytes. Bytes added
    // to the file after fstat are not read.
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, maxBytes)));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t read = ::read(file.get(), bytes.data() + got, bytes.size() - got);
      if (read < 0 && errno == EINTR) continue;
      if (read < 0) {
        // The error is taken before the clean-up, which must not get the chance to change errno.
        const FileError error = LastError();
        bytes.clear();
        return error;
      }
      if (read == 0) break;  // the file shrank meanwhile
      got += static_cast<std::size_t>(read);
    }
    // Cuts off the zero bytes that resize put where nothing was read.
    bytes.resize(got);
    return FileError::kNone;
  }

  FileError WriteWhole(const std::string& path, std::string_view bytes) override {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid()) return LastError();
    const FileError error = WriteAll(file.get(), bytes, -1);
    return error != FileError::kNone ? error : CloseAfterWriting(file);
  }

  FileError WriteTail(const std::string& path, std::uint64_t expectedSize, std::uint64_t offset,
                      std::string_view bytes) override {
    // Without O_CREAT a missing file is an error, and without O_TRUNC the bytes before the offset
    // survive.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!file.valid()) return LastError();
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return LastError();
    // The size comes from the open descriptor, so it belongs to the very file written below, even
    // if the path is renamed meanwhile.
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != expectedSize)
      return FileError::kOther;
    const FileError error = WriteAll(file.get(), bytes, static_cast<off_t>(offset));
    return error != FileError::kNone ? error : CloseAfterWriting(file);
  }

  FileError Replace(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 ? FileError::kNone : LastError();
  }

  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  bool Exists(const std::string& path) override {
    struct stat info {};
    // stat follows symbolic links, so a link whose target is gone counts as absent, as does a path
    // that cannot be examined.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
  }
};

}  // namespace

LogFileSystem& SystemLogFileSystem() {
  // Never destroyed: the log may still use it while the process exits.
  static LogFileSystem& fileSystem = *new PosixLogFileSystem;
  return fileSystem;
}

LocalTime SystemLocalTime() {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::SystemNow());
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: 112 and 2 become 2012 and 3.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return platform::EqualIgnoringAsciiCase(a, b);
}

}  // namespace zentrel::eventlog
