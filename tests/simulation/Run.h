// One run of the whole program on a simulated desk: the desk and the
// program on it, the checker told of everything that happens, the run's
// trace, and what the operator and the machine may do. A scenario
// (Operator.h) plays the run through these; the run keeps the clock going,
// handles the window's messages and checks the properties between them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tests/simprogram/ProgramOnDesk.h"
#include "tests/simulation/Checker.h"
#include "tests/simulation/Random.h"
#include "tests/simulation/SeededDialect.h"
#include "tests/simulation/SimulationRun.h"

namespace zentrel::sim {
class Scheduler;
}

namespace zentrel::simulation {

class Operator;
class Trace;

// How many of a run's last events its trace keeps.
inline constexpr std::size_t kTraceKept = 50;

// What the program shows and does, before and after a press.
struct Snapshot {
  std::size_t journal, logCalls, boxes, workers, popups, shellCalls;
  int modals;
  bool terminated, visible;
  bool operator==(const Snapshot&) const = default;
};

class Run {
 public:
  using Fault = sim::SimAutoloader::Fault;

  Run(const RunOptions& options, sim::Scheduler* scheduler, Operator& scenario);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Lets the scenario play, then ends the program whatever happened.
  RunResult Play();
  Checker& checker() { return checker_; }

  // --- What a scenario reads ---------------------------------------------------------
  std::int64_t Now();
  const RunOptions& options() const { return options_; }
  Random& random() { return random_; }
  testing::ProgramOnDesk& program() { return *program_; }
  bool running() const { return running_; }
  bool failed() const { return checker_.failed(); }
  bool loaderPlugged() const { return loaderPlugged_; }
  bool drivePlugged() const { return drivePlugged_; }
  // The program's live workers. This and the other looks at the program
  // (a pending box, the checks between messages, a scripted operator's
  // conditions) take no step of the run's own.
  std::size_t Workers() const;
  // A worker's question is up, unanswered.
  bool BoxPending();
  std::optional<std::int64_t> BoxUpSince() const { return boxSince_; }
  // How long the workers took to end after the program's last end; empty
  // when an unplug had to end them.
  std::optional<std::int64_t> lastEndMs() const { return lastEndMs_; }
  void Note(std::string_view text);
  // Told of every message the program logs, after the checker, on the
  // logging thread with the log's lock held. Set before the program starts.
  void SetLogListener(std::function<void(std::string_view message)> listener) {
    logListener_ = std::move(listener);
  }
  // Ends the window's wait for its next message at once: a scripted
  // operator's moment has come. Any thread.
  void Wake() { WakeWindow(); }
  // Figures of the scenario, handed back in RunResult.
  void Count(const std::string& what, std::int64_t n = 1) { counts_[what] += n; }
  void SetOutcome(std::string outcome) { outcome_ = std::move(outcome); }

  // --- Time ----------------------------------------------------------------------------
  // Handles the window's messages (or lets the time pass while the program
  // is gone) until the clock reaches `until` or `stop` holds; the machine's
  // events and the burner come due on the way, and the properties are
  // checked between messages. True when the program's message loop ended
  // on the way (its workers have then been waited for).
  bool Advance(std::int64_t until, const std::function<bool()>& stop = nullptr);
  // Advances until `done` holds, the run fails or the program ends, at most
  // `boundMs`; whether `done` holds.
  bool RunUntil(const std::function<bool()>& done, std::int64_t boundMs);
  // `event` happens `ms` from now.
  void After(std::int64_t ms, std::function<void()> event) {
    machineEvents_.emplace(Now() + ms, std::move(event));
  }
  // The burning software ejects a disc it was given after lo .. hi ms.
  void SetBurner(std::int64_t lo, std::int64_t hi) { burner_ = {lo, hi}; }

  // --- The program -------------------------------------------------------------------
  void StartProgram();
  // The program's message loop has ended: its workers get their moment.
  void EndProgram();
  // Closes the program (OK to its question) and starts it again, as an
  // operator does after a removal.
  void Restart();

  // --- The operator ------------------------------------------------------------------
  // Presses an enabled command on a visible window; false when nothing was
  // pressed.
  bool PressOnce(ui::Component& component, const std::string& name);
  // The close box (0), File > Exit (1) or the tray's Exit (2); a question,
  // if it comes, is answered `answer`.
  void Close(int how, int answer);
  // Retry or Cancel to a worker's question.
  void AnswerBox(bool retry);
  void ClickTrayIcon();
  // Brings the window up from the notification area when it is hidden (as
  // at the program's start).
  void ShowWindow();
  void Minimise();
  // The tray icon's menu, and Show in it (its Exit is Close(2, ...)).
  void OpenTrayMenu();
  void ChooseShow();
  // Runs `action` on the window thread, timed as the handling of a message.
  template <typename Action>
  void OnWindow(Action action) {
    checker_.DispatchBegins(0, 0);
    action();
    if (program_->session().app().Terminated()) checker_.LoopEnded();
    checker_.DispatchEnds();
  }

  // --- The machine -------------------------------------------------------------------
  void UnplugLoader();
  void PlugLoader();
  void UnplugDrive();
  void PlugDrive();
  // The autoloader turns faulty (`name` for the trace), or well again.
  void SetFault(Fault fault, const std::string& name);
  void AddDiscs(int count);
  // The drive's own eject.
  void DriveEject();
  void BroadcastVolume(bool arrival);

 private:
  eventlog::LocalTime LogTime();
  // Lets `ms` of machine time pass without handling messages.
  void Pause(std::uint32_t ms);
  void RunWindowUntil(std::int64_t at, const std::function<bool()>& stop);
  // A breach on any thread stops the run: the window's wait for its next
  // message ends at once.
  void WakeWindow();
  void SetWindow(ui::headless::HeadlessBackend* window);
  void CheckBetweenMessages();
  Snapshot Snap();
  bool Healthy() const { return loaderPlugged_ && fault_ == Fault::kNone; }

  const RunOptions options_;
  Operator& scenario_;
  sim::Scheduler* scheduler_;
  Random random_;
  SeededDialect dialect_;
  std::unique_ptr<Trace> trace_;
  Checker checker_;
  platform::Mutex windowMutex_{"run's window", platform::LockPoint::kQuiet};
  ui::headless::HeadlessBackend* window_ = nullptr;  // the running program's, to wake
  std::unique_ptr<testing::ProgramOnDesk> program_;
  Stamp lastStamp_{};
  bool running_ = false;  // the program runs (started, not ended)
  int starts_ = 0;
  int modals_ = 0;
  int mainAnswer_ = platform::kIdOk;  // the operator's answer to a question on the window thread
  std::optional<std::int64_t> boxSince_;
  std::optional<std::int64_t> lastEndMs_;
  bool loaderPlugged_ = true;
  bool drivePlugged_ = true;
  Fault fault_ = Fault::kNone;
  int discsPut_ = 0;  // every disc the desk was given
  std::multimap<std::int64_t, std::function<void()>> machineEvents_;
  std::optional<std::pair<std::int64_t, std::int64_t>> burner_;
  std::optional<std::int64_t> burnDoneAt_;
  std::map<std::string, std::int64_t> counts_;
  std::string outcome_;
  std::function<void(std::string_view)> logListener_;
};

}  // namespace zentrel::simulation
