/*
 * Keeps a worker's pause event published in the shared controller state until it closes.
 */
#include "workflows/WakeEvent.h"

#include <chrono>

#include "platform/Sync.h"
#include "state/ControllerState.h"

namespace zentrel::workflows {

WakeEvent::WakeEvent() : event_(platform::machine().CreateEvent()) {
  controllerState().wakeEvent = event_.get();
}

WakeEvent::~WakeEvent() {
  Close();
}

void WakeEvent::Pause(std::uint32_t ms) {
  if (!event_.valid() ||
      platform::machine().WaitForSingleObject(event_.get(), ms) == platform::WaitResult::kFailed) {
    platform::SleepFor(std::chrono::milliseconds(ms));
  }
}

void WakeEvent::Close() {
  if (!event_.valid()) return;
  platform::Handle published = event_.get();
  // Withdraws the handle only if it is still this event, so another worker's later one stays
  // published; doing this before the reset avoids publishing a closed handle.
  controllerState().wakeEvent.compare_exchange_strong(published, platform::kInvalidHandle);
  event_.reset();
}

}  // namespace zentrel::workflows
