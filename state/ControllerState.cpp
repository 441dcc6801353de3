#include "state/ControllerState.h"

namespace zentrel {
namespace {
ControllerState instance;
}  // namespace

ControllerState& controllerState() {
  return instance;
}

void ResetControllerState() {
  ControllerState& s = instance;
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
