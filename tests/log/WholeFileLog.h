// The log's file as its format defines it, built the plain way: the lines in
// a list, the whole file image rebuilt after every message. The reference
// that the event log's own saving is compared with, byte for byte.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "log/EventLog.h"
#include "log/LogFormat.h"
#include "log/TextCompare.h"

namespace zentrel::testing {

class WholeFileLog {
 public:
  // Starts from an existing file's bytes, all of them read and split.
  explicit WholeFileLog(std::string_view existingFile = {}) {
    for (std::string_view line : eventlog::SplitLines(existingFile)) lines_.emplace_back(line);
  }

  // Logs `message` as WriteLog does (cut to fit), stamped with `now`.
  // Returns the file's bytes after it.
  const std::string& Write(std::string_view message, const eventlog::LocalTime& now) {
    message = message.substr(0, eventlog::kMaxMessageLength);
    std::string line;
    if (!previous_.empty() && count_ < eventlog::kMaxRepeatCount &&
        eventlog::EqualIgnoringCase(message, previous_)) {
      ++count_;
      line = lines_.back().substr(0, eventlog::kPrefixLength);
      lines_.pop_back();
      lastWasRepeat_ = true;
    } else {
      previous_ = message;
      count_ = 1;
      line = eventlog::FormatPrefix(now);
      lastWasRepeat_ = false;
    }
    eventlog::AppendScrambled(eventlog::ComposeMessage(message, count_), eventlog::ScrambleKey(line), line);
    std::size_t bytes = line.size() + 2;
    for (const std::string& kept : lines_) bytes += kept.size() + 2;
    trimmed_ = 0;
    while (bytes > kLogBudgetBytes) {
      bytes -= lines_.front().size() + 2;
      lines_.pop_front();
      ++trimmed_;
    }
    lines_.push_back(line);
    image_.clear();
    for (const std::string& kept : lines_) image_.append(kept).append("\r\n");
    return image_;
  }

  void ContinueRepeatRun(std::uint32_t count) { count_ = count; }

  const std::string& Image() const { return image_; }
  // Whether the last message only counted the last line's message once more
  // without dropping older lines.
  bool LastWasRepeatInPlace() const { return lastWasRepeat_ && trimmed_ == 0; }

 private:
  std::deque<std::string> lines_;
  std::string previous_;
  std::uint32_t count_ = 0;
  std::string image_;
  bool lastWasRepeat_ = false;
  int trimmed_ = 0;
};

}  // namespace zentrel::testing
