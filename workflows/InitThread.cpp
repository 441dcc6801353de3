#include "workflows/InitThread.h"

#include "app/Unit1.h"
#include "link/CommandChannel.h"
#include "link/Frame.h"
#include "link/Operations.h"
#include "log/EventLog.h"
#include "platform/Desktop.h"
#include "state/ControllerState.h"
#include "usb/Selection.h"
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

void ResetSensorCounters() {
  ControllerState& state = controllerState();
  state.trayOutCount = 0;
  state.discOnTrayCount = 0;
  state.trayEmptyCount = 0;
  state.inputDiscCount = 0;
}

}  // namespace

void TInitThread::Execute() {
  // A removal of the autoloader meanwhile is reported after this workflow's
  // own outcome.
  ReportHold removalReports(std::in_place);
  app::Form1->DisableControls();
  if (!DiscoverDevices(removalReports)) return;
  PrepareDevices();
  wakeEvent_.Close();
}

bool TInitThread::DiscoverDevices(ReportHold& removalReports) {
  for (;;) {
    Report("Status: Initializing", "Initializing...");
    wakeEvent_.Pause(kDiscoveryPauseMs);
    usb::ScanAndFindDevices(app::Form1->Handle());
    if (DevicesFound()) return true;
    Report("Status: No device found", "No device found");
    // A removal while the question is up is reported at once.
    removalReports.reset();
    const int answer = platform::desktop().MessageBox(app::Form1->Handle(), "No device found", "Warning",
                                                      platform::kMbRetryCancel | platform::kMbIconWarning);
    removalReports.emplace();
    // The program was ended meanwhile (close box, Exit): its quit path has
    // run, so there is nothing left to ask, close or log.
    if (controllerState().quitRequested) return false;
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
  platform::desktop().SendMessage(app::Form1->Handle(), platform::kWmClose, 0, 0);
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
      Report("Status: Device error", "Device error");
      return;
    }
  }
  if (state.trayOutCount < kTrayOutRequired) {
    Report("Status: Tray out error", "CD/DVD tray out error");
    return;
  }
  if (state.discOnTrayCount > kDiscOnTrayEnough) {
    if (link::UnloadDisc(false) < 0) {
      Report("Status: Unload disc error", "Unload disc error");
      return;
    }
  } else if (link::MoveTray(false) < 0) {
    Report("Status: Tray in error", "CD/DVD tray in error");
    return;
  }
  Report("Status: Ready", "ALX device ready");
  app::Form1->EnableControls();
}

}  // namespace zentrel::workflows
