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
  bool stopped = false;
  if (StartUp()) {
    bool ok = true;
    while (ok && state.autoRunRequested) ok = Pass();
    if (ok) stopped = StopNormally();
  }
  // Exit, after every end, normal or not: the pause event goes, and the claim
  // is given back with the loop's flags cleared. (When the body throws, the
  // members' destructors do the same, in the same order.) After a normal
  // stop the commands come back last, so that a press they let through finds
  // the autoloader free.
  wakeEvent_.Close();
  claim_.Release();
  if (stopped) window_.EnableControls();
}

bool TDevThread::StartUp() {
  // A loop that starts after the quit has begun shows and moves nothing.
  if (!link::UnlessBarred([this] { window_.ShowStatus("Status: Tray detecting"); })) return false;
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
      link::UnlessBarred([this] { window_.AskForDiscs(); });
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
  ReportAndCallOperator(window_, text);
}

bool TDevThread::StopNormally() {
  ControllerState& state = controllerState();
  // A close of the window asks the exit question first: the stop waits for
  // the answer. On OK the quit has begun (it barred the channel) and the
  // loop just ends, moving and telling nothing more (it would only open the
  // tray and leave the disc on it); on Cancel the stop goes on as usual.
  while (state.quitRequested && !link::ChannelBarred()) wakeEvent_.Pause(kPassPauseMs);
  if (link::ChannelBarred()) return false;
  if (state.loadVariant && link::UnloadDisc(true) < lrOk) {
    // Refused because no disc lies on the tray: close the tray it opened.
    if (!LastReplyHolds("AT+S00")) {
      Fail(texts::kUnloadError);
      return false;
    }
    CloseTrayUnconfirmed();
  }
  if (!Report(window_, texts::kReady)) return false;
  window_.DisableControls();
  window_.SetStartCaptions("START", "START and LOAD");
  return true;
}

}  // namespace zentrel::workflows
