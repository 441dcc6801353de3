#include "state/ControllerState.h"

namespace zentrel {
// Never destroyed: a worker that outlives the end of the program may still
// use it while the process exits.
ControllerState& controllerState() {
  static auto* instance = new ControllerState;
  return *instance;
}

void ResetControllerState() {
  ControllerState& s = controllerState();
  for (auto* flag : {&s.quitRequested, &s.hidingToTray, &s.trayIconAdded, &s.startToggle, &s.loadVariant,
                     &s.refreshMode, &s.rejectMode, &s.autoRunRequested, &s.autoRunBusy}) {
    flag->store(false);
  }
  s.loaderIn = platform::kInvalidHandle;
  s.loaderOut = platform::kInvalidHandle;
  s.driveLetter = 0;
  s.lastReply.clear();
  s.wakeEvent = platform::kInvalidHandle;
  s.loaderKey.fill(0);
  s.loaderPresent = '0';
  s.drivePresent = '0';
  for (auto* counter : {&s.trayOutCount, &s.discOnTrayCount, &s.trayEmptyCount, &s.inputDiscCount}) {
    counter->store(0);
  }
}

}  // namespace zentrel
