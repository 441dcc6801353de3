// Logs written by the program's own log writer into memory, on a clock the
// test moves, for the tools that read logs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "log/EventLog.h"
#include "tests/support/MemoryLogFiles.h"
#include "tests/support/ProcessReset.h"
#include "tools/LogSummary.h"

namespace zentrel::testing {

// Seconds from 1970 of 16 December 2026, 08:00:00, where test logs begin.
inline constexpr std::int64_t kTestLogStart = 1797408000;

// A clock for the log that reads `seconds` (from 1970).
inline eventlog::LogClock ClockReading(const std::atomic<std::int64_t>& seconds) {
  return [&seconds] { return tools::LocalTimeOfSeconds(seconds.load()); };
}

class LogWriting {
 public:
  LogWriting() {
    ResetProcessForTests(nullptr, files_, ClockReading(now_));
    OpenLog();
  }
  ~LogWriting() {
    CloseLog();
    ResetProcessForTests(nullptr);
  }
  LogWriting(const LogWriting&) = delete;
  LogWriting& operator=(const LogWriting&) = delete;

  // Logs `message` `seconds` after the previous one.
  void After(std::int64_t seconds, const std::string& message) {
    now_ += seconds;
    WriteLog("%s", message.c_str());
  }
  std::string Bytes() {
    std::string bytes;
    files_.ReadTail(kLogFileName, std::string::npos, bytes);
    return bytes;
  }
  std::int64_t Now() const { return now_; }

 private:
  MemoryLogFiles files_;
  std::atomic<std::int64_t> now_{kTestLogStart};
};

}  // namespace zentrel::testing
