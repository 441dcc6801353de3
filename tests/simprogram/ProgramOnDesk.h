// The whole program, headless, on the machine a scenario describes: what
// zentrel-sim.exe is without its windows. The person at the desk acts through
// desk() (eject, discs, plugs, faults) and presses the program's commands;
// device-change broadcasts reach the main window's queue as Windows delivers
// them. The event log is kept in memory.
//
// The program can be ended and started again on the same desk, as an
// operator restarts it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Unit1.h"
#include "discovery/DiscoveryLock.h"
#include "link/CommandChannel.h"
#include "log/EventLog.h"
#include "platform/Desktop.h"
#include "sim/program/ScenarioMachine.h"
#include "state/ControllerState.h"
#include "tests/support/LogReading.h"
#include "tests/support/MemoryLogFiles.h"
#include "tests/support/ProcessReset.h"
#include "tests/support/ProcessUntil.h"
#include "ui/Thread.h"
#include "ui/headless/Headless.h"

namespace zentrel::testing {

// The end-to-end machine's timings, a hundred times faster: a status reply
// may take 20 ms, a load 450 ms, before it counts as missing.
inline simexe::Scenario HundredTimesFaster() {
  simexe::Scenario scenario;
  scenario.timeScale = 0.01;
  scenario.trayTravelMs = 150;
  scenario.statusReplyMs = 5;
  scenario.initMs = 20;
  scenario.loadMs = 150;
  scenario.unloadStepMs = 150;
  scenario.arrivalStageMs = 30;
  return scenario;
}

class ProgramOnDesk {
 public:
  static constexpr auto kPatience = std::chrono::seconds(30);

  // The log's lines are stamped by `clock`, a fixed time unless told.
  explicit ProgramOnDesk(const simexe::Scenario& scenario, eventlog::LogClock clock = FixedLogTime)
      : desk_(scenario) {
    ResetProcessForTests(&desk_.machine(), logFiles_, std::move(clock));
  }

  ~ProgramOnDesk() {
    End();
    ResetProcessForTests(nullptr);
  }
  ProgramOnDesk(const ProgramOnDesk&) = delete;
  ProgramOnDesk& operator=(const ProgramOnDesk&) = delete;

  // Starts the program: the main window's creation starts the initialisation.
  void Start() {
    session_ = std::make_unique<ui::headless::Session>();
    desk_.machine().SetBroadcastSink(
        [this](platform::WindowHandle window, std::uint32_t msg, std::uintptr_t code) {
          session_->backend().Enqueue(window, ui::Message{msg, code, 0, 0}, nullptr);
        });
    form_ = session_->app().CreateForm<app::TForm1>();
  }

  // Ends the program as its close box does (OK to the exit question, if it
  // comes) and waits for its workers; false when they did not end.
  bool End() {
    if (session_ == nullptr) return true;
    if (!session_->app().Terminated()) {
      session_->desktop().QueueAnswer(platform::kIdOk);
      form_->Perform(ui::kWmSysCommand, ui::kScClose, 0);
    }
    const bool ended = WaitFor([] { return ui::Thread::LiveCount() == 0; });
    desk_.machine().SetBroadcastSink(nullptr);
    session_.reset();
    form_ = nullptr;
    link::CloseChannel();
    return ended;
  }

  // Ends the program and starts it again on the same desk, as a new process.
  bool Restart() {
    const bool ended = End();
    link::ResetChannelForTests();
    ResetControllerState();
    discovery::ResetDiscoveryForTests();
    Start();
    return ended;
  }

  // Handles the main window's messages until `done` holds; false after the
  // patience.
  bool WaitFor(const std::function<bool()>& done, std::chrono::steady_clock::duration patience = kPatience) {
    return ProcessUntil(*session_, patience, done);
  }
  bool WaitForWorkers() {
    return WaitFor([] { return ui::Thread::LiveCount() == 0; });
  }
  // Clicks as the user would; false when the component is disabled.
  bool Press(ui::Component& component) { return session_->UserClick(component); }

  simexe::ScenarioMachine& desk() { return desk_; }
  simexe::PanelView View() const { return desk_.View(); }
  app::TForm1& form() { return *form_; }
  ui::headless::Session& session() { return *session_; }
  std::string Status() const { return form_->strStatus.Caption(); }
  MemoryLogFiles& logFiles() { return logFiles_; }
  std::vector<std::string> LogMessages() { return LoggedMessages(logFiles_); }
  // The log file's bytes, as the operator would hand them on.
  std::string LogBytes() {
    std::string bytes;
    logFiles_.ReadTail(kLogFileName, std::string::npos, bytes);
    return bytes;
  }
  std::vector<std::string> OperatorLines() { return zentrel::testing::OperatorLines(LogMessages()); }

 private:
  MemoryLogFiles logFiles_;
  simexe::ScenarioMachine desk_;
  std::unique_ptr<ui::headless::Session> session_;
  app::TForm1* form_ = nullptr;
};

}  // namespace zentrel::testing
