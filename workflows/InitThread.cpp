#include "workflows/InitThread.h"

#include "discovery/Selection.h"
#include "discovery/WorkflowHold.h"
#include "link/CommandChannel.h"
#include "link/Frame.h"
#include "link/Operations.h"
#include "log/EventLog.h"
#include "platform/Desktop.h"
#include "state/ControllerState.h"
#include "workflows/WorkflowSteps.h"

namespace zentrel::workflows {
namespace {

// The pause before each discovery attempt.
constexpr std::uint32_t kDiscoveryPauseMs = 500;
// Sensor reading after the tray was told to open: at most this many polls,
// stopping once the tray has been seen out more than kTrayOutEnough times;
// fewer than kTrayOutRequired sightings fail.
constexpr int kSensorPolls = 25;
constexpr int kTrayOutEnough = 10;
constexpr int kTrayOutRequired = 10;
// More sightings of a disc on the open tray than this: it is unloaded.
constexpr int kDiscOnTrayEnough = 5;

// The program is being ended (close box, Exit, Cancel): the quit has barred
// the channel, so there is nothing left to report, ask, move or log.
bool Quitting() {
  return link::ChannelBarred();
}

}  // namespace

void TInitThread::Execute() {
  window_.DisableControls();
  if (!DiscoverDevices()) return;
  PrepareDevices();
  wakeEvent_.Close();
}

bool TInitThread::DiscoverDevices() {
  for (;;) {
    Report(window_, texts::kInitializing);
    wakeEvent_.Pause(kDiscoveryPauseMs);
    if (Quitting()) return false;
    discovery::ScanAndFindDevices(window_.Handle());
    if (Quitting()) return false;
    if (link::DevicesOpen()) return true;
    Report(window_, texts::kNoDeviceFound);
    const int answer = platform::desktop().MessageBox(window_.Handle(), "No device found", "Warning",
                                                      platform::kMbRetryCancel | platform::kMbIconWarning);
    if (Quitting()) return false;
    if (answer == platform::kIdCancel) {
      QuitOnCancel();
      return false;
    }
    WriteLog("User press retry button");
  }
}

void TInitThread::QuitOnCancel() {
  wakeEvent_.Close();
  controllerState().quitRequested = true;
  WriteLog("User press cancel button");
  // Returns once the main window has handled it: with `quitRequested` set the
  // close ends the program.
  platform::desktop().SendMessage(window_.Handle(), platform::kWmClose, 0, 0);
}

void TInitThread::PrepareDevices() {
  // The devices are this worker's now: an arrival's search waits for its end.
  const discovery::WorkflowHold hold;
  // Before every request to the devices: after a quit nothing moves any more.
  if (Quitting()) return;
  // Without a reply the workflow goes on: the polls tell whether the
  // autoloader answers.
  link::Exchange(link::CmdInit);
  if (Quitting()) return;
  OpenTrayUnconfirmed();
  ControllerState& state = controllerState();
  state.ResetSensorCounters();
  for (int poll = 0; poll < kSensorPolls && state.trayOutCount <= kTrayOutEnough; ++poll) {
    if (Quitting()) return;
    if (link::PollStatus() < 0) {
      Report(window_, texts::kDeviceError);
      return;
    }
  }
  if (Quitting()) return;
  if (state.trayOutCount < kTrayOutRequired) {
    Report(window_, texts::kTrayOutError);
    return;
  }
  if (state.discOnTrayCount > kDiscOnTrayEnough) {
    if (link::UnloadDisc(false) < 0) {
      Report(window_, texts::kUnloadError);
      return;
    }
  } else if (link::MoveTray(false) < 0) {
    Report(window_, texts::kTrayInError);
    return;
  }
  if (Report(window_, texts::kReady)) window_.EnableControls();
}

}  // namespace zentrel::workflows
