// The pause event of a workflow worker: an unnamed auto-reset event that the
// worker creates when it is constructed and publishes in `wakeEvent`.
// Nothing signals it, so a wait on it is a timed pause that goes through the
// machine's event service (the simulated machine scales it).
#pragma once

#include <cstdint>

#include "platform/Handles.h"

namespace zentrel::workflows {

class WakeEvent {
 public:
  // Creates the event and publishes it in `wakeEvent`.
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // Waits on the event for at most `ms`. When the event could not be created
  // (or the wait fails) the thread sleeps instead: a loop that polls the
  // device must never spin without its pause.
  void Pause(std::uint32_t ms);

  // Withdraws the event from `wakeEvent` (if it is still published there)
  // and closes it. The destructor does it otherwise.
  void Close();

 private:
  platform::UniqueHandle event_;
};

}  // namespace zentrel::workflows
