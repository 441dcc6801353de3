// Quitting while a workflow runs: the exit confirmation stops the feeding
// loop at its next pass, and a worker that outlives the quit path touches
// neither the closed channel nor the released log.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/CommandChannel.h"
#include "platform/Desktop.h"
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

TEST_F(QuitTest, ExitCancelledWhileTheLoopStopsLetsItStopAsUsual) {
  OpenDevices();
  Press(form_->Start);
  ASSERT_TRUE(WaitFor([&] { return loader_.FramesWritten().size() >= 3; }));
  Press(form_->StartLoad);  // "STOP and UNLOAD"
  // The operator then closes the window and takes a moment to answer Cancel;
  // meanwhile the loop reaches its stop.
  session_->desktop().SetResponder([](const ui::headless::MessageBoxCall&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return platform::kIdCancel;
  });
  Press(form_->QuitAutozentrel1);
  ASSERT_TRUE(WaitForWorkers());

  EXPECT_EQ(session_->desktop().MessageBoxes().size(), 1u);
  EXPECT_FALSE(controllerState().quitRequested);
  EXPECT_TRUE(link::ChannelOpen());
  EXPECT_EQ(Status(), "Status: Ready");
  EXPECT_EQ(form_->Start.Caption(), "START");
  EXPECT_EQ(form_->StartLoad.Caption(), "START and LOAD");
  EXPECT_EQ(EnabledCommands(), IdleCommands());
  EXPECT_EQ(OperatorLines(),
            (std::vector<std::string>{"User press START button", "User press STOP & UNLOAD button",
                                      "CD/DVD tray to open", "CD/DVD tray to close", "ALX device ready"}));
}

TEST_F(QuitTest, SingleOperationOutlivingTheQuitPathFailsAtOnceAndLogsNothingMore) {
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
  EXPECT_EQ(Status(), "Status: Load disc error");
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

  EXPECT_EQ(form_->strStatus.Caption(), "Status: Load disc error");
  EXPECT_EQ(session_->backend().Journal().size(), changes)
      << "a control change reached the window framework after the window was destroyed";
  delete form_;  // let go by the application while the worker ran
  form_ = nullptr;
}

}  // namespace
}  // namespace zentrel::testing
