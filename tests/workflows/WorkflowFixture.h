// A fixture for the workflows and the command handlers: the main window on
// the headless framework, a simulated autoloader with its drive E: whose
// channel and drive letter the fixture sets up (discovery is not part of
// these tests), and the event log kept in memory. Time on the simulated
// machine runs a hundred times faster, so the loop's 100 ms pause costs
// 1 ms, and the mechanism takes no time unless a test asks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "log/EventLog.h"
#include "sim/SimAutoloader.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"
#include "state/ControllerState.h"
#include "tests/support/LogReading.h"
#include "tests/support/MemoryLogFiles.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"
#include "tests/support/ProcessUntil.h"
#include "tests/support/SimChannel.h"
#include "ui/Thread.h"
#include "ui/headless/Headless.h"

namespace zentrel::testing {

// The physical state of the simulated device.
struct Discs {
  int input;
  bool trayOut;
  bool onTray;
  int output;
  int reject;
  bool operator==(const Discs&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Discs& discs) {
  return out << "{input " << discs.input << ", tray " << (discs.trayOut ? "out" : "in") << ", "
             << (discs.onTray ? "disc on tray" : "no disc on tray") << ", output " << discs.output
             << ", reject " << discs.reject << "}";
}

// Names each row of a parameterised test after its `name`.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    std::string name = info.param.name;
    for (char& c : name) {
      if (c == ' ') c = '_';
    }
    return name;
  }
};

// The main window, by default without its creation handler, for tests that
// open the devices or run discovery themselves instead of the
// initialisation workflow.
class TestForm1 final : public app::TForm1 {
 public:
  enum class Creation { kNothing, kAsTheProgram };
  explicit TestForm1(Creation creation = Creation::kNothing) {
    if (creation == Creation::kNothing) OnCreate = nullptr;
  }
  // Free when no workflow holds the autoloader.
  bool ClaimFree() { return autoloaderClaim_.TryClaim().has_value(); }
  workflows::ClaimSlot& ClaimSlot() { return autoloaderClaim_; }
};

class WorkflowTest : public ::testing::Test {
 protected:
  static constexpr double kTimeScale = 0.01;
  static constexpr auto kPatience = std::chrono::seconds(5);

  void SetUp() override {
    ResetProcessForTests(&machine_, logFiles_, FixedLogTime);
    machine_.SetTimeScale(kTimeScale);
    machine_.AddFileProvider(&drive_);
    machine_.AddFileProvider(&loader_);
    session_ = std::make_unique<ui::headless::Session>();
    form_ = session_->app().CreateForm<TestForm1>();
    OpenLog();
  }

  // A test that ends the program itself has let the window go.
  void TearDown() override {
    EndTest(session_, &machine_, [this] { return form_ == nullptr || form_->ClaimFree(); });
    // The machine was treated as a real one must be, to the workers' end.
    EXPECT_EQ(loader_.Breaches(), std::vector<std::string>{}) << "physical invariants";
  }

  // What discovery would have done: the channel open, the drive letter set.
  void OpenDevices() {
    ASSERT_TRUE(OpenChannelTo(machine_, loader_));
    controllerState().driveLetter = 'E';
  }

  // Handles the window's messages until `done` holds; false after kPatience.
  bool WaitFor(const std::function<bool()>& done) { return ProcessUntil(*session_, kPatience, done); }
  bool WaitForWorkers() { return ui::Thread::WaitForAll(kPatience); }

  // Clicks as the user would; fails the test when the component is disabled.
  void Press(ui::Component& component) {
    ASSERT_TRUE(session_->UserClick(component)) << component.Name() << " is not clickable";
  }

  // The log's messages in clear, repeats expanded.
  std::vector<std::string> LogMessages() { return LoggedMessages(logFiles_); }
  // The log's messages without the exchange lines ("AT+C00: ...").
  std::vector<std::string> OperatorLines() { return zentrel::testing::OperatorLines(LogMessages()); }

  std::string Status() const { return form_->strStatus.Caption(); }

  // The device commands that are enabled, by component name.
  std::vector<std::string> EnabledCommands() const {
    std::vector<std::string> names;
    for (const ui::Component* command : std::initializer_list<const ui::Component*>{
             &form_->Start, &form_->StartLoad, &form_->Load, &form_->UnLoad, &form_->StartItem,
             &form_->StartLoadItem, &form_->StopItem, &form_->StopUnLoadItem, &form_->ReflashItem,
             &form_->LoadItem, &form_->UnLoadItem, &form_->RejectItem}) {
      if (command->Enabled()) names.push_back(command->Name());
    }
    return names;
  }

  static std::vector<std::string> IdleCommands() {
    return {"Start",         "StartLoad",   "Load",     "UnLoad",     "StartItem",
            "StartLoadItem", "ReflashItem", "LoadItem", "UnLoadItem", "RejectItem"};
  }
  static std::vector<std::string> LoopCommands() {
    return {"Start", "StartLoad", "StopItem", "StopUnLoadItem"};
  }

  Discs Physical() const {
    const sim::SimDrive::TrayView tray = drive_.tray();
    return {loader_.inputDiscs(), tray.out, tray.disc, loader_.outputDiscs(), loader_.rejectDiscs()};
  }

  MemoryLogFiles logFiles_;
  sim::SimMachine machine_;
  sim::SimDrive drive_{machine_, 'E'};
  sim::SimAutoloader loader_{machine_, drive_};
  std::unique_ptr<ui::headless::Session> session_;
  TestForm1* form_ = nullptr;
};

}  // namespace zentrel::testing
