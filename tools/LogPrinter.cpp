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

namespace {
// No log line is longer than its prefix and the longest message.
constexpr std::size_t kLongestLogLine = eventlog::kPrefixLength + eventlog::kMaxMessageLength;
}  // namespace

void LogPrinter::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\n' && afterCr_) {
      afterCr_ = false;
      continue;
    }
    afterCr_ = c == '\r';
    if (c == '\r' || c == '\n') {
      EndLine();
      continue;
    }
    lineBegun_ = true;
    if (line_.size() <= kLongestLogLine) line_.push_back(c);
  }
}

void LogPrinter::Finish() {
  if (lineBegun_) EndLine();
}

void LogPrinter::EndLine() {
  ++lineNumber_;
  const auto entry = line_.size() <= kLongestLogLine ? eventlog::UnscrambleLine(line_) : std::nullopt;
  if (entry) {
    out_ << FormatEntry(*entry) << '\n';
    ++printed_;
  } else {
    err_ << "line " << lineNumber_ << ": not a Zentrel log line, skipped\n";
    ++skipped_;
  }
  line_.clear();
  lineBegun_ = false;
}

std::size_t PrintLog(std::string_view fileBytes, std::ostream& out, std::ostream& err) {
  LogPrinter printer(out, err);
  printer.Feed(fileBytes);
  printer.Finish();
  return printer.skipped();
}

}  // namespace zentrel::tools
