// The operator who hid the window in the notification area is called by a
// balloon from the tray icon when the desk needs them: the feeding loop ends
// with an error (the balloon shows the status), the autoloader is removed, or
// the loop has taken a disc off and no disc waits (it asks for discs and goes
// on waiting). Once per event, and only while the window is hidden; the
// status line and the log stay as they are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/OperatorCall.h"
#include "tests/simprogram/ProgramOnDesk.h"

namespace zentrel::testing {
namespace {

using Fault = sim::SimAutoloader::Fault;

class OperatorCallTest : public ::testing::TestWithParam<bool> {
 protected:
  // One disc in the input: START and LOAD puts it into the drive.
  OperatorCallTest() : program_(OneDiscDesk()) {
    program_.Start();
    program_.session().desktop().SetResponder([](const ui::headless::MessageBoxCall& box) {
      return box.caption == "Information" ? platform::kIdOk : platform::kIdCancel;
    });
    EXPECT_TRUE(program_.WaitForWorkers());
    EXPECT_EQ(program_.Status(), "Status: Ready");
  }

  static simexe::Scenario OneDiscDesk() {
    simexe::Scenario scenario = HundredTimesFaster();
    scenario.inputDiscs = 1;
    return scenario;
  }

  // The window hidden in the notification area (the test's parameter), or
  // left shown; then START and LOAD, with its disc in the drive.
  void StartFeeding() {
    ShowOrHide();
    ASSERT_TRUE(program_.Press(program_.form().StartLoad));
    ASSERT_TRUE(program_.WaitFor([&] { return program_.View().discOnTray && !program_.View().trayOut; }));
  }

  void ShowOrHide() {
    program_.form().Show();
    if (hidden()) program_.form().Perform(ui::kWmSysCommand, ui::kScMinimize, 0);
    ASSERT_EQ(program_.form().Visible(), !hidden());
  }

  bool hidden() const { return GetParam(); }

  // The balloons the shell has shown so far: their texts.
  std::vector<std::string> Balloons() {
    program_.session().ProcessMessages();
    std::vector<std::string> texts;
    for (const auto& call : program_.session().desktop().NotifyIconCalls()) {
      if ((call.data.uFlags & platform::kNifInfo) == 0 || !call.accepted) continue;
      EXPECT_EQ(call.operation, platform::kNimModify);
      EXPECT_EQ(call.data.uID, app::kTrayIconId);
      EXPECT_STREQ(call.data.szInfoTitle, "Zentrel");
      texts.emplace_back(call.data.szInfo);
    }
    return texts;
  }
  std::vector<std::string> Expected(std::vector<std::string> texts) const {
    return hidden() ? texts : std::vector<std::string>{};
  }

  ProgramOnDesk program_;
};

TEST_P(OperatorCallTest, AnEmptyInputAsksForDiscsOnceAndTheLoopGoesOn) {
  StartFeeding();
  program_.desk().EjectTray();  // the finished disc: taken off, none to follow
  ASSERT_TRUE(program_.WaitFor([&] { return program_.View().outputDiscs == 1; }));
  // Many passes later the loop still waits, and was asked for discs once.
  program_.WaitFor([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_GT(ui::Thread::LiveCount(), 0) << "the loop ended";
  EXPECT_EQ(program_.Status(), "Status: Tray detecting");
  EXPECT_EQ(Balloons(), Expected({app::kAskForDiscs}));
  for (const auto& call : program_.session().desktop().NotifyIconCalls()) {
    if (call.data.uFlags & platform::kNifInfo) {
      EXPECT_EQ(call.data.dwInfoFlags, platform::kNiifInfo);
    }
  }
}

TEST_P(OperatorCallTest, ALoopEndedByAnErrorShowsItsStatus) {
  StartFeeding();
  program_.desk().SetFault(Fault::kNoReply);
  ASSERT_TRUE(program_.WaitForWorkers());
  EXPECT_EQ(program_.Status(), "Status: Device error");
  EXPECT_EQ(program_.OperatorLines().back(), "Device error");
  EXPECT_EQ(Balloons(), Expected({"Status: Device error"}));
}

// The removal calls at once, and the loop's end by the closed channel calls
// again, before or after it; a later balloon replaces an earlier one (or
// takes its place when both come before the window's thread could make the
// first).
TEST_P(OperatorCallTest, TheAutoloaderRemovedWhileFeeding) {
  StartFeeding();
  program_.desk().SetLoaderPlugged(false);
  ASSERT_TRUE(program_.WaitFor([&] {
    const std::vector<std::string> lines = program_.OperatorLines();
    return ui::Thread::LiveCount() == 0 &&
           std::find(lines.begin(), lines.end(), "ALX device removed") != lines.end();
  }));
  const std::vector<std::string> balloons = Balloons();
  if (!hidden()) {
    EXPECT_TRUE(balloons.empty());
    return;
  }
  EXPECT_GE(balloons.size(), 1u);
  EXPECT_LE(balloons.size(), 2u);
  for (const std::string& balloon : balloons) {
    EXPECT_TRUE(balloon == "Status: No devices found" || balloon == "Status: Device error" ||
                balloon == "Status: Unload disc error" || balloon == "Status: Load disc error")
        << balloon;
  }
}

TEST_P(OperatorCallTest, TheAutoloaderRemovedWhileIdle) {
  ShowOrHide();
  program_.desk().SetLoaderPlugged(false);
  ASSERT_TRUE(program_.WaitFor([&] { return program_.Status() == "Status: No devices found"; }));
  EXPECT_EQ(program_.OperatorLines().back(), "ALX device removed");
  EXPECT_EQ(Balloons(), Expected({"Status: No devices found"}));
}

// A call the shell refuses (it is restarting, or not there yet) is made when
// it comes back and broadcasts "TaskbarCreated", unless the operator saw the
// window meanwhile or a newer call took its place.
TEST_P(OperatorCallTest, ACallTheShellRefusedIsMadeWhenTheShellComesBack) {
  struct Row {
    const char* name;
    std::function<void(app::TForm1&)> meanwhile;
    std::vector<std::string> made;
  } const rows[] = {
      {"nothing else", [](app::TForm1&) {}, {"Status: Device error"}},
      {"the window shown and hidden again",
       [](app::TForm1& form) {
         form.Show();
         form.Perform(ui::kWmSysCommand, ui::kScMinimize, 0);
       },
       {}},
      {"a newer call",
       [](app::TForm1& form) { form.CallOperator("Status: Load disc error"); },
       {"Status: Load disc error"}},
  };
  ui::headless::HeadlessDesktop& desktop = program_.session().desktop();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShowOrHide();
    const std::size_t before = Balloons().size();
    desktop.SetShellRefusesIcons(true);
    program_.form().CallOperator("Status: Device error");
    program_.session().ProcessMessages();
    row.meanwhile(program_.form());
    program_.session().ProcessMessages();
    ASSERT_EQ(Balloons().size(), before);
    desktop.SetShellRefusesIcons(false);
    desktop.RestartShell();
    std::vector<std::string> made = Balloons();
    made.erase(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(made, Expected(row.made));
  }
}

INSTANTIATE_TEST_SUITE_P(Window, OperatorCallTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Hidden" : "Shown";
                         });

}  // namespace
}  // namespace zentrel::testing
