#include "workflows/InitThread.h"

#include "discovery/Selection.h"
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

bool DevicesFound() {
  return link::ChannelOpen() && controllerState().driveLetter != 0;
}

// The program is being ended (close box, Exit): its quit path runs or has
// run, so there is nothing left to report, ask, close or log.
bool Quitting() {
  return controllerState().quitRequested;
}

void ResetSensorCounters() {
  ControllerState& state = controllerState();
  state.trayOutCount = 0;
  state.discOnTrayCount = 0;
  state.trayEmptyCount = 0;
  state.inputDiscCount = 0;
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
    Report(window_, "Status: Initializing", "Initializing...");
    wakeEvent_.Pause(kDiscoveryPauseMs);
    if (Quitting()) return false;
    discovery::ScanAndFindDevices(window_.Handle());
    if (Quitting()) return false;
    if (DevicesFound()) return true;
    Report(window_, "Status: No device found", "No device found");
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
  // Without a reply the workflow goes on: the polls tell whether the
  // autoloader answers.
  link::Exchange(link::CmdInit);
  OpenTrayUnconfirmed();
  ResetSensorCounters();
  ControllerState& state = controllerState();
  for (int poll = 0; poll < kSensorPolls && state.trayOutCount <= kTrayOutEnough; ++poll) {
    if (link::PollStatus() < 0) {
      Report(window_, "Status: Device error", "Device error");
      return;
    }
  }
  if (state.trayOutCount < kTrayOutRequired) {
    Report(window_, "Status: Tray out error", "CD/DVD tray out error");
    return;
  }
  if (state.discOnTrayCount > kDiscOnTrayEnough) {
    if (link::UnloadDisc(false) < 0) {
      Report(window_, "Status: Unload disc error", "Unload disc error");
      return;
    }
  } else if (link::MoveTray(false) < 0) {
    Report(window_, "Status: Tray in error", "CD/DVD tray in error");
    return;
  }
  Report(window_, "Status: Ready", "ALX device ready");
  window_.EnableControls();
}

}  // namespace zentrel::workflows
