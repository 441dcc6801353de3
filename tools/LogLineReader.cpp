/*
 * Cuts incoming bytes into lines and hands each to OnEntry or OnSkipped. The partial line and the
 * CR flag outlive a Feed call, so a CR LF split across two pieces still ends one line.
 */
#include "tools/LogLineReader.h"

namespace zentrel::tools {
namespace {
// No log line is longer than its prefix and the longest message.
constexpr std::size_t kLongestLogLine = eventlog::kPrefixLength + eventlog::kMaxMessageLength;
}  // namespace

void LogLineReader::Feed(std::string_view bytes) {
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
    // Storing stops one byte past the limit, enough for EndLine to tell an overlong line from a
    // longest one.
    if (line_.size() <= kLongestLogLine) line_.push_back(c);
  }
}

void LogLineReader::Finish() {
  if (lineBegun_) EndLine();
}

void LogLineReader::EndLine() {
  ++lineNumber_;
  const auto entry = line_.size() <= kLongestLogLine ? eventlog::UnscrambleLine(line_) : std::nullopt;
  if (entry) {
    ++read_;
    OnEntry(*entry);
  } else {
    ++skipped_;
    OnSkipped(lineNumber_);
  }
  line_.clear();
  lineBegun_ = false;
}

}  // namespace zentrel::tools
