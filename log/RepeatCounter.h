// Collapses a run of equal messages into one line: counts how many times in
// a row the message that started the last line has been logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zentrel::eventlog {

class RepeatCounter {
 public:
  RepeatCounter() = default;
  // Continues a run already counted to `repeatCount` (tests start near the cap).
  RepeatCounter(std::string previousMessage, std::uint32_t repeatCount)
      : previousMessage_(std::move(previousMessage)), repeatCount_(repeatCount) {}

  // Counts `message`. It repeats the previous message when that is not empty,
  // the count is below kMaxRepeatCount, and the two are equal without regard
  // to letter case: the result is then the new count, 2 or more, and the
  // previous message stays as it was. Otherwise `message` starts a new line,
  // becomes the previous message, and the result is 1.
  std::uint32_t Count(std::string_view message);
  // Counts the current run as `repeatCount` long (tests start near the cap).
  void ContinueRun(std::uint32_t repeatCount) { repeatCount_ = repeatCount; }

 private:
  std::string previousMessage_;
  std::uint32_t repeatCount_ = 0;
};

}  // namespace zentrel::eventlog
