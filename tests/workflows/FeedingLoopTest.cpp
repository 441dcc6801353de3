// The feeding loop on the simulated autoloader: discs fed through as the
// drive ejects them, the loop's reactions to the sensors, its error end and
// its stop.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "tests/workflows/WorkflowFixture.h"
#include "workflows/DevThread.h"

namespace zentrel::testing {
namespace {

using FeedingLoopTest = WorkflowTest;

const std::string kOpen = "CD/DVD tray to open";
const std::string kClose = "CD/DVD tray to close";

void ExpectLoopEnded() {
  const ControllerState& state = controllerState();
  EXPECT_FALSE(state.startToggle);
  EXPECT_FALSE(state.autoRunRequested);
  EXPECT_FALSE(state.autoRunBusy);
  EXPECT_EQ(state.wakeEvent, platform::kInvalidHandle);
}

TEST_F(FeedingLoopTest, FeedsTenDiscsAsTheDriveEjectsEachInTurn) {
  loader_.SetInputDiscs(10);
  OpenDevices();
  Press(form_->StartLoad);
  ASSERT_TRUE(WaitFor([&] { return Physical() == Discs{9, false, true, 0, 0}; })) << Physical();
  EXPECT_EQ(form_->Start.Caption(), "STOP");
  EXPECT_EQ(form_->StartLoad.Caption(), "STOP and UNLOAD");
  EXPECT_EQ(EnabledCommands(), LoopCommands());

  // As burning software would: each finished disc comes out on the tray.
  for (int ejected = 1; ejected <= 9; ++ejected) {
    drive_.EjectByUser();
    ASSERT_TRUE(WaitFor([&] {
      return Physical() == Discs{9 - ejected, false, true, ejected, 0};
    })) << "after eject "
        << ejected << ": " << Physical();
  }
  Press(form_->StartLoad);  // now "STOP and UNLOAD": the last disc comes out too
  ASSERT_TRUE(WaitForWorkers());

  EXPECT_EQ(Physical(), (Discs{0, false, false, 10, 0}));
  EXPECT_FALSE(loader_.armHoldsDisc());
  EXPECT_EQ(Status(), "Status: Ready");
  EXPECT_EQ(form_->Start.Caption(), "START");
  EXPECT_EQ(form_->StartLoad.Caption(), "START and LOAD");
  EXPECT_EQ(EnabledCommands(), IdleCommands());
  ExpectLoopEnded();

  std::vector<std::string> expected{"User press START & LOAD button", kOpen, kClose};
  for (int swap = 0; swap < 9; ++swap) {
    // The unload closes the tray, the loop opens it, the load closes it.
    expected.insert(expected.end(), {kClose, kOpen, kClose});
  }
  expected.insert(expected.end(), {"User press STOP & UNLOAD button", kOpen, kClose, "ALX device ready"});
  EXPECT_EQ(OperatorLines(), expected);
}

struct SensorCase {
  const char* name;
  int inputDiscs;
  bool discInDrive;  // a disc lies on the closed tray at the start
  bool eject;        // the drive's user ejects the tray once the loop runs
  Discs after;
  std::vector<std::string> lines;
};

void PrintTo(const SensorCase& row, std::ostream* out) {
  *out << row.name;
}

class FeedingLoopSensorTest : public WorkflowTest, public ::testing::WithParamInterface<SensorCase> {};

TEST_P(FeedingLoopSensorTest, ActsOnlyOnAgreeingSensors) {
  const SensorCase& row = GetParam();
  loader_.SetInputDiscs(row.inputDiscs);
  drive_.SetTray({false, row.discInDrive});
  OpenDevices();
  Press(form_->Start);
  ASSERT_TRUE(WaitFor([&] { return loader_.FramesWritten().size() >= 3; }));
  if (row.eject) drive_.EjectByUser();
  ASSERT_TRUE(WaitFor([&] { return Physical() == row.after; })) << row.name << ": " << Physical();
  // Twenty more passes change nothing.
  const std::size_t frames = loader_.FramesWritten().size();
  ASSERT_TRUE(WaitFor([&] { return loader_.FramesWritten().size() >= frames + 20; }));
  EXPECT_EQ(Physical(), row.after) << row.name;
  EXPECT_EQ(Status(), "Status: Tray detecting") << row.name;

  Press(form_->Start);
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(Status(), "Status: Ready") << row.name;
  EXPECT_EQ(OperatorLines(), row.lines) << row.name;
  ExpectLoopEnded();
}

const std::vector<std::string> kStartStop{"User press START button", "User press STOP button",
                                          "ALX device ready"};
const std::vector<std::string> kStartCloseStop{"User press START button", "CD/DVD tray to close",
                                               "User press STOP button", "ALX device ready"};

INSTANTIATE_TEST_SUITE_P(
    Sensors, FeedingLoopSensorTest,
    ::testing::Values(
        // The tray stays closed and nothing changes: the loop only polls.
        SensorCase{"idle", 3, true, false, {3, false, true, 0, 0}, kStartStop},
        // A finished disc comes out and no disc waits: it is taken off and
        // the tray stays closed.
        SensorCase{"empty input", 0, true, true, {0, false, false, 1, 0}, kStartCloseStop},
        // The tray comes out empty while discs wait: the next one is loaded.
        SensorCase{"empty tray out", 3, false, true, {2, false, true, 0, 0}, kStartCloseStop}),
    RowName());

TEST_F(FeedingLoopTest, DeviceThatStopsAnsweringEndsTheLoopAndTheNextPressStartsAnother) {
  OpenDevices();
  Press(form_->Start);
  ASSERT_TRUE(WaitFor([&] { return loader_.FramesWritten().size() >= 10; }));
  loader_.SetFault(sim::SimAutoloader::Fault::kNoReply);
  ASSERT_TRUE(WaitForWorkers());

  // An error end changes no control.
  EXPECT_EQ(Status(), "Status: Device error");
  EXPECT_EQ(form_->Start.Caption(), "STOP");
  EXPECT_EQ(form_->StartLoad.Caption(), "STOP and UNLOAD");
  EXPECT_EQ(EnabledCommands(), LoopCommands());
  ExpectLoopEnded();

  loader_.SetFault(sim::SimAutoloader::Fault::kNone);
  loader_.ClearFramesWritten();
  Press(form_->Start);  // reads "STOP", starts a new loop
  // The new loop polls only once its start has enabled the stop commands.
  ASSERT_TRUE(WaitFor([&] { return !loader_.FramesWritten().empty(); }));
  EXPECT_TRUE(controllerState().autoRunBusy);
  Press(form_->Start);
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(Status(), "Status: Ready");
  EXPECT_EQ(OperatorLines(),
            (std::vector<std::string>{"User press START button", "Device error", "User press START button",
                                      "User press STOP button", "ALX device ready"}));
}

TEST_F(FeedingLoopTest, FailedFirstLoadEndsAtOnceWithTheTrayOpen) {
  loader_.SetInputDiscs(2);
  loader_.SetFault(sim::SimAutoloader::Fault::kRefusals);
  OpenDevices();
  Press(form_->StartLoad);
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(Status(), "Status: Load disc error");
  EXPECT_EQ(Physical(), (Discs{2, true, false, 0, 0}));
  EXPECT_EQ(EnabledCommands(), LoopCommands());
  EXPECT_EQ(OperatorLines(),
            (std::vector<std::string>{"User press START & LOAD button", kOpen, "Load disc error"}));
  ExpectLoopEnded();
}

TEST_F(FeedingLoopTest, StopAndUnloadWithAnEmptyTrayClosesTheTrayAndAPressWhileStoppingOnlyFlipsTheToggle) {
  // Each tray move takes 200 ms here, so the stop lasts long enough for a
  // second press to arrive while the loop is stopping.
  drive_.SetTrayTravelMs(20000);
  OpenDevices();
  Press(form_->Start);
  ASSERT_TRUE(WaitFor([&] { return loader_.FramesWritten().size() >= 3; }));
  Press(form_->StartLoad);  // "STOP and UNLOAD"
  EXPECT_TRUE(controllerState().loadVariant);
  EXPECT_FALSE(controllerState().autoRunRequested);
  Press(form_->Start);  // still reads "STOP": the loop is stopping
  EXPECT_TRUE(controllerState().startToggle);
  EXPECT_TRUE(controllerState().autoRunBusy);

  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(Status(), "Status: Ready");
  EXPECT_EQ(Physical(), (Discs{0, false, false, 0, 0}));
  EXPECT_EQ(OperatorLines(),
            (std::vector<std::string>{"User press START button", "User press STOP & UNLOAD button", kOpen,
                                      kClose, "ALX device ready"}));
  ExpectLoopEnded();
}

TEST_F(FeedingLoopTest, PausesEvenWhenItsEventCannotBeCreated) {
  machine_.FailNextEvents(1);
  OpenDevices();
  Press(form_->Start);
  // The pause falls back to an unscaled 100 ms sleep: a few passes in 300 ms,
  // where a loop without its pause would poll thousands of times.
  platform::SleepFor(std::chrono::milliseconds(300));
  EXPECT_LT(loader_.FramesWritten().size(), 50u);
  Press(form_->Start);
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(Status(), "Status: Ready");
  ExpectLoopEnded();
}

// A main window whose status line fails: the loop's body throws at its first
// step.
class BrokenWindow final : public workflows::WorkflowWindow {
 public:
  explicit BrokenWindow(platform::WindowHandle handle) : handle_(handle) {}
  platform::WindowHandle Handle() const override { return handle_; }
  void ShowStatus(const char*) override { throw std::runtime_error("the status line is gone"); }
  void DisableControls() override {}
  void EnableControls() override {}
  void SetStartCaptions(const char*, const char*) override {}
  void EnableStopCommands() override {}
  void CallOperator(const char*) override {}
  void ProveChannelInStep() override {}
  void AskForDiscs() override {}

 private:
  platform::WindowHandle handle_;
};

TEST_F(FeedingLoopTest, ABodyThatThrowsLeavesThePairIdleAndShowsTheErrorBox) {
  session_->app().SetTitle("Zentrel_V2.1.0");
  OpenDevices();
  // As a press of START starts the loop.
  ControllerState& state = controllerState();
  std::optional<workflows::WorkflowClaim> claim = workflows::TDevThread::Claim(form_->ClaimSlot());
  ASSERT_TRUE(claim.has_value());
  state.startToggle = true;
  state.autoRunBusy = true;
  state.autoRunRequested = true;
  BrokenWindow window(form_->Handle());
  ui::StartThread<workflows::TDevThread>(window, std::move(*claim));

  const auto box = session_->desktop().WaitForPendingBox(kPatience);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, "the status line is gone");
  EXPECT_EQ(box->caption, "Zentrel_V2.1.0");
  EXPECT_EQ(box->style, ui::kMbIconError);
  // The loop has ended before the box waits for the operator.
  ExpectLoopEnded();
  EXPECT_TRUE(form_->ClaimFree());
  session_->desktop().AnswerPendingBox(platform::kIdOk);
  ASSERT_TRUE(WaitForWorkers());

  Press(form_->Start);
  EXPECT_TRUE(state.autoRunBusy) << "START works again";
  ASSERT_TRUE(WaitFor([&] { return !loader_.FramesWritten().empty(); }));
  Press(form_->Start);
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(Status(), "Status: Ready");
}

}  // namespace
}  // namespace zentrel::testing
