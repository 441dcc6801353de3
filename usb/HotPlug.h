// Hot-plug handling: what the main window does with the system's
// device-change broadcast. An arrival rescans the topology and selects the
// devices again; a removal prunes the topology and lets DeviceRemoved react
// to the loss of the autoloader or of its drive. Runs on the main window's
// thread.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace zentrel::usb {

// What hot-plug handling needs of the main window.
class DeviceWindow {
 public:
  virtual ~DeviceWindow() = default;
  // The window that receives the device-change broadcasts.
  virtual platform::WindowHandle Handle() const = 0;
  // Sets the caption of the status line.
  virtual void ShowStatus(const char* caption) = 0;
  virtual void DisableControls() = 0;
};

// Handles the device-change event `eventCode`: DBT_DEVICEARRIVAL runs
// ScanTopology and FindDevices, DBT_DEVICEREMOVECOMPLETE runs PruneTopology
// and DeviceRemoved, each as one unit under the discovery lock. True for
// these two (the message's result is then 1); false for any other code, which
// the window handles as it would without this handler.
bool HandleDeviceChange(std::uintptr_t eventCode, DeviceWindow& window);

// Right after PruneTopology, under the discovery lock: reacts to a claimed
// node that the prune removed. The autoloader: its channel is closed (an
// exchange in flight is cancelled first) and the removal reported ("Status:
// No devices found", the controls disabled, "ALX device removed"). The drive:
// `driveLetter` is forgotten.
void DeviceRemoved(DeviceWindow& window);

// While a workflow drives the autoloader, the report of its removal waits
// until the workflow has shown its own outcome (the error that the closed
// channel causes), so that the status line ends with "Status: No devices
// found" and not with the workflow's error. A workflow holds the reports from
// its first command to the autoloader until its body ends; the last release
// gives the waiting report, on the releasing thread. `window` of a held
// report must outlive the holds.
void HoldRemovalReports();
void ReleaseRemovalReports();

class RemovalReportHold {
 public:
  RemovalReportHold() { HoldRemovalReports(); }
  ~RemovalReportHold() { ReleaseRemovalReports(); }
  RemovalReportHold(const RemovalReportHold&) = delete;
  RemovalReportHold& operator=(const RemovalReportHold&) = delete;
};

}  // namespace zentrel::usb
