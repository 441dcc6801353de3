// A fixture for device selection, hot-plug handling and the initialisation
// workflow: a simulated machine built device by device (each autoloader with
// the drive whose tray its sensors watch), the main window on the headless
// framework with device-change broadcasts posted to it, and the event log in
// memory. Time on the simulated machine runs a thousand times faster, so the
// 500 ms pause of start-up costs half a millisecond.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/Unit1.h"
#include "discovery/DiscoveryLock.h"
#include "link/CommandChannel.h"
#include "log/EventLog.h"
#include "sim/MachineBuilder.h"
#include "sim/SimAutoloader.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"
#include "state/ControllerState.h"
#include "tests/support/LogReading.h"
#include "tests/support/MemoryLogFiles.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"
#include "tests/support/ProcessUntil.h"
#include "tests/workflows/WorkflowFixture.h"  // TestForm1
#include "ui/Thread.h"
#include "ui/headless/Headless.h"

namespace zentrel::testing {

class DiscoveryTest : public ::testing::Test {
 protected:
  static constexpr double kTimeScale = 0.001;
  static constexpr auto kPatience = std::chrono::seconds(10);
  // A window handle for discovery run without a window.
  static constexpr platform::WindowHandle kNoWindow = 0x4242;

  struct Drive {
    sim::BuiltDevice usb;
    std::unique_ptr<sim::SimDrive> model;
  };
  struct Loader {
    sim::BuiltDevice usb;
    std::unique_ptr<sim::SimAutoloader> model;
  };

  // The simulated machine and its device models, in destruction order.
  struct Rig {
    sim::SimMachine machine;
    sim::MachineBuilder builder{machine};
    std::deque<Drive> drives;  // destroyed after the autoloaders that watch them
    std::deque<Loader> loaders;
  };

  void SetUp() override { Begin(); }
  void TearDown() override { End(); }

  // A fresh machine with an empty root hub, a fresh window framework, the
  // process-wide state reset.
  void Begin() {
    logFiles_ = std::make_unique<MemoryLogFiles>();
    rig_ = std::make_unique<Rig>();
    ResetProcessForTests(&rig_->machine, *logFiles_, FixedLogTime);
    rig_->machine.SetTimeScale(kTimeScale);
    session_ = std::make_unique<ui::headless::Session>();
    // Windows delivers the broadcast to the window's thread; it is queued
    // like any other message.
    rig_->machine.SetBroadcastSink(
        [this](platform::WindowHandle window, std::uint32_t msg, std::uintptr_t code) {
          session_->backend().Enqueue(window, ui::Message{msg, code, 0, 0}, nullptr);
        });
    root_ = rig_->builder.AddRootHub();
    drive_ = nullptr;
    loader_ = nullptr;
    form_ = nullptr;
  }

  void End() {
    rig_->machine.SetBroadcastSink(nullptr);
    EndTest(session_, &rig_->machine, [this] { return form_ == nullptr || form_->ClaimFree(); });
    // The machine was treated as a real one must be, to the workers' end.
    for (const Loader& loader : rig_->loaders) {
      EXPECT_EQ(loader.model->Breaches(), std::vector<std::string>{})
          << "physical invariants of " << loader.usb.identity;
    }
    rig_.reset();
  }

  sim::MachineBuilder& builder() { return rig_->builder; }
  sim::SimMachine& machine() { return rig_->machine; }

  // A USB CD/DVD drive (letter E:, F:, ... unless told).
  Drive& AddDrive(const sim::BuiltHub& hub, int port, sim::DeviceOptions options = {}) {
    Drive& drive = rig_->drives.emplace_back();
    drive.usb = rig_->builder.AddCdDrive(hub, port, std::move(options));
    drive.model = std::make_unique<sim::SimDrive>(rig_->machine, drive.usb.driveLetter);
    rig_->machine.AddFileProvider(drive.model.get());
    rig_->builder.OnConnectionChange(drive.usb,
                                     [model = drive.model.get()](bool on) { model->SetConnected(on); });
    return drive;
  }

  // An autoloader whose sensors watch the tray of `drive`.
  Loader& AddLoader(const sim::BuiltHub& hub, int port, Drive& drive,
                    sim::AutoloaderModel model = sim::AutoloaderModel::kTk40,
                    sim::DeviceOptions options = {}) {
    Loader& loader = rig_->loaders.emplace_back();
    loader.usb = rig_->builder.AddAutoloader(hub, port, model, std::move(options));
    loader.model = std::make_unique<sim::SimAutoloader>(rig_->machine, *drive.model, loader.usb.identity);
    rig_->machine.AddFileProvider(loader.model.get());
    rig_->builder.OnConnectionChange(loader.usb,
                                     [model = loader.model.get()](bool on) { model->SetConnected(on); });
    return loader;
  }

  // The usual machine: the autoloader on port 3 and its drive E: on port 4 of
  // the root hub.
  void AddUsualDevices() {
    drive_ = &AddDrive(root_, 4);
    loader_ = &AddLoader(root_, 3, *drive_);
  }

  // Starts the program's main window: its creation handler opens the log and
  // starts the initialisation workflow.
  void StartProgram() { form_ = session_->app().CreateForm<TestForm1>(TestForm1::Creation::kAsTheProgram); }

  // The main window alone; the log open, nothing started.
  void OpenWindowOnly() {
    form_ = session_->app().CreateForm<TestForm1>();
    OpenLog();
  }

  // Handles every message waiting, once the broadcasts queued so far have
  // been delivered.
  void HandleBroadcasts() {
    ASSERT_TRUE(rig_->machine.WaitForBroadcasts());
    session_->ProcessMessages();
  }

  // Handles the window's messages until `done` holds; false after kPatience.
  bool WaitFor(const std::function<bool()>& done) { return ProcessUntil(*session_, kPatience, done); }
  // Handles messages until every worker has ended.
  bool WaitForWorkers() {
    return WaitFor([] { return ui::Thread::LiveCount() == 0; });
  }
  // Answers the next "No device found" question once it is up.
  void Answer(int answer) {
    const auto box = session_->desktop().WaitForPendingBox(kPatience);
    ASSERT_TRUE(box.has_value()) << "no question was asked";
    EXPECT_EQ(box->text, "No device found");
    EXPECT_EQ(box->caption, "Warning");
    EXPECT_EQ(box->style, platform::kMbRetryCancel | platform::kMbIconWarning);
    EXPECT_FALSE(box->onMainThread);
    session_->desktop().AnswerPendingBox(answer);
  }

  // The log's messages in clear, repeats expanded.
  std::vector<std::string> LogMessages() { return LoggedMessages(*logFiles_); }
  // The log's messages without the exchange lines ("AT+C00: ...").
  std::vector<std::string> OperatorLines() { return zentrel::testing::OperatorLines(LogMessages()); }
  std::size_t LinesEqualTo(std::string_view text) {
    const auto lines = LogMessages();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
  }

  std::string Status() const { return form_->strStatus.Caption(); }
  bool AnyCommandEnabled() const {
    const ui::Component* commands[] = {&form_->Start,    &form_->StartLoad,      &form_->Load,
                                       &form_->UnLoad,   &form_->StartItem,      &form_->StartLoadItem,
                                       &form_->StopItem, &form_->StopUnLoadItem, &form_->ReflashItem,
                                       &form_->LoadItem, &form_->UnLoadItem,     &form_->RejectItem};
    return std::any_of(std::begin(commands), std::end(commands),
                       [](const ui::Component* command) { return command->Enabled(); });
  }
  bool ChannelOpen() const { return link::ChannelOpen(); }

  std::unique_ptr<MemoryLogFiles> logFiles_;
  std::unique_ptr<Rig> rig_;
  std::unique_ptr<ui::headless::Session> session_;
  sim::BuiltHub root_;
  Drive* drive_ = nullptr;
  Loader* loader_ = nullptr;
  TestForm1* form_ = nullptr;
};

}  // namespace zentrel::testing
