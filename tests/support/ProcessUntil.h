// Handling a headless session's messages while a test waits.
#pragma once

#include <chrono>
#include <functional>

#include "ui/headless/Headless.h"

namespace zentrel::testing {

// Handles `session`'s messages until `done` holds; false after `patience`.
// `done` is asked after every message and at least every few milliseconds.
inline bool ProcessUntil(ui::headless::Session& session, std::chrono::steady_clock::duration patience,
                         const std::function<bool()>& done) {
  return session.RunUntil(done, std::chrono::ceil<std::chrono::milliseconds>(patience));
}

}  // namespace zentrel::testing
