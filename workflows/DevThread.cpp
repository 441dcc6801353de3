#include "workflows/DevThread.h"

#include <utility>

#include "link/CommandChannel.h"
#include "link/Operations.h"
#include "state/ControllerState.h"
#include "workflows/WorkflowSteps.h"

namespace zentrel::workflows {
namespace {

using link::lrOk;

void ClearLoopFlags() {
  ControllerState& state = controllerState();
  state.startToggle = false;
  state.autoRunRequested = false;
  state.autoRunBusy = false;
}

}  // namespace

std::optional<WorkflowClaim> TDevThread::Claim(ClaimSlot& slot) {
  return slot.TryClaim(ClearLoopFlags);
}

TDevThread::TDevThread(WorkflowWindow& window, WorkflowClaim claim)
    : window_(window), claim_(std::move(claim)) {}

void TDevThread::Execute() {
  ControllerState& state = controllerState();
  if (StartUp()) {
    bool ok = true;
    while (ok && state.autoRunRequested) ok = Pass();
    if (ok) StopNormally();
  }
  // Exit, after every end, normal or not: the pause event goes, and the claim
  // is given back with the loop's flags cleared. (When the body throws, the
  // members' destructors do the same, in the same order.)
  wakeEvent_.Close();
  claim_.Release();
}

bool TDevThread::StartUp() {
  window_.ShowStatus("Status: Tray detecting");
  window_.DisableControls();
  window_.SetStartCaptions("STOP", "STOP and UNLOAD");
  // While the loop runs these four are the only enabled commands.
  window_.EnableStopCommands();

  ControllerState& state = controllerState();
  if (state.loadVariant && link::LoadDisc(true) < lrOk) {
    Fail(texts::kLoadError);
    return false;
  }
  state.ResetSensorCounters();
  return true;
}

bool TDevThread::Pass() {
  ControllerState& state = controllerState();
  if (link::PollStatus() < lrOk) {
    Fail(texts::kDeviceError);
    return false;
  }
  // The tray is out with a disc on it: take the disc off; with discs
  // waiting, open the tray again for the next one.
  if (state.trayOutCount >= kAgreeingPolls && state.discOnTrayCount >= kAgreeingPolls) {
    if (link::UnloadDisc(false) < lrOk) {
      Fail(texts::kUnloadError);
      return false;
    }
    if (state.inputDiscCount >= kAgreeingPolls) {
      OpenTrayUnconfirmed();
      state.trayEmptyCount = kAgreeingPolls;
    } else {
      state.trayOutCount = 0;
      window_.AskForDiscs();
    }
    state.discOnTrayCount = 0;
  }
  // The tray is out and empty and discs wait (also right after the step
  // above opened it): load the next disc.
  if (state.trayOutCount >= kAgreeingPolls && state.trayEmptyCount >= kAgreeingPolls &&
      state.inputDiscCount >= kAgreeingPolls) {
    if (link::LoadDisc(false) < lrOk) {
      Fail(texts::kLoadError);
      return false;
    }
    state.trayOutCount = 0;
    state.trayEmptyCount = 0;
  }
  wakeEvent_.Pause(kPassPauseMs);
  return true;
}

void TDevThread::Fail(const OperatorText& text) {
  Report(window_, text);
  window_.CallOperator(text.status);
}

void TDevThread::StopNormally() {
  ControllerState& state = controllerState();
  // A close of the window waits for the exit confirmation. On OK the quit
  // path closes the channel, the log and the window: the loop then moves
  // nothing more (it would only open the tray and leave the disc on it) and
  // just ends. On Cancel the stop goes on as usual.
  while (state.quitRequested && link::ChannelOpen()) wakeEvent_.Pause(kPassPauseMs);
  if (state.quitRequested) return;
  if (state.loadVariant && link::UnloadDisc(true) < lrOk) {
    // Refused because no disc lies on the tray: close the tray it opened.
    if (!LastReplyHolds("AT+S00")) {
      Fail(texts::kUnloadError);
      return;
    }
    CloseTrayUnconfirmed();
  }
  Report(window_, texts::kReady);
  window_.DisableControls();
  window_.SetStartCaptions("START", "START and LOAD");
  window_.EnableControls();
}

}  // namespace zentrel::workflows
