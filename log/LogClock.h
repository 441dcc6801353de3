// The clocks of the log: the local date and time that stamps each new line,
// and the steady time that paces retries after a failed save. The log reads
// them through these types so that tests can fix the time.
#pragma once

#include <chrono>
#include <functional>

#include "platform/Sync.h"

namespace zentrel::eventlog {

struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;   // 0 to 23
  int minute = 0;
  int second = 0;
};

using LogClock = std::function<LocalTime()>;

// The system's local time (GetLocalTime on Windows, localtime_r elsewhere).
LocalTime SystemLocalTime();

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyClock = std::function<SteadyTime()>;

inline SteadyTime SystemSteadyTime() {
  return platform::SteadyNow();
}

}  // namespace zentrel::eventlog
