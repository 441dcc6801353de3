// What zentrel-log prints: a Zentrel.log in clear, one entry a line.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "log/LogFormat.h"

namespace zentrel::tools {

// "2012-03-09  8:07:39  abc", with "  (x2)" after a message logged twice in a
// row. Control characters in the message show as \r, \n, \t or \xNN; bytes
// above 127 are printed as they are (ANSI text).
std::string FormatEntry(const eventlog::LogEntry& entry);

// Prints a log file fed in pieces of any size, holding at most one line in
// memory, so a file of any size can be read. Lines end at CR LF, a lone CR or
// a lone LF, as the log reads them. Every log line is printed to `out`; a
// line that is not a log line (a line longer than any log line among them)
// is named by its number (from 1) on `err` and skipped.
class LogPrinter {
 public:
  LogPrinter(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  void Feed(std::string_view bytes);
  // Ends the last line when the file does not end with a line end.
  void Finish();

  std::size_t printed() const { return printed_; }
  std::size_t skipped() const { return skipped_; }

 private:
  void EndLine();

  std::ostream& out_;
  std::ostream& err_;
  std::string line_;        // the line being read, up to one byte over the longest log line
  bool lineBegun_ = false;  // bytes of a line have come since the last line end
  bool afterCr_ = false;    // the last byte was a CR: an LF now completes its line end
  std::size_t lineNumber_ = 0;
  std::size_t printed_ = 0;
  std::size_t skipped_ = 0;
};

// Prints every line of a log file's bytes; returns how many were skipped.
std::size_t PrintLog(std::string_view fileBytes, std::ostream& out, std::ostream& err);

}  // namespace zentrel::tools
