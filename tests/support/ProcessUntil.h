// Handling a headless session's messages while a test waits.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "ui/headless/Headless.h"

namespace zentrel::testing {

// Handles `session`'s messages until `done` holds; false after `patience`.
inline bool ProcessUntil(ui::headless::Session& session, std::chrono::steady_clock::duration patience,
                         const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    session.ProcessMessages();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace zentrel::testing
