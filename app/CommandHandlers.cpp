#include "app/Unit1.h"
#include "platform/Types.h"
#include "state/ControllerState.h"

namespace zentrel::app {

namespace {
constexpr const char *kNoDevices = "Status: No devices found";
} // namespace

bool TForm1::DevicesOpen() {
  const ControllerState &state = controllerState();
  return state.loaderIn != platform::kInvalidHandle &&
         state.loaderOut != platform::kInvalidHandle && state.driveLetter != 0;
}

bool TForm1::RefuseWithoutDevices() {
  if (DevicesOpen())
    return false;
  strStatus.SetCaption(kNoDevices);
  return true;
}

// The START / START and LOAD pair: one switch whose two buttons differ only in
// the load variant.
void TForm1::ToggleFeedingLoop(bool /*withLoad*/) {
  ControllerState &state = controllerState();
  const bool wasStarted = state.startToggle;
  state.startToggle = !wasStarted;
  if (!wasStarted && !state.autoRunBusy) {
    if (RefuseWithoutDevices()) {
      state.startToggle = false;
      return;
    }
    // The feeding loop is started here once the workflows exist.
  }
}

void TForm1::StartClick(ui::Object *) { ToggleFeedingLoop(false); }
void TForm1::StartLoadClick(ui::Object *) { ToggleFeedingLoop(true); }

// Single operations.
void TForm1::LoadClick(ui::Object *) {
  if (RefuseWithoutDevices())
    return;
  // The single operation is started here once the workflows exist.
}

void TForm1::UnLoadClick(ui::Object *) {
  if (RefuseWithoutDevices())
    return;
  // The single operation is started here once the workflows exist.
}

void TForm1::ReflashItemClick(ui::Object *) {
  if (RefuseWithoutDevices())
    return;
  // The single operation is started here once the workflows exist.
}

void TForm1::RejectItemClick(ui::Object *) {
  if (RefuseWithoutDevices())
    return;
  // The single operation is started here once the workflows exist.
}

// The menu items act exactly like their buttons.
void TForm1::StartItemClick(ui::Object *sender) { StartClick(sender); }
void TForm1::StopItemClick(ui::Object *sender) { StartClick(sender); }
void TForm1::StartLoadItemClick(ui::Object *sender) { StartLoadClick(sender); }
void TForm1::StopUnLoadItemClick(ui::Object *sender) { StartLoadClick(sender); }
void TForm1::LoadItemClick(ui::Object *sender) { LoadClick(sender); }
void TForm1::UnLoadItemClick(ui::Object *sender) { UnLoadClick(sender); }

} // namespace zentrel::app
