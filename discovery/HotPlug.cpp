#include "discovery/HotPlug.h"

#include "discovery/DiscoveryLock.h"
#include "discovery/Selection.h"
#include "discovery/WorkflowHold.h"
#include "link/CommandChannel.h"
#include "link/SendCommand.h"
#include "log/EventLog.h"
#include "state/ControllerState.h"
#include "state/OperatorTexts.h"
#include "usb/Device.h"

namespace zentrel::discovery {
namespace {

void PruneAndHandleRemoval(DeviceWindow& window) {
  const DiscoveryLock lock(window.Handle(), platform::kDbtDeviceRemoveComplete);
  if (!lock.Owned() || !lock.Active()) return;
  usb::PruneTopology();
  DeviceRemoved(window);
}

// Before the drive search moves a tray: the channel's proof of step, for at
// most a status bound on the window's thread. True when the search may run
// now. While a workflow holds the autoloader, or the proof goes on in a
// worker of its own, the search is put off until they end.
bool ProvedInStepForTheSearch(DeviceWindow& window) {
  if (PutOffWhileWorkflowRuns(window.Handle())) return false;
  link::StepProof proof = link::ProveInStepWithin(link::kStatusReplyTimeoutMs);
  if (proof == link::StepProof::kPending) {
    window.ProveChannelInStep();
    if (PutOffWhileWorkflowRuns(window.Handle())) return false;
    // The worker has ended already.
    proof = link::ProveInStepWithin(link::kStatusReplyTimeoutMs);
  }
  return proof == link::StepProof::kInStep;
}

void ScanAndSelect(DeviceWindow& window) {
  {
    const DiscoveryLock lock(window.Handle(), platform::kDbtDeviceArrival);
    if (!lock.Owned() || !lock.Active()) return;
    usb::ScanTopology(window.Handle());
    if (!FindDevicesButTheDriveSearch(lock)) return;
  }
  if (!ProvedInStepForTheSearch(window)) return;
  const DiscoveryLock lock(window.Handle(), platform::kDbtDeviceArrival);
  if (lock.Owned() && lock.Active()) SearchMountedDrives(lock, window.Handle());
}

}  // namespace

bool HandleDeviceChange(std::uintptr_t eventCode, DeviceWindow& window) {
  switch (eventCode) {
    case platform::kDbtDeviceArrival:
      ScanAndSelect(window);
      return true;
    case platform::kDbtDeviceRemoveComplete:
      PruneAndHandleRemoval(window);
      return true;
    default:
      return false;
  }
}

void RunPutOffSearch(DeviceWindow& window) {
  ScanAndSelect(window);
}

void RunDeferredDeviceChanges(DeviceWindow& window) {
  for (const std::uintptr_t eventCode : TakeDeferredDeviceChanges()) HandleDeviceChange(eventCode, window);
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
