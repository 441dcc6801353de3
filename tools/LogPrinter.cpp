/*
 * Turns log entries into lines of plain text: the message is made visible byte by byte, then gets
 * its repeat count and its timestamp, while lines that are no entries are named on the error
 * stream.
 */
#include "tools/LogPrinter.h"

#include <cstdio>

namespace zentrel::tools {
namespace {

void AppendVisible(char c, std::string& text) {
  switch (c) {
    case '\r':
      text += "\\r";
      return;
    case '\n':
      text += "\\n";
      return;
    case '\t':
      text += "\\t";
      return;
    default:
      break;
  }
  // Where char is signed, bytes above 127 are negative; without the cast they would count as below
  // 0x20 and be escaped.
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte != 0x7F) {
    text.push_back(c);
    return;
  }
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  text += escaped;
}

}  // namespace

std::string VisibleText(std::string_view message) {
  std::string text;
  for (char c : message) AppendVisible(c, text);
  return text;
}

std::string ShownMessage(std::string_view message, std::uint32_t repeatCount) {
  std::string text = VisibleText(message);
  if (repeatCount > 1) text += "  (x" + std::to_string(repeatCount) + ")";
  return text;
}

std::string FormatEntry(const eventlog::LogEntry& entry) {
  return entry.timestamp + "  " + ShownMessage(entry.message, entry.repeatCount);
}

void LogPrinter::OnEntry(const eventlog::LogEntry& entry) {
  out_ << FormatEntry(entry) << '\n';
}

void LogPrinter::OnSkipped(std::size_t lineNumber) {
  err_ << "line " << lineNumber << ": not a Zentrel log line, skipped\n";
}

std::size_t PrintLog(std::string_view fileBytes, std::ostream& out, std::ostream& err) {
  LogPrinter printer(out, err);
  printer.Feed(fileBytes);
  // Without this call a last line that has no line end would be neither printed nor counted.
  printer.Finish();
  return printer.skipped();
}

}  // namespace zentrel::tools
