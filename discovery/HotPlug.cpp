/*
 * Turns an arrival into a scan with selection, and a removal into a prune followed by
 * DeviceRemoved, which learns from the presence markers in the controller state what was lost.
 */
#include "discovery/HotPlug.h"

#include "discovery/DiscoveryLock.h"
#include "discovery/Selection.h"
#include "link/CommandChannel.h"
#include "log/EventLog.h"
#include "state/ControllerState.h"
#include "state/OperatorTexts.h"
#include "usb/Device.h"

namespace zentrel::discovery {
namespace {

void PruneAndHandleRemoval(DeviceWindow& window) {
  const DiscoveryLock lock;
  if (!lock.Active()) return;
  usb::PruneTopology();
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

void RunPutOffSearch(DeviceWindow& window) {
  ScanAndFindDevices(window.Handle());
}

void DeviceRemoved(DeviceWindow& window) {
  ControllerState& state = controllerState();
  // '\0' is a loss not yet handled; storing '0' below keeps the next removal event from reporting
  // it again.
  if (state.loaderPresent == '\0') {
    link::CloseChannel();
    state.loaderPresent = '0';
    window.ShowStatus(texts::kDeviceRemoved.status);
    window.CallOperator(texts::kDeviceRemoved.status);
    window.DisableControls();
    WriteLog("%s", texts::kDeviceRemoved.line);
  }
  if (state.drivePresent == '\0') {
    // A letter left here would make JudgeDrivePort answer kLetterKnown and end the mounted-drive
    // search early, so a replugged drive would go unclaimed.
    state.driveLetter = 0;
    state.drivePresent = '0';
  }
}

}  // namespace zentrel::discovery
