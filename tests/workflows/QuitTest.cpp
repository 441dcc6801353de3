// Quitting while a workflow runs: the exit confirmation stops the feeding
// loop at its next pass, and a worker that outlives the quit path touches
// neither the closed channel nor the released log.
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "link/CommandChannel.h"
#include "platform/Desktop.h"
#include "platform/Sync.h"
#include "tests/workflows/WorkflowFixture.h"

namespace zentrel::testing {
namespace {

using QuitTest = WorkflowTest;

const std::string kQuitLine = "Quit Zentrel";
const std::string kRule(69, '-');

TEST_F(QuitTest, ExitConfirmedWhileTheLoopRunsStopsItAtItsNextPassWithoutMovingAnything) {
  loader_.SetInputDiscs(3);
  OpenDevices();
  Press(form_->StartLoad);
  ASSERT_TRUE(WaitFor([&] { return Physical() == Discs{2, false, true, 0, 0}; })) << Physical();
  const int ejects = drive_.ejectRequests();

  session_->desktop().QueueAnswer(platform::kIdOk);
  Press(form_->QuitAutozentrel1);
  ASSERT_TRUE(WaitForWorkers());

  const auto boxes = session_->desktop().MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Zentrel is running, do you want to exit?");
  EXPECT_EQ(boxes[0].caption, "Information");
  EXPECT_FALSE(controllerState().autoRunRequested);
  EXPECT_FALSE(controllerState().autoRunBusy);
  // START and LOAD would unload at a normal stop; at quit the channel is
  // gone, so the loop leaves the disc where it is.
  EXPECT_EQ(Physical(), (Discs{2, false, true, 0, 0}));
  EXPECT_EQ(drive_.ejectRequests(), ejects);
  const std::vector<std::string> lines = OperatorLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{kQuitLine, kRule}));
}

// The operator presses STOP and UNLOAD and then closes the window. While the
// exit confirmation is up the loop waits at its stop and moves nothing;
// after OK it ends without moving anything, after Cancel it stops as usual
// (the tray opens, finds no disc, closes again).
struct ConfirmationCase {
  const char* name;
  int answer;
  bool quits;
  std::vector<std::string> lines;
};

void PrintTo(const ConfirmationCase& row, std::ostream* out) {
  *out << row.name;
}

class ExitConfirmationTest : public WorkflowTest, public ::testing::WithParamInterface<ConfirmationCase> {
 protected:
  // With the pauses held and a worker waiting at one: lets it through that
  // pause and waits until it waits at its next one.
  bool StepToTheNextPause() {
    machine_.ReleasePauses();
    const bool left = Within([&] { return machine_.PausesWaiting() == 0; });
    machine_.HoldPauses();
    return left && Within([&] { return machine_.PausesWaiting() == 1; });
  }

  // Waits on another thread's progress without handling messages (the main
  // thread is inside the question).
  static bool Within(const std::function<bool()>& done) {
    const auto deadline = platform::SteadyNow() + kPatience;
    while (!done()) {
      if (platform::SteadyNow() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

TEST_P(ExitConfirmationTest, WhileTheQuestionIsUpTheStoppingLoopWaitsAtItsStop) {
  const ConfirmationCase& row = GetParam();
  OpenDevices();
  Press(form_->Start);
  ASSERT_TRUE(WaitFor([&] { return loader_.FramesWritten().size() >= 3; }));
  machine_.HoldPauses();
  ASSERT_TRUE(WaitFor([&] { return machine_.PausesWaiting() == 1; }));  // between two passes
  Press(form_->StartLoad);                                              // "STOP and UNLOAD"

  const std::size_t frames = loader_.FramesWritten().size();
  const int ejects = drive_.ejectRequests();
  bool stepped = true;
  bool moved = false;
  session_->desktop().SetResponder([&](const ui::headless::MessageBoxCall&) {
    // The first step takes the loop to its stop; the next ones show it
    // waiting there.
    for (int step = 0; step < 5 && stepped; ++step) {
      stepped = StepToTheNextPause();
      moved = moved || loader_.FramesWritten().size() != frames || drive_.ejectRequests() != ejects;
    }
    machine_.ReleasePauses();
    return row.answer;
  });
  Press(form_->QuitAutozentrel1);
  ASSERT_TRUE(WaitForWorkers());

  EXPECT_TRUE(stepped) << "the loop did not wait at its stop";
  EXPECT_FALSE(moved) << "the loop moved while the question was up";
  const auto boxes = session_->desktop().MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Zentrel is running, do you want to exit?");
  EXPECT_EQ(session_->app().Terminated(), row.quits);
  EXPECT_EQ(controllerState().quitRequested, row.quits);
  EXPECT_EQ(link::ChannelOpen(), !row.quits);
  EXPECT_FALSE(controllerState().autoRunBusy);
  EXPECT_EQ(OperatorLines(), row.lines);
  if (row.quits) {
    EXPECT_EQ(loader_.FramesWritten().size(), frames) << "a frame was sent after OK";
    EXPECT_EQ(drive_.ejectRequests(), ejects);
  } else {
    EXPECT_EQ(drive_.ejectRequests(), ejects + 1) << "the stop opens the tray";
    EXPECT_EQ(Physical(), (Discs{0, false, false, 0, 0}));
    EXPECT_EQ(Status(), "Status: Ready");
    EXPECT_EQ(form_->Start.Caption(), "START");
    EXPECT_EQ(form_->StartLoad.Caption(), "START and LOAD");
    EXPECT_EQ(EnabledCommands(), IdleCommands());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ExitConfirmationTest,
    ::testing::Values(ConfirmationCase{"OK",
                                       platform::kIdOk,
                                       true,
                                       {"User press START button", "User press STOP & UNLOAD button",
                                        kQuitLine, kRule}},
                      ConfirmationCase{"Cancel",
                                       platform::kIdCancel,
                                       false,
                                       {"User press START button", "User press STOP & UNLOAD button",
                                        "CD/DVD tray to open", "CD/DVD tray to close", "ALX device ready"}}),
    RowName());

// The failure the quit caused is not reported: the status line keeps what
// the operation showed last, and nothing more is logged.
TEST_F(QuitTest, SingleOperationOutlivingTheQuitPathEndsQuietly) {
  // The tray takes 200 ms to open: the quit path runs meanwhile.
  drive_.SetTrayTravelMs(20000);
  loader_.SetInputDiscs(3);
  OpenDevices();
  Press(form_->Load);
  ASSERT_TRUE(WaitFor([&] { return drive_.ejectRequests() == 1; }));
  Press(form_->QuitAutozentrel1);  // no loop: no question
  EXPECT_FALSE(link::ChannelOpen());
  ASSERT_TRUE(WaitForWorkers());

  EXPECT_TRUE(session_->desktop().MessageBoxes().empty());
  EXPECT_EQ(Status(), "Status: Disc loading");
  EXPECT_EQ(loader_.inputDiscs(), 3);
  EXPECT_EQ(OperatorLines(),
            (std::vector<std::string>{"User press load button, Disc loading...", kQuitLine, kRule}));
}

TEST_F(QuitTest, WorkerOutlivingTheProgramsEndChangesOnlyTheRecords) {
  drive_.SetTrayTravelMs(20000);
  loader_.SetInputDiscs(3);
  OpenDevices();
  Press(form_->Load);
  ASSERT_TRUE(WaitFor([&] { return drive_.ejectRequests() == 1; }));
  Press(form_->QuitAutozentrel1);
  // The end of the program gives the worker no time: the windows are
  // destroyed, the forms kept for the worker, and the application goes.
  session_->app().Finish(std::chrono::milliseconds(0));
  const std::size_t changes = session_->backend().Journal().size();
  ASSERT_TRUE(WaitForWorkers());

  EXPECT_EQ(form_->strStatus.Caption(), "Status: Disc loading");
  EXPECT_EQ(session_->backend().Journal().size(), changes)
      << "a control change reached the window framework after the window was destroyed";
  delete form_;  // let go by the application while the worker ran
  form_ = nullptr;
}

}  // namespace
}  // namespace zentrel::testing
