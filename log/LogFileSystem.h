// The file operations through which the event log reaches the disk. One
// implementation forwards to POSIX, another to Windows; tests wrap them to
// make loads and saves fail. Paths are used as given (the log's names carry
// no folder, so they name files in the current directory). Every operation
// returns at once, apart from Flush and Replace, which wait for the disk
// (milliseconds as a rule), and Replace's short retries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zentrel::eventlog {

// Why an operation failed, as far as the operator can act on it.
enum class FileError {
  kNone,          // it succeeded
  kNotFound,      // no file has that name
  kAccessDenied,  // no permission, a read-only file, folder or disk
  kInUse,         // another program holds the file
  kDiskFull,
  kIsFolder,  // a folder has the file's name
  kOther,
};

class LogFileSystem {
 public:
  virtual ~LogFileSystem() = default;

  // Reads the file's last `maxBytes` bytes, raw (all of it when it is
  // shorter). Memory and time depend on `maxBytes`, never on the file's size.
  // On failure `bytes` is empty.
  virtual FileError ReadTail(const std::string& path, std::size_t maxBytes, std::string& bytes) = 0;
  // Creates or truncates `path` and writes `bytes` to it, raw (no line-end
  // conversion). On failure the file may hold part of the bytes.
  virtual FileError WriteWhole(const std::string& path, std::string_view bytes) = 0;
  // Writes `bytes` over the existing file from `offset` on, growing it where
  // they reach past its end; the bytes before `offset` are never written.
  // Fails without writing when the file is missing, its size is not
  // `expectedSize`, or it does not end with `expectedEnd` (another program
  // changed it): the end is read back through the handle that then writes.
  // On failure the bytes from `offset` on may be partly written.
  virtual FileError WriteTail(const std::string& path, std::uint64_t expectedSize,
                              std::string_view expectedEnd, std::uint64_t offset, std::string_view bytes) = 0;
  // Waits until the bytes written to the file so far are on the disk: once
  // it succeeds, a power cut no longer loses them. Until then the disk may
  // hold any part of them, or none, even where a replace has already put
  // the file in the place of another.
  virtual FileError Flush(const std::string& path) = 0;
  // Puts the file `from` in the place of `to` in one step, whether `to`
  // exists or not, retrying briefly while another program holds `to`. On
  // success `to` has the contents of `from` and `from` is gone; on failure
  // both stay as they were, and nothing else is left in the folder. Written
  // through: once it succeeds, a power cut no longer undoes it (nor any
  // other change of names in the folder before it). The data of `from`
  // survives with it only if it was flushed first.
  virtual FileError Replace(const std::string& from, const std::string& to) = 0;
  // Deletes the file. False when it could not be deleted or was not there.
  virtual bool Remove(const std::string& path) = 0;
  // True when a file (not a folder) has this name.
  virtual bool Exists(const std::string& path) = 0;
};

// The operating system's file operations; lives for the whole process.
LogFileSystem& SystemLogFileSystem();

}  // namespace zentrel::eventlog
