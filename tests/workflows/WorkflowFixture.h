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
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/Unit1.h"
#include "link/CommandChannel.h"
#include "log/EventLog.h"
#include "log/LogFormat.h"
#include "platform/Handles.h"
#include "sim/SimAutoloader.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"
#include "state/ControllerState.h"
#include "ui/Thread.h"
#include "ui/headless/Headless.h"
#include "workflows/WorkflowClaim.h"

namespace zentrel::testing {

// The log's files, in memory.
class MemoryLogFiles final : public eventlog::LogFileSystem {
 public:
  eventlog::ReadOutcome ReadWhole(const std::string& path, std::string& bytes) override {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(path);
    if (found == files_.end()) return eventlog::ReadOutcome::kNotFound;
    bytes = found->second;
    return eventlog::ReadOutcome::kOk;
  }
  bool WriteWhole(const std::string& path, std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    files_[path] = std::string(bytes);
    return true;
  }
  bool Replace(const std::string& from, const std::string& to) override {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(from);
    if (found == files_.end()) return false;
    files_[to] = std::move(found->second);
    files_.erase(from);
    return true;
  }
  bool Remove(const std::string& path) override {
    std::lock_guard lock(mutex_);
    return files_.erase(path) != 0;
  }
  bool Exists(const std::string& path) override {
    std::lock_guard lock(mutex_);
    return files_.count(path) != 0;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
};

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

// The main window without its creation handler: the test opens the devices
// itself instead of running the initialisation workflow.
class TestForm1 final : public app::TForm1 {
 public:
  TestForm1() { OnCreate = nullptr; }
};

class WorkflowTest : public ::testing::Test {
 protected:
  static constexpr double kTimeScale = 0.01;
  static constexpr auto kPatience = std::chrono::seconds(5);

  void SetUp() override {
    ResetControllerState();
    ResetLogForTests(logFiles_, [] { return eventlog::LocalTime{2012, 3, 9, 8, 7, 39}; });
    machine_.SetTimeScale(kTimeScale);
    machine_.AddFileProvider(&drive_);
    machine_.AddFileProvider(&loader_);
    platform::InstallMachine(&machine_);
    session_ = std::make_unique<ui::headless::Session>();
    form_ = session_->app().CreateForm<TestForm1>();
    app::Form1 = form_;
    OpenLog();
  }

  void TearDown() override {
    EXPECT_TRUE(ui::Thread::WaitForAll(kPatience)) << "a worker is still running";
    EXPECT_TRUE(workflows::WorkflowClaim::TryClaim().has_value()) << "a workflow kept its claim";
    session_.reset();
    app::Form1 = nullptr;
    link::CloseChannel();
    platform::InstallMachine(nullptr);
    ResetLogForTests();
  }

  // What discovery would have done: the channel open, the drive letter set.
  void OpenDevices() {
    auto open = [this](const std::string& path) {
      return platform::UniqueHandle(machine_.CreateFile(
          path, platform::kGenericRead | platform::kGenericWrite, 0, platform::Machine::kOpenOverlapped));
    };
    ASSERT_TRUE(link::OpenChannel(open(loader_.readPipePath()), open(loader_.writePipePath())));
    controllerState().driveLetter = 'E';
  }

  // Handles the window's messages until `done` holds; false after kPatience.
  bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      session_->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  bool WaitForWorkers() { return ui::Thread::WaitForAll(kPatience); }

  // Clicks as the user would; fails the test when the component is disabled.
  void Press(ui::Component& component) {
    ASSERT_TRUE(session_->UserClick(component)) << component.Name() << " is not clickable";
  }

  // The log's messages in clear, repeats expanded.
  std::vector<std::string> LogMessages() {
    std::string bytes;
    logFiles_.ReadWhole(kLogFileName, bytes);
    std::vector<std::string> messages;
    for (std::string_view line : eventlog::SplitLines(bytes)) {
      const auto entry = eventlog::UnscrambleLine(line);
      EXPECT_TRUE(entry.has_value()) << "unreadable log line";
      if (!entry) continue;
      for (std::uint32_t i = 0; i < entry->repeatCount; ++i) messages.push_back(entry->message);
    }
    return messages;
  }
  // The log's messages without the exchange lines ("AT+C00: ...").
  std::vector<std::string> OperatorLines() {
    std::vector<std::string> lines;
    for (std::string& message : LogMessages()) {
      if (message.rfind("AT+", 0) != 0) lines.push_back(std::move(message));
    }
    return lines;
  }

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
