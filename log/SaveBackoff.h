// Paces the saves of a log that cannot be written: after a failure the next
// attempt waits 1 s, and each further failure doubles the wait up to 60 s.
// A success ends the waiting.
#pragma once

#include <algorithm>
#include <chrono>

#include "log/LogClock.h"

namespace zentrel::eventlog {

class SaveBackoff {
 public:
  static constexpr std::chrono::seconds kFirstDelay{1};
  static constexpr std::chrono::seconds kLongestDelay{60};

  // True when a save may be tried at `now`.
  bool Due(SteadyTime now) const { return now >= retryAt_; }
  void Failed(SteadyTime now) {
    delay_ = delay_ == std::chrono::seconds::zero() ? kFirstDelay : std::min(delay_ * 2, kLongestDelay);
    retryAt_ = now + delay_;
  }
  void Succeeded() { *this = {}; }

 private:
  std::chrono::seconds delay_{0};
  SteadyTime retryAt_ = SteadyTime::min();
};

}  // namespace zentrel::eventlog
