// The process-wide state through which the main window, the worker threads
// and device discovery cooperate. Flags, counters, handles and marker
// characters are atomics: one thread sets them while another polls them, so
// every read and write is whole and becomes visible to the other threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace zentrel {

struct ControllerState {
  // Flags (0 or 1).
  std::atomic<bool> quitRequested{false};     // a close of the main window ends the program
  std::atomic<bool> hidingToTray{false};      // the close under way came from the minimise command
  std::atomic<bool> trayIconAdded{false};     // the notification-area icon has been added
  std::atomic<bool> startToggle{false};       // START / START and LOAD is in its started half
  std::atomic<bool> loadVariant{false};       // LOAD first / UNLOAD last / the LOAD operation
  std::atomic<bool> refreshMode{false};       // the Reflash variant of the unload
  std::atomic<bool> rejectMode{false};        // the Reject variant of the unload
  std::atomic<bool> autoRunRequested{false};  // the feeding loop is asked to keep running
  std::atomic<bool> autoRunBusy{false};       // a feeding-loop worker exists

  // The autoloader's command channel: valid together or invalid together.
  std::atomic<platform::Handle> loaderIn{platform::kInvalidHandle};   // replies are read here
  std::atomic<platform::Handle> loaderOut{platform::kInvalidHandle};  // frames are written here

  std::atomic<char> driveLetter{0};  // the autoloader's CD/DVD drive, 0 when none

  // The reply of the last command exchange. Written and read only under the
  // command channel's lock (see link/CommandChannel.h).
  std::string lastReply;

  // The pause event of the running initialisation or feeding-loop worker.
  std::atomic<platform::Handle> wakeEvent{platform::kInvalidHandle};

  // Parent-id prefix of the hub on which the autoloader was found: at most 19
  // characters and a NUL. Written and read only under the discovery lock.
  std::array<char, 20> loaderKey{};

  // Marker characters of the claimed topology nodes: '0' not claimed, '1'
  // claimed, NUL when the claimed node was pruned.
  std::atomic<char> loaderPresent{'0'};
  std::atomic<char> drivePresent{'0'};

  // Sensor counters, each 0 to 20.
  std::atomic<std::int8_t> trayOutCount{0};
  std::atomic<std::int8_t> discOnTrayCount{0};
  std::atomic<std::int8_t> trayEmptyCount{0};
  std::atomic<std::int8_t> inputDiscCount{0};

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
