// The operator of a replay, a scenario of the simulation: puts the scripted
// autoloader behind the desk's pipes, makes each act of the script (a press,
// an answer, the quit, a cable) once the replay's log has written the lines
// before it and the program can take it, and holds the replay's log against
// the original call by call.
//
// The log does not say at which moment between two lines an act came: a
// STOP pressed while a poll was under way logs that poll's reply after it,
// one pressed between two polls logs none. Each act is made at one of three
// moments: at once, once the program has settled (every worker waits), or
// while a worker's frame waits for its reply. The default is the last when
// a reply follows the act's line, else the first; a replay that differs
// just after an act tries it at another moment (Replay.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sync.h"
#include "sim/ScriptedAutoloader.h"
#include "tests/replay/LogMatcher.h"
#include "tests/replay/ReplayScript.h"
#include "tests/simulation/Operator.h"

namespace zentrel::simulation {
class Run;
}

namespace zentrel::replay {

enum class Moment { kAtOnce, kSettled, kInFlight };
inline constexpr int kMoments = 3;
const char* MomentName(Moment moment);

// What the log does not tell, as one replay takes it: the moment of each act
// (by its index) where it is not its default, and the frames (by id) whose
// exchange failed by a read its driver would not cancel, where the log shows
// the channel given up and opened again (its proof's status line) rather
// than a time-out.
struct Choices {
  std::map<std::size_t, Moment> moments;
  std::set<std::uint64_t> stuck;
};

class ReplayOperator final : public simulation::Operator {
 public:
  ReplayOperator(const Script& script, const Choices& choices);

  simexe::Scenario Desk(const simulation::RunOptions& options) override;
  bool SeededDialect() const override { return false; }
  void Play(simulation::Run& run) override;

  // The acts, each once for every count of its line.
  std::size_t acts() const { return acts_.size(); }
  Moment DefaultMoment(std::size_t act) const;
  const Line& ActLine(std::size_t act) const { return *acts_[act].line; }

  // After the run.
  const LogMatcher& matcher() const { return matcher_; }
  // How many acts had been made when the replay first differed, and the
  // frames left unanswered by then.
  std::size_t actsMadeAtDifference() const { return actsMadeAtDifference_; }
  const std::vector<sim::ScriptedAutoloader::Unanswered>& unansweredAtDifference() const {
    return unansweredAtDifference_;
  }
  bool timeBounded() const { return timeBounded_; }
  sim::ScriptedAutoloader::Counts deviceCounts() const;
  // Every frame left unanswered in the run.
  std::vector<sim::ScriptedAutoloader::Unanswered> unanswered() const;

 private:
  struct Act {
    const Line* line;
    std::uint64_t after;  // the replay's log calls it waits for
    // The line after it is a reply of this kind: in the original its frame
    // was most likely written before the act.
    std::string awaitKind;
    // A removal that a failure line before it was caused by: the program's
    // removal handling waits until the log has this many calls (the failure
    // written).
    std::uint64_t waitForCalls;
    Moment moment;
    // The device is in before the act: a drive line repeated after its
    // first occurrence, or one logged while the drive was in.
    bool deviceIn;
  };

  void Logged(simulation::Run& run, std::string_view message);
  std::uint64_t Position() const;
  bool Finished(simulation::Run& run) const;
  bool Ready(const Act& act, simulation::Run& run, std::int64_t dueForMs) const;
  bool CommandReady(const Line& line, simulation::Run& run, std::int64_t dueForMs) const;
  // False when the act could not be made after all: it is tried again.
  bool Make(const Act& act, simulation::Run& run);
  // Holds the window's messages back for at most `ms`, until the log has
  // `calls` calls: the program's other threads run meanwhile.
  void HoldMessages(simulation::Run& run, std::int64_t ms, std::uint64_t calls);
  // Handles the window's messages until the program has taken in the
  // drive's removal, at most `ms`.
  void AwaitDriveGone(simulation::Run& run, std::int64_t ms);
  // Handles the window's messages while a drive plugged in arrives in its
  // stages, at most `ms`.
  void AwaitDriveStaged(simulation::Run& run, std::int64_t ms);

  const Script& script_;
  std::vector<Act> acts_;
  std::unique_ptr<sim::ScriptedAutoloader> device_;
  // The matcher is fed on the logging threads and read by the operator.
  mutable platform::Mutex mutex_{"replay operator", platform::LockPoint::kQuiet};
  LogMatcher matcher_;
  std::uint64_t nextAfter_;
  std::size_t actsMade_ = 0;
  std::size_t actsMadeAtDifference_ = 0;
  std::vector<sim::ScriptedAutoloader::Unanswered> unansweredAtDifference_;
  const std::set<std::uint64_t> stuck_;
  bool timeBounded_ = false;
};

}  // namespace zentrel::replay
