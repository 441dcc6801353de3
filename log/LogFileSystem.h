// The file operations through which the event log reaches the disk. One
// implementation forwards to POSIX, another to Windows; tests wrap them to
// make loads and saves fail. Paths are used as given (the log's names carry
// no folder, so they name files in the current directory).
#pragma once

#include <string>
#include <string_view>

namespace zentrel::eventlog {

enum class ReadOutcome {
  kOk,        // `bytes` holds the whole file
  kNotFound,  // no file has that name
  kFailed,    // the file exists but could not be read; `bytes` is empty
};

class LogFileSystem {
 public:
  virtual ~LogFileSystem() = default;

  // Reads the whole file, raw.
  virtual ReadOutcome ReadWhole(const std::string& path, std::string& bytes) = 0;
  // Creates or truncates `path` and writes `bytes` to it, raw (no line-end
  // conversion). False on any failure, after which the file may hold part of
  // the bytes.
  virtual bool WriteWhole(const std::string& path, std::string_view bytes) = 0;
  // Puts the file `from` in the place of `to`, whether `to` exists or not,
  // retrying briefly while another program holds `to`. True when `to` now has
  // the contents of `from` and `from` is gone. On failure both usually stay as
  // they were; on Windows the old `to` may already have been taken away.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
  // Deletes the file. False when it could not be deleted or was not there.
  virtual bool Remove(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
};

// The operating system's file operations; lives for the whole process.
LogFileSystem& SystemLogFileSystem();

}  // namespace zentrel::eventlog
