// Reads a log file fed in pieces of any size, one line at a time, holding at
// most one line in memory, so a file of any size can be read. Lines end at
// CR LF, a lone CR or a lone LF, as the log reads them. Each line is handed
// on as a log entry, or, when it is not a log line (a line longer than any
// log line among them), by its number (from 1).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "log/LogFormat.h"

namespace zentrel::tools {

class LogLineReader {
 public:
  virtual ~LogLineReader() = default;

  void Feed(std::string_view bytes);
  // Ends the last line when the file does not end with a line end.
  void Finish();

  std::size_t read() const { return read_; }
  std::size_t skipped() const { return skipped_; }
  // The number (from 1) of the line last handed on: during OnEntry and
  // OnSkipped, the line's own.
  std::size_t lineNumber() const { return lineNumber_; }

 protected:
  virtual void OnEntry(const eventlog::LogEntry& entry) = 0;
  virtual void OnSkipped(std::size_t lineNumber) = 0;

 private:
  void EndLine();

  std::string line_;        // the line being read, up to one byte over the longest log line
  bool lineBegun_ = false;  // bytes of a line have come since the last line end
  bool afterCr_ = false;    // the last byte was a CR: an LF now completes its line end
  std::size_t lineNumber_ = 0;
  std::size_t read_ = 0;
  std::size_t skipped_ = 0;
};

}  // namespace zentrel::tools
