// The command handlers: the refusal without devices, and a second command
// that arrives before the first workflow has disabled the commands.
#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

#include "link/CommandChannel.h"
#include "tests/workflows/WorkflowFixture.h"

namespace zentrel::testing {
namespace {

using CommandHandlersTest = WorkflowTest;

TEST_F(CommandHandlersTest, EveryCommandWithoutDevicesOnlySaysSo) {
  ControllerState& state = controllerState();
  for (ui::Component* command :
       std::initializer_list<ui::Component*>{&form_->Start, &form_->StartLoad, &form_->Load, &form_->UnLoad,
                                             &form_->ReflashItem, &form_->RejectItem, &form_->StopItem,
                                             &form_->StopUnLoadItem, &form_->LoadItem, &form_->UnLoadItem}) {
    form_->strStatus.SetCaption("Status: None");
    state.refreshMode = true;
    command->Click();
    EXPECT_EQ(Status(), "Status: No devices found") << command->Name();
    EXPECT_FALSE(state.startToggle) << command->Name() << ": the next press must again be a start";
    EXPECT_FALSE(state.autoRunBusy) << command->Name();
    EXPECT_FALSE(state.loadVariant) << command->Name();
    EXPECT_TRUE(state.refreshMode) << command->Name();
    EXPECT_EQ(ui::Thread::LiveCount(), 0u) << command->Name();
  }
  EXPECT_EQ(OperatorLines(), std::vector<std::string>{});

  // Once the devices are open the same press starts the loop.
  OpenDevices();
  Press(form_->Start);
  EXPECT_TRUE(state.autoRunBusy);
  // The loop polls only once its start has enabled the stop commands.
  ASSERT_TRUE(WaitFor([&] { return !loader_.FramesWritten().empty(); }));
  Press(form_->Start);
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(OperatorLines(), (std::vector<std::string>{"User press START button", "User press STOP button",
                                                       "ALX device ready"}));
}

// When a workflow gives the commands back, the autoloader is already free:
// a press the moment they come back starts the next workflow.
TEST_F(CommandHandlersTest, TheAutoloaderIsFreeWhenTheCommandsComeBack) {
  OpenDevices();
  struct Seen {
    platform::Mutex mutex{"seen"};
    std::vector<bool> claimFree;  // at each enabling of LOAD by a worker
  } seen;
  session_->backend().SetChangeObserver([&](const ui::headless::ComponentChange& change) {
    if (change.component != "Load" || !change.state.enabled || session_->backend().OnWindowThread()) return;
    const bool free = !form_->ClaimSlot().Held();
    std::lock_guard lock(seen.mutex);
    seen.claimFree.push_back(free);
  });
  for (ui::Component* start : {&form_->Load, &form_->UnLoad, &form_->Start}) {
    const std::size_t framesBefore = loader_.FramesWritten().size();
    Press(*start);
    if (start == &form_->Start) {
      // The loop polls only once its start has enabled STOP; the frames of
      // the workflows before it do not count.
      ASSERT_TRUE(WaitFor([&] { return loader_.FramesWritten().size() > framesBefore; }));
      Press(form_->Start);  // STOP
    }
    ASSERT_TRUE(WaitForWorkers()) << start->Name();
  }
  session_->backend().SetChangeObserver(nullptr);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.claimFree, std::vector<bool>(3, true));
}

struct DoubleCommandCase {
  const char* name;
  ui::Component& (*first)(app::TForm1&);
  ui::Component& (*second)(app::TForm1&);
  const char* firstLine;
  bool loadVariant;          // as the first command set it
  const char* secondStatus;  // what the second command would show; null: nothing
};

void PrintTo(const DoubleCommandCase& row, std::ostream* out) {
  *out << row.name;
}

ui::Component& LoadButton(app::TForm1& form) {
  return form.Load;
}
ui::Component& UnLoadButton(app::TForm1& form) {
  return form.UnLoad;
}
ui::Component& StartButton(app::TForm1& form) {
  return form.Start;
}
ui::Component& StartLoadButton(app::TForm1& form) {
  return form.StartLoad;
}
ui::Component& LoadItem(app::TForm1& form) {
  return form.LoadItem;
}
ui::Component& RejectItem(app::TForm1& form) {
  return form.RejectItem;
}

class DoubleCommandTest : public WorkflowTest, public ::testing::WithParamInterface<DoubleCommandCase> {};

TEST_P(DoubleCommandTest, SecondCommandBeforeTheFirstWorkflowLocksTheCommandsStartsNothing) {
  const DoubleCommandCase& row = GetParam();
  // Each tray move takes 200 ms, so the first workflow is still running when
  // the second click arrives; the click bypasses the enabled state, as a
  // click queued before the commands were disabled would.
  drive_.SetTrayTravelMs(20000);
  loader_.SetInputDiscs(3);
  OpenDevices();
  row.first(*form_).Click();
  row.second(*form_).Click();

  const ControllerState& state = controllerState();
  EXPECT_EQ(state.loadVariant, row.loadVariant) << row.name << ": the flags changed under the first workflow";
  EXPECT_FALSE(state.rejectMode) << row.name;
  if (row.secondStatus != nullptr) {
    for (const ui::headless::ComponentChange& change : session_->backend().Journal()) {
      if (change.component == "strStatus") {
        EXPECT_NE(change.state.caption, row.secondStatus) << row.name;
      }
    }
  }
  EXPECT_EQ(OperatorLines(), std::vector<std::string>{row.firstLine}) << row.name;
  EXPECT_EQ(ui::Thread::LiveCount(), 1u) << row.name;

  if (state.autoRunBusy) {
    // The loop disables every command before it enables its stop commands.
    ASSERT_TRUE(WaitFor([this] { return form_->Start.Enabled(); })) << row.name;
    Press(form_->Start);  // stop the loop
  }
  ASSERT_TRUE(WaitForWorkers()) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DoubleCommandTest,
    ::testing::Values(DoubleCommandCase{"load then unload", LoadButton, UnLoadButton,
                                        "User press load button, Disc loading...", true,
                                        "Status: Disc unloading"},
                      DoubleCommandCase{"load twice", LoadButton, LoadItem,
                                        "User press load button, Disc loading...", true, nullptr},
                      DoubleCommandCase{"start then load", StartButton, LoadItem, "User press START button",
                                        false, "Status: Disc loading"},
                      DoubleCommandCase{"start then reject", StartButton, RejectItem,
                                        "User press START button", false, "Status: Disc rejecting"},
                      DoubleCommandCase{"unload then start and load", UnLoadButton, StartLoadButton,
                                        "User press unload button, Disc unloading...", false, nullptr}),
    RowName());

// Presses of START while the loop ends: each is either taken by the stop of
// the ending loop or comes after its end; none leaves the toggle in its
// started half with no loop to stop. The devices are closed, so a press
// after the end starts nothing and leaves the toggle idle. The loop's end
// takes a few nanoseconds, so many rounds of presses meet it.
TEST_F(CommandHandlersTest, PressesMeetingTheEndOfTheLoopNeverLeaveTheToggleStarted) {
  constexpr int kRounds = 200;
  const ControllerState& state = controllerState();
  int presses = 0;
  for (int round = 0; round < kRounds; ++round) {
    OpenDevices();
    Press(form_->Start);
    link::CloseChannel();  // the loop's next poll fails: it ends
    while (ui::Thread::LiveCount() != 0) {
      form_->Start.Click();
      ++presses;
      // Read in this order: once no loop exists, its end has cleared the toggle.
      const bool busy = state.autoRunBusy;
      ASSERT_FALSE(!busy && state.startToggle)
          << "round " << round << ": the toggle is started, no loop runs";
    }
    ASSERT_FALSE(state.startToggle) << "round " << round;
  }
  RecordProperty("presses", presses);
}

// The loop's thread cannot be created after the press has set the flags:
// the framework reports the error, and the pair is idle again, so the next
// press starts a loop and a close asks nothing.
TEST_F(CommandHandlersTest, ALoopWhoseThreadCannotStartLeavesThePairIdle) {
  OpenDevices();
  ui::Thread::FailNextStartForTests();
  EXPECT_THROW(form_->Start.Click(), std::system_error);
  const ControllerState& state = controllerState();
  EXPECT_FALSE(state.startToggle);
  EXPECT_FALSE(state.autoRunRequested);
  EXPECT_FALSE(state.autoRunBusy);
  EXPECT_EQ(ui::Thread::LiveCount(), 0u);
  EXPECT_TRUE(form_->ClaimFree());

  Press(form_->Start);
  ASSERT_TRUE(WaitFor([&] { return !loader_.FramesWritten().empty(); }));
  Press(form_->Start);
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(Status(), "Status: Ready");
  EXPECT_EQ(OperatorLines(), (std::vector<std::string>{"User press START button", "User press START button",
                                                       "User press STOP button", "ALX device ready"}));
}

}  // namespace
}  // namespace zentrel::testing
