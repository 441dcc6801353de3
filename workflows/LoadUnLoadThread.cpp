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
  const char* status;
  const char* line;
  bool closeTray = false;
  bool enableControls = true;
};

Outcome Failure(const char* status, const char* line) {
  return {status, line, false, false};
}

Outcome Load() {
  if (link::LoadDisc(true) == lrOk) return {"Status: Load disc success", "Load disc success"};
  if (LastReplyHolds("AT+S14")) return {"Status: Loader empty", "Loader empty", true};
  return Failure("Status: Load disc error", "Load disc error");
}

Outcome Unload() {
  const ControllerState& state = controllerState();
  if (link::UnloadDisc(true) == lrOk) {
    if (state.refreshMode) return {"Status: Ready", "ALX device ready"};
    if (state.rejectMode) return {"Status: Reject disc success", "Reject disc success"};
    return {"Status: Unload disc success", "Unload disc success"};
  }
  if (LastReplyHolds("AT+S00")) return {"Status: No disc in the tray", "No disc in the tray", true};
  if (state.rejectMode && !state.refreshMode)
    return Failure("Status: Reject disc error", "Reject disc error");
  return Failure("Status: Unload disc error", "Unload disc error");
}

}  // namespace

TLoadUnLoadThread::TLoadUnLoadThread(WorkflowWindow& window, WorkflowClaim claim)
    : window_(window), claim_(std::move(claim)) {}

void TLoadUnLoadThread::Execute() {
  window_.DisableControls();
  const Outcome outcome = controllerState().loadVariant ? Load() : Unload();
  Report(window_, outcome.status, outcome.line);
  if (outcome.closeTray) CloseTrayUnconfirmed();
  if (outcome.enableControls) window_.EnableControls();
  claim_.Release();
}

}  // namespace zentrel::workflows
