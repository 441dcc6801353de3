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

std::string FormatEntry(const eventlog::LogEntry& entry) {
  std::string text = entry.timestamp + "  ";
  for (char c : entry.message) AppendVisible(c, text);
  if (entry.repeatCount > 1) text += "  (x" + std::to_string(entry.repeatCount) + ")";
  return text;
}

std::size_t PrintLog(std::string_view fileBytes, std::ostream& out, std::ostream& err) {
  std::size_t skipped = 0;
  std::size_t lineNumber = 0;
  for (std::string_view line : eventlog::SplitLines(fileBytes)) {
    ++lineNumber;
    if (const auto entry = eventlog::UnscrambleLine(line)) {
      out << FormatEntry(*entry) << '\n';
    } else {
      err << "line " << lineNumber << ": not a Zentrel log line, skipped\n";
      ++skipped;
    }
  }
  return skipped;
}

}  // namespace zentrel::tools
