// Hot-plug handling: what the main window does with the system's
// device-change broadcast. An arrival rescans the topology and selects the
// devices again; a removal prunes the topology and lets DeviceRemoved react
// to the loss of the autoloader or of its drive. Runs on the main window's
// thread, which never waits for the discovery lock (a unit it cannot run at
// once is put off, discovery/DiscoveryLock.h) nor for a new channel's proof
// of step longer than a status bound (the proof then goes on in a worker of
// its own, and the drive search after it).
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
  // Starts a worker that carries the channel's proof of step on
  // (link::ProveInStep) and holds the autoloader while it runs
  // (discovery/WorkflowHold.h), so that a search put off for it runs once
  // it has ended.
  virtual void ProveChannelInStep() = 0;
};

// Handles the device-change event `eventCode`: DBT_DEVICEARRIVAL runs
// ScanTopology and device selection, DBT_DEVICEREMOVECOMPLETE runs
// PruneTopology and DeviceRemoved, each as a unit under the discovery lock
// (or put off while another thread holds it). True for these two (the
// message's result is then 1); false for any other code, which the window
// handles as it would without this handler.
bool HandleDeviceChange(std::uintptr_t eventCode, DeviceWindow& window);

// On the window's thread, once the workflow a search was put off for has
// ended (kWmRunPutOffSearch): the arrival's unit again.
void RunPutOffSearch(DeviceWindow& window);

// On the window's thread, at kWmRunDeferredDeviceChanges: the units put off
// while another thread held the discovery lock, oldest first.
void RunDeferredDeviceChanges(DeviceWindow& window);

// Right after PruneTopology, under the discovery lock: reacts to a claimed
// node that the prune removed. The autoloader: its channel is closed (an
// exchange in flight is cancelled first) and the removal reported at once
// ("Status: No devices found", the controls disabled, "ALX device removed");
// a workflow still running reports its own outcome when it ends. The drive:
// `driveLetter` is forgotten.
void DeviceRemoved(DeviceWindow& window);

}  // namespace zentrel::discovery
