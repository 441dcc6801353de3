#include "workflows/LoadUnLoadThread.h"

#include <utility>

#include "link/Operations.h"
#include "state/ControllerState.h"
#include "workflows/WorkflowSteps.h"

namespace zentrel::workflows {
namespace {

using link::lrOk;

// What an operation ends with. After an error the commands stay disabled
// and the status label keeps the error. A refusal that only means "nothing
// to do" (the input is empty, no disc lies on the tray) closes the tray the
// operation left open and gives the commands back.
struct Outcome {
  OperatorText text;
  bool closeTray = false;
  bool enableControls = true;
};

Outcome Failure(const OperatorText& text) {
  return {text, false, false};
}

Outcome Load() {
  if (link::LoadDisc(true) == lrOk) return {texts::kLoadSuccess};
  if (LastReplyHolds("AT+S14")) return {texts::kLoaderEmpty, true};
  return Failure(texts::kLoadError);
}

Outcome Unload() {
  const ControllerState& state = controllerState();
  if (link::UnloadDisc(true) == lrOk) {
    if (state.refreshMode) return {texts::kReady};
    if (state.rejectMode) return {texts::kRejectSuccess};
    return {texts::kUnloadSuccess};
  }
  if (LastReplyHolds("AT+S00")) return {texts::kNoDiscInTray, true};
  if (state.rejectMode && !state.refreshMode) return Failure(texts::kRejectError);
  return Failure(texts::kUnloadError);
}

}  // namespace

TLoadUnLoadThread::TLoadUnLoadThread(WorkflowWindow& window, WorkflowClaim claim)
    : window_(window), claim_(std::move(claim)) {}

void TLoadUnLoadThread::Execute() {
  window_.DisableControls();
  const Outcome outcome = controllerState().loadVariant ? Load() : Unload();
  const bool told = Report(window_, outcome.text);
  if (outcome.closeTray) CloseTrayUnconfirmed();
  // The claim goes back before the commands come back, so that a press they
  // let through finds the autoloader free.
  claim_.Release();
  if (told && outcome.enableControls) window_.EnableControls();
}

}  // namespace zentrel::workflows
