/*
 * Turns device-change broadcasts into a rescan or a prune, and reports a lost autoloader to the
 * window. The prune leaves NUL in a claimed device's marker in ControllerState, and DeviceRemoved
 * takes that NUL as the sign that the device went. The report goes out at once or, while holds
 * exist, is counted and given when the last hold ends.
 */
#include "usb/HotPlug.h"

#include <mutex>

#include "link/CommandChannel.h"
#include "log/EventLog.h"
#include "state/ControllerState.h"
#include "usb/Device.h"
#include "usb/Discovery.h"
#include "usb/Selection.h"

namespace zentrel::usb {
namespace {

struct RemovalReports {
  std::mutex mutex;
  int holds = 0;
  int waiting = 0;                 // removals not yet reported
  DeviceWindow* window = nullptr;  // where the waiting reports go
};

RemovalReports& removalReports() {
  static RemovalReports reports;
  return reports;
}

// Called with the reports' mutex held: a report is given whole, once.
void ReportRemoval(DeviceWindow& window) {
  window.ShowStatus("Status: No devices found");
  window.DisableControls();
  WriteLog("ALX device removed");
}

void ReportOrHold(DeviceWindow& window) {
  RemovalReports& reports = removalReports();
  const std::lock_guard lock(reports.mutex);
  if (reports.holds > 0) {
    ++reports.waiting;
    reports.window = &window;
    return;
  }
  ReportRemoval(window);
}

void PruneAndHandleRemoval(DeviceWindow& window) {
  // One lock spans both steps, so no scan under it can claim a device between the prune's NUL and
  // the reaction to it.
  const DiscoveryLock lock;
  if (!lock.Active()) return;
  PruneTopology();
  DeviceRemoved(window);
}

}  // namespace

bool HandleDeviceChange(std::uintptr_t eventCode, DeviceWindow& window) {
  switch (eventCode) {
    case platform::kDbtDeviceArrival:
      ScanAndFindDevices(window.Handle());
      return true;
    case platform::kDbtDeviceRemoveComplete:
      PruneAndHandleRemoval(window);
      return true;
    default:
      return false;
  }
}

void DeviceRemoved(DeviceWindow& window) {
  ControllerState& state = controllerState();
  if (state.loaderPresent == '\0') {
    link::CloseChannel();
    // '0' replaces the NUL, so a later removal of another device does not report this loss again.
    state.loaderPresent = '0';
    ReportOrHold(window);
  }
  if (state.drivePresent == '\0') {
    state.driveLetter = 0;
    state.drivePresent = '0';
  }
}

void HoldRemovalReports() {
  RemovalReports& reports = removalReports();
  const std::lock_guard lock(reports.mutex);
  ++reports.holds;
}

void ReleaseRemovalReports() {
  RemovalReports& reports = removalReports();
  const std::lock_guard lock(reports.mutex);
  // Holds nest: going from 2 to 1 keeps the reports waiting, going from 1 to 0 gives them.
  if (--reports.holds > 0) return;
  for (; reports.waiting > 0; --reports.waiting) ReportRemoval(*reports.window);
  reports.window = nullptr;
}

}  // namespace zentrel::usb
