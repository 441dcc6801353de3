// Hot-plug handling: what the main window does with the system's
// device-change broadcast. An arrival rescans the topology and selects the
// devices again; a removal prunes the topology and lets DeviceRemoved react
// to the loss of the autoloader or of its drive. Runs on the main window's
// thread.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace zentrel::discovery {

// What hot-plug handling needs of the main window.
class DeviceWindow {
 public:
  virtual ~DeviceWindow() = default;
  // The window that receives the device-change broadcasts.
  virtual platform::WindowHandle Handle() const = 0;
  // Sets the caption of the status line.
  virtual void ShowStatus(const char* caption) = 0;
  virtual void DisableControls() = 0;
  // Something the operator has to act on has happened, shown on the status
  // line as `status`: while the window is hidden, the operator is told.
  virtual void CallOperator(const char* status) = 0;
};

// Handles the device-change event `eventCode`: DBT_DEVICEARRIVAL runs
// ScanTopology and FindDevices, DBT_DEVICEREMOVECOMPLETE runs PruneTopology
// and DeviceRemoved, each as one unit under the discovery lock. True for
// these two (the message's result is then 1); false for any other code, which
// the window handles as it would without this handler.
bool HandleDeviceChange(std::uintptr_t eventCode, DeviceWindow& window);

// On the window's thread, once the workflow a search was put off for has
// ended (kWmRunPutOffSearch): the arrival's unit again, ScanTopology and
// FindDevices under the discovery lock.
void RunPutOffSearch(DeviceWindow& window);

// Right after PruneTopology, under the discovery lock: reacts to a claimed
// node that the prune removed. The autoloader: its channel is closed (an
// exchange in flight is cancelled first) and the removal reported at once
// ("Status: No devices found", the controls disabled, "ALX device removed");
// a workflow still running reports its own outcome when it ends. The drive:
// `driveLetter` is forgotten.
void DeviceRemoved(DeviceWindow& window);

}  // namespace zentrel::discovery
