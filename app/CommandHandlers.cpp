// The handlers of the buttons and menu items that start disc work: the
// START / START and LOAD pair, which starts and stops the feeding loop, and
// the single operations LOAD, UNLOAD, Reflash and Reject. They check that
// the devices are open, set the flags the worker reads, log the user's
// command and start the worker; the disc work is the worker's.
//
// Only one workflow may use the autoloader at a time. A workflow disables
// the commands itself, but only once its thread runs, so a handler first
// claims the autoloader (workflows::WorkflowClaim) and does nothing when
// another workflow holds it: two quick clicks, or a menu item chosen right
// after a button, never start a second worker nor change the flags under
// the first. The feeding loop holds the claim while it runs; its STOP
// presses go through the toggle and need none.
#include <optional>
#include <utility>

#include "app/Unit1.h"
#include "link/CommandChannel.h"
#include "log/EventLog.h"
#include "state/ControllerState.h"
#include "state/OperatorTexts.h"
#include "ui/Thread.h"
#include "workflows/DevThread.h"
#include "workflows/LoadUnLoadThread.h"
#include "workflows/WorkflowClaim.h"

namespace zentrel::app {
namespace {

using workflows::WorkflowClaim;

// Flips `startToggle` as one step (the loop clears it from its own thread)
// and returns its old value.
bool FlipStartToggle(ControllerState& state) {
  bool old = state.startToggle;
  while (!state.startToggle.compare_exchange_weak(old, !old)) {
  }
  return old;
}

}  // namespace

// The two buttons of the START / START and LOAD pair differ only in their
// log lines and in the `loadVariant` they set.
struct PairButton {
  const char* startLine;
  const char* stopLine;
  bool loadVariant;
};

namespace {

constexpr PairButton kStartButton{"User press START button", "User press STOP button", false};
constexpr PairButton kStartLoadButton{"User press START & LOAD button", "User press STOP & UNLOAD button",
                                      true};

}  // namespace

// A single operation: its status caption, its log line and the mode flags it
// sets (nothing: left as it is).
struct SingleOperation {
  const char* status;
  const char* line;
  bool loadVariant;
  std::optional<bool> refreshMode;
  std::optional<bool> rejectMode;
};

namespace {

constexpr SingleOperation kLoadOperation{"Status: Disc loading", "User press load button, Disc loading...",
                                         true, std::nullopt, std::nullopt};
constexpr SingleOperation kUnloadOperation{
    "Status: Disc unloading", "User press unload button, Disc unloading...", false, false, false};
constexpr SingleOperation kReflashOperation{
    "Status: Device reflashing", "User press reflash button, Device reflashing...", false, true, false};
constexpr SingleOperation kRejectOperation{"Status: Disc rejecting",
                                           "User press reject button, Disc rejecting...", false, false, true};

}  // namespace

bool TForm1::RefuseWithoutDevices() {
  // A channel left dead by an abandoned request is opened again first.
  link::ReopenDeadChannel();
  if (link::DevicesOpen()) return false;
  strStatus.SetCaption(texts::kNoDevicesStatus);
  return true;
}

void TForm1::ToggleFeedingLoop(bool withLoad) {
  // Decided while no loop ends: a press is either taken by the stop of a
  // loop that is ending, or comes after that end and starts a new loop.
  autoloaderClaim_.Decide([this, withLoad] { PressStartPair(withLoad ? kStartLoadButton : kStartButton); });
}

void TForm1::PressStartPair(const PairButton& button) {
  ControllerState& state = controllerState();
  const bool wasStarted = FlipStartToggle(state);
  if (!wasStarted && !state.autoRunBusy) {
    // Without devices, or while another workflow is starting, the press
    // starts nothing and the next press is again a start.
    std::optional<WorkflowClaim> claim =
        RefuseWithoutDevices() ? std::nullopt : workflows::TDevThread::Claim(autoloaderClaim_);
    if (!claim) {
      state.startToggle = false;
      return;
    }
    WriteLog("%s", button.startLine);
    state.autoRunBusy = true;
    state.loadVariant = button.loadVariant;
    state.refreshMode = false;
    state.rejectMode = false;
    state.autoRunRequested = true;
    // Should the thread not start, the claim, given back, sets the pair
    // idle again.
    ui::StartThread<workflows::TDevThread>(view_, std::move(*claim));
    return;
  }
  // The stop half. A press while the loop is already stopping only flips the
  // toggle, which the loop clears when it ends.
  if (state.autoRunRequested) {
    WriteLog("%s", button.stopLine);
    state.loadVariant = button.loadVariant;
    state.autoRunRequested = false;
  }
}

void TForm1::StartSingleOperation(const SingleOperation& operation) {
  std::optional<WorkflowClaim> claim = autoloaderClaim_.TryClaim();
  if (!claim) return;
  strStatus.SetCaption(operation.status);
  WriteLog("%s", operation.line);
  ControllerState& state = controllerState();
  state.loadVariant = operation.loadVariant;
  if (operation.refreshMode) state.refreshMode = *operation.refreshMode;
  if (operation.rejectMode) state.rejectMode = *operation.rejectMode;
  ui::StartThread<workflows::TLoadUnLoadThread>(view_, std::move(*claim));
}

void TForm1::StartClick(ui::Object* /*sender*/) {
  ToggleFeedingLoop(false);
}

void TForm1::StartLoadClick(ui::Object* /*sender*/) {
  ToggleFeedingLoop(true);
}

void TForm1::LoadClick(ui::Object* /*sender*/) {
  if (!RefuseWithoutDevices()) StartSingleOperation(kLoadOperation);
}

void TForm1::UnLoadClick(ui::Object* /*sender*/) {
  if (!RefuseWithoutDevices()) StartSingleOperation(kUnloadOperation);
}

void TForm1::ReflashItemClick(ui::Object* /*sender*/) {
  if (!RefuseWithoutDevices()) StartSingleOperation(kReflashOperation);
}

void TForm1::RejectItemClick(ui::Object* /*sender*/) {
  if (!RefuseWithoutDevices()) StartSingleOperation(kRejectOperation);
}

// The menu items are second ways to press the buttons.
void TForm1::StartItemClick(ui::Object* sender) {
  StartClick(sender);
}

void TForm1::StopItemClick(ui::Object* sender) {
  StartClick(sender);
}

void TForm1::StartLoadItemClick(ui::Object* sender) {
  StartLoadClick(sender);
}

void TForm1::StopUnLoadItemClick(ui::Object* sender) {
  StartLoadClick(sender);
}

void TForm1::LoadItemClick(ui::Object* sender) {
  LoadClick(sender);
}

void TForm1::UnLoadItemClick(ui::Object* sender) {
  UnLoadClick(sender);
}

}  // namespace zentrel::app
