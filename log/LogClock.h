// The local date and time that stamps each new log line. The log reads it
// through a LogClock so that tests can fix the time.
#pragma once

#include <functional>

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

}  // namespace zentrel::eventlog
