// Hot-plug handling on the main window: device-change broadcasts from the
// simulated machine reach the window's message map, an arrival selects the
// devices again, a removal prunes the topology and reacts to a claimed
// device that has gone, also while a workflow is using the autoloader.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "discovery/Selection.h"
#include "platform/Sync.h"
#include "tests/discovery/DiscoveryFixture.h"
#include "usb/Device.h"

namespace zentrel::testing {
namespace {

using Lines = std::vector<std::string>;

// The program after a start-up that found both devices, its commands enabled.
class HotPlugTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    AddUsualDevices();
    OpenWindowOnly();
    discovery::ScanAndFindDevices(form_->Handle());
    ASSERT_TRUE(ChannelOpen());
    ASSERT_EQ(controllerState().driveLetter, 'E');
    form_->strStatus.SetCaption("Status: Ready");
    form_->EnableControls();
  }

  std::size_t PortNodes() {
    const discovery::DiscoveryLock lock;
    std::size_t nodes = 0;
    for (const usb::HubEntry& hub : *usb::Topology()) nodes += hub.nodes.size() - 1;
    return nodes;
  }
};

TEST_F(HotPlugTest, TheAutoloaderRemoved) {
  builder().Unplug(loader_->usb);
  HandleBroadcasts();

  EXPECT_FALSE(ChannelOpen());
  EXPECT_EQ(controllerState().loaderIn, platform::kInvalidHandle);
  EXPECT_EQ(controllerState().loaderOut, platform::kInvalidHandle);
  EXPECT_EQ(controllerState().loaderPresent, '0');
  EXPECT_EQ(Status(), "Status: No devices found");
  EXPECT_FALSE(AnyCommandEnabled());
  EXPECT_EQ(OperatorLines(),
            (Lines{"ALX Device Name: Tarrow TK40", "CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device",
                   "ALX device removed"}));
  EXPECT_EQ(controllerState().driveLetter, 'E');
}

TEST_F(HotPlugTest, TheDriveRemoved) {
  builder().Unplug(drive_->usb);
  HandleBroadcasts();

  EXPECT_EQ(controllerState().driveLetter, 0);
  EXPECT_EQ(controllerState().drivePresent, '0');
  EXPECT_TRUE(ChannelOpen());
  EXPECT_EQ(Status(), "Status: Ready");
  EXPECT_TRUE(form_->Start.Enabled());
  EXPECT_EQ(LinesEqualTo("ALX device removed"), 0u);
}

// Both gone before the window handles the first broadcast: that prune takes
// both nodes and one removal handling reacts to both; the second broadcast
// finds nothing more to do.
TEST_F(HotPlugTest, BothRemovedInOnePrune) {
  builder().Unplug(loader_->usb);
  builder().Unplug(drive_->usb);
  HandleBroadcasts();

  EXPECT_FALSE(ChannelOpen());
  EXPECT_EQ(controllerState().driveLetter, 0);
  EXPECT_EQ(controllerState().loaderPresent, '0');
  EXPECT_EQ(controllerState().drivePresent, '0');
  EXPECT_EQ(Status(), "Status: No devices found");
  EXPECT_EQ(LinesEqualTo("ALX device removed"), 1u);
  EXPECT_EQ(PortNodes(), 0u);
}

TEST_F(HotPlugTest, AnUnrelatedDeviceComesAndGoes) {
  const std::size_t nodes = PortNodes();
  const sim::BuiltDevice mouse = builder().AddDevice(root_, 6);
  HandleBroadcasts();
  EXPECT_EQ(PortNodes(), nodes);  // added without a broadcast: nothing rescanned
  builder().Unplug(mouse);
  builder().Plug(mouse);
  HandleBroadcasts();
  EXPECT_EQ(PortNodes(), nodes + 1);
  builder().Unplug(mouse);
  HandleBroadcasts();

  EXPECT_EQ(PortNodes(), nodes);
  EXPECT_TRUE(ChannelOpen());
  EXPECT_EQ(controllerState().driveLetter, 'E');
  EXPECT_EQ(controllerState().loaderPresent, '1');
  EXPECT_EQ(controllerState().drivePresent, '1');
  EXPECT_EQ(Status(), "Status: Ready");
  EXPECT_EQ(OperatorLines().size(), 2u);
}

// Only arrival and remove-complete are handled (result 1); any other event
// code gets the window's inherited handling and neither rescans nor prunes.
TEST_F(HotPlugTest, OtherEventCodesChangeNothing) {
  // The autoloader goes without its broadcast; the codes below decide
  // whether anything notices.
  builder().usb().SetPlugged(loader_->usb.id, false);
  loader_->model->SetConnected(false);
  for (const std::uintptr_t code : {platform::kDbtDevNodesChanged, std::uintptr_t{0x8001} /* query remove */,
                                    std::uintptr_t{0x8006} /* custom event */}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(form_->Perform(platform::kWmDeviceChange, code, 0), 0);
    EXPECT_TRUE(ChannelOpen());
    EXPECT_EQ(controllerState().loaderPresent, '1');
  }
  EXPECT_EQ(form_->Perform(platform::kWmDeviceChange, platform::kDbtDeviceRemoveComplete, 0), 1);
  EXPECT_FALSE(ChannelOpen());
  EXPECT_EQ(form_->Perform(platform::kWmDeviceChange, platform::kDbtDeviceArrival, 0), 1);
}

// Back again: the channel opens, the caption keeps telling of the removal and
// the commands stay disabled.
TEST_F(HotPlugTest, TheAutoloaderComesBack) {
  builder().Unplug(loader_->usb);
  HandleBroadcasts();
  builder().Plug(loader_->usb);
  HandleBroadcasts();

  EXPECT_TRUE(ChannelOpen());
  EXPECT_EQ(controllerState().loaderPresent, '1');
  EXPECT_EQ(Status(), "Status: No devices found");
  EXPECT_FALSE(AnyCommandEnabled());
  EXPECT_EQ(LinesEqualTo("ALX Device Name: Tarrow TK40"), 2u);
  EXPECT_EQ(loader_->model->FramesWritten().size(), 0u) << "the drive was known: no tray move";
}

// The drive goes during the feeding loop and comes back on another hub: the
// walk does not take it there, so the arrival's mounted-drive search confirms
// it by a tray move, exchanging frames from the main thread between the
// loop's own exchanges. Both go on; neither waits for the other for long.
TEST_F(HotPlugTest, TheArrivalsTrayMoveWhileTheFeedingLoopPolls) {
  const sim::BuiltHub otherHub = builder().AddRootHub();
  ASSERT_TRUE(session_->UserClick(form_->Start));
  ASSERT_TRUE(WaitFor([&] { return form_->Start.Caption() == "STOP"; }));
  builder().Unplug(drive_->usb);
  HandleBroadcasts();
  ASSERT_EQ(controllerState().driveLetter, 0);

  builder().AddCdDrive(otherHub, 1, {.driveLetter = 'E'});
  drive_->model->SetConnected(true);
  machine().BroadcastDeviceChange(platform::kDbtDeviceArrival);
  HandleBroadcasts();

  EXPECT_EQ(controllerState().driveLetter, 'E');
  EXPECT_EQ(controllerState().drivePresent, '0');
  EXPECT_EQ(OperatorLines().back(), "CD/DVD Device use USB 3.0 protocol.");
  EXPECT_TRUE(drive_->model->tray().out);
  EXPECT_TRUE(controllerState().autoRunBusy) << "the loop went on";
  ASSERT_TRUE(session_->UserClick(form_->Start));
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(Status(), "Status: Ready");
}

// The autoloader is pulled while the feeding loop or a single load uses it,
// at a random moment (before the worker's first exchange, in an exchange,
// in the mechanism's time, in the loop's pause). Every run ends within the
// patience with the removal reported once, as soon as the window handles
// it, and the workflow's own error once; the status line shows one of the
// two, and the channel stays closed.
TEST_F(HotPlugTest, TheAutoloaderPulledWhileAWorkflowRuns) {
  constexpr int kRuns = 200;
  // A load takes 400 ms on the machine's clock, inside the 500 ms its reply
  // is waited for; the autoloader is pulled within the first 20 ms, so even
  // a pull that a busy machine delays many times over comes before the load
  // could end.
  constexpr double kRemovalTimeScale = 0.05;
  constexpr std::uint32_t kMechanismMs = 8000;
  std::mt19937 random(20120309);
  std::uniform_int_distribution<int> delayUs(0, 20000);
  for (int run = 0; run < kRuns; ++run) {
    const int command = run % 3;
    constexpr const char* kCommandNames[] = {"START", "START and LOAD", "LOAD"};
    SCOPED_TRACE("run " + std::to_string(run) + ", " + kCommandNames[command]);
    if (run > 0) {
      End();
      SetUp();
    }
    machine().SetTimeScale(kRemovalTimeScale);
    loader_->model->SetInputDiscs(3);
    loader_->model->SetTiming(
        {.statusReplyMs = 0, .initMs = 0, .loadMs = kMechanismMs, .unloadStepMs = kMechanismMs});
    ui::Component* buttons[] = {&form_->Start, &form_->StartLoad, &form_->Load};
    ASSERT_TRUE(session_->UserClick(*buttons[command]));
    platform::SleepFor(std::chrono::microseconds(delayUs(random)));
    builder().Unplug(loader_->usb);
    ASSERT_TRUE(WaitForWorkers()) << "a workflow hangs";
    HandleBroadcasts();

    EXPECT_FALSE(ChannelOpen());
    EXPECT_EQ(LinesEqualTo("ALX device removed"), 1u);
    const Lines lines = OperatorLines();
    const auto isError = [](const std::string& line) {
      return line == "Device error" || line == "Load disc error" || line == "Unload disc error";
    };
    const auto error = std::find_if(lines.rbegin(), lines.rend(), isError);
    ASSERT_NE(error, lines.rend()) << "the workflow reported no error";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isError), 1);
    // The two reports may interleave (each is a caption and a line).
    EXPECT_TRUE(Status() == "Status: No devices found" || Status() == "Status: " + *error) << Status();
  }
}

// Pulled and plugged back while the feeding loop sits in its pause: the
// removal is reported at once and the controls disabled; the loop's next
// polls go to the reopened channel, and when it stops it gives the commands
// back. Nothing reported later takes them away again.
TEST_F(HotPlugTest, TheAutoloaderPulledAndBackBetweenTheLoopsPolls) {
  ASSERT_TRUE(session_->UserClick(form_->Start));
  ASSERT_TRUE(WaitFor([&] { return form_->Start.Caption() == "STOP"; }));
  machine().HoldPauses();
  ASSERT_TRUE(WaitFor([&] { return machine().PausesWaiting() == 1; }));
  builder().Unplug(loader_->usb);
  HandleBroadcasts();
  EXPECT_EQ(Status(), "Status: No devices found");
  EXPECT_FALSE(AnyCommandEnabled());
  builder().Plug(loader_->usb);
  HandleBroadcasts();
  ASSERT_TRUE(ChannelOpen());
  loader_->model->ClearFramesWritten();
  machine().ReleasePauses();
  ASSERT_TRUE(WaitFor([&] { return loader_->model->FramesWritten().size() >= 2; })) << "the loop polls on";
  // No command is enabled, so the stop comes as STOP would give it.
  controllerState().autoRunRequested = false;
  ASSERT_TRUE(WaitForWorkers());

  EXPECT_EQ(Status(), "Status: Ready");
  EXPECT_TRUE(form_->Start.Enabled() && form_->Load.Enabled());
  EXPECT_EQ(form_->Start.Caption(), "START");
  const Lines lines = OperatorLines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (Lines{"ALX Device Name: Tarrow TK40", "ALX device ready"}));
  EXPECT_EQ(LinesEqualTo("ALX device removed"), 1u);
}

}  // namespace
}  // namespace zentrel::testing
