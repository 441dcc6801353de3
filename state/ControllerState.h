// The process-wide state through which the main window, the worker threads
// and device discovery cooperate. Flags, counters, handles and marker
// characters are atomics: one thread sets them while another polls them, so
// every read and write is whole and becomes visible to the other threads.
// They are the seam's atomics, so every access is a point where a
// deterministic scheduler may switch threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/Sync.h"
#include "platform/Types.h"

namespace zentrel {

struct ControllerState {
  // Flags (0 or 1).
  platform::Atomic<bool> quitRequested{"quitRequested",
                                       false};  // a close of the main window ends the program
  platform::Atomic<bool> hidingToTray{"hidingToTray",
                                      false};  // the close under way came from the minimise command
  platform::Atomic<bool> trayIconAdded{"trayIconAdded", false};  // the notification-area icon has been added
  platform::Atomic<bool> startToggle{"startToggle", false};  // START / START and LOAD is in its started half
  platform::Atomic<bool> loadVariant{"loadVariant", false};  // LOAD first / UNLOAD last / the LOAD operation
  platform::Atomic<bool> refreshMode{"refreshMode", false};  // the Reflash variant of the unload
  platform::Atomic<bool> rejectMode{"rejectMode", false};    // the Reject variant of the unload
  platform::Atomic<bool> autoRunRequested{"autoRunRequested",
                                          false};            // the feeding loop is asked to keep running
  platform::Atomic<bool> autoRunBusy{"autoRunBusy", false};  // a feeding-loop worker exists

  // The autoloader's command channel: valid together or invalid together.
  platform::Atomic<platform::Handle> loaderIn{"loaderIn", platform::kInvalidHandle};  // replies are read here
  platform::Atomic<platform::Handle> loaderOut{"loaderOut",
                                               platform::kInvalidHandle};  // frames are written here

  platform::Atomic<char> driveLetter{"driveLetter", 0};  // the autoloader's CD/DVD drive, 0 when none

  // The reply of the last command exchange. Written and read only under the
  // command channel's lock (see link/CommandChannel.h).
  std::string lastReply;

  // The pause event of the running initialisation or feeding-loop worker.
  platform::Atomic<platform::Handle> wakeEvent{"wakeEvent", platform::kInvalidHandle};

  // Parent-id prefix of the hub on which the autoloader was found: at most 19
  // characters and a NUL. Written and read only under the discovery lock.
  std::array<char, 20> loaderKey{};

  // Marker characters of the claimed topology nodes: '0' not claimed, '1'
  // claimed, NUL when the claimed node was pruned.
  platform::Atomic<char> loaderPresent{"loaderPresent", '0'};
  platform::Atomic<char> drivePresent{"drivePresent", '0'};

  // Sensor counters, each 0 to 20.
  platform::Atomic<std::int8_t> trayOutCount{"trayOutCount", 0};
  platform::Atomic<std::int8_t> discOnTrayCount{"discOnTrayCount", 0};
  platform::Atomic<std::int8_t> trayEmptyCount{"trayEmptyCount", 0};
  platform::Atomic<std::int8_t> inputDiscCount{"inputDiscCount", 0};

  // Sets the four sensor counters to 0, as a workflow does before it starts
  // reading the sensors.
  void ResetSensorCounters();
};

// The one instance. It lives until the process ends and is never destroyed,
// so a worker still running while the process exits finds it intact.
ControllerState& controllerState();

// Puts every field back to its initial value. For tests only: the program
// never resets the state.
void ResetControllerState();

}  // namespace zentrel
