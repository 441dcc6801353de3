// What zentrel-log prints: a Zentrel.log in clear, one entry a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "log/LogFormat.h"
#include "tools/LogLineReader.h"

namespace zentrel::tools {

// A message as it may be shown: control characters as \r, \n, \t or \xNN,
// never sent to a terminal or a page; bytes above 127 as they are (ANSI text).
std::string VisibleText(std::string_view message);

// A message as VisibleText shows it, with "  (xN)" after it when its line
// stands for N calls in a row.
std::string ShownMessage(std::string_view message, std::uint32_t repeatCount);

// "2012-03-09  8:07:39  abc", with "  (x2)" after a message logged twice in a
// row, the message as VisibleText shows it.
std::string FormatEntry(const eventlog::LogEntry& entry);

// Prints every log line of a file fed in pieces to `out`; a line that is
// not a log line is named by its number (from 1) on `err` and skipped.
class LogPrinter : public LogLineReader {
 public:
  LogPrinter(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  std::size_t printed() const { return read(); }

 private:
  void OnEntry(const eventlog::LogEntry& entry) override;
  void OnSkipped(std::size_t lineNumber) override;

  std::ostream& out_;
  std::ostream& err_;
};

// Prints every line of a log file's bytes; returns how many were skipped.
std::size_t PrintLog(std::string_view fileBytes, std::ostream& out, std::ostream& err);

}  // namespace zentrel::tools
