#include "tests/replay/Replay.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "link/SendCommand.h"
#include "log/EventLog.h"
#include "log/LogFormat.h"
#include "platform/Sync.h"
#include "sim/program/Scenario.h"
#include "state/ControllerState.h"
#include "tests/simulation/Operator.h"
#include "tests/simulation/Run.h"

namespace zentrel::replay {
namespace {

using simulation::Run;

// How long the operator may wait for a command to be taken or a question to
// come up once the lines before its line are written.
constexpr std::int64_t kReadyBoundMs = 60 * 1000;
// How long it waits for a worker that enabled the commands to end, and for
// a worker's frame to be written before an act whose line a reply follows:
// the feeding loop's pause and a status exchange, and more.
constexpr std::int64_t kWorkerEndMs = 1000;
constexpr std::int64_t kAwaitFrameMs = 2000;
// How long a cable stays out when the log shows only its plug, and how long
// a removal's handling is held back for the failure it caused.
constexpr std::int64_t kCableMs = 2000;
constexpr std::uint32_t kArrivalStageMs = 50;
// How often the operator looks between messages, and how long the replay
// goes on with nothing written and no act due: longer than any bound of the
// program.
constexpr std::int64_t kLookMs = 1000;
constexpr std::int64_t kStallMs = 10 * 60 * 1000;

std::uint32_t BoundMs(char letter) {
  if (letter == 'C') return link::kStatusReplyTimeoutMs;
  if (letter == 'I') return link::kInitReplyTimeoutMs;
  return link::kMechanismReplyTimeoutMs;
}

// The count the last line of the program's log shows.
std::uint32_t LastLineCount(testing::MemoryLogFiles& files) {
  constexpr std::size_t kTail = eventlog::kLineBufferBytes + 4;
  std::uint64_t size = 0;
  files.ReadAt(kLogFileName, 0, 0, size);
  const std::uint64_t from = size > kTail ? size - kTail : 0;
  std::string tail = files.ReadAt(kLogFileName, from, kTail, size);
  if (tail.size() >= 2) tail.resize(tail.size() - 2);  // its CR LF
  const std::size_t start = tail.rfind('\n');
  const auto entry = eventlog::UnscrambleLine(start == std::string::npos ? tail : tail.substr(start + 1));
  return entry ? entry->repeatCount : 1;
}

const char* CommandName(Command command) {
  switch (command) {
    case Command::kStart:
      return "START";
    case Command::kStartLoad:
      return "START and LOAD";
    case Command::kLoad:
      return "LOAD";
    case Command::kUnload:
      return "UNLOAD";
    case Command::kReflash:
      return "Tool>Reflash";
    case Command::kReject:
      return "Tool>Reject";
  }
  return "?";
}

ui::Component& CommandComponent(app::TForm1& form, Command command) {
  switch (command) {
    case Command::kStart:
      return form.Start;
    case Command::kStartLoad:
      return form.StartLoad;
    case Command::kLoad:
      return form.Load;
    case Command::kUnload:
      return form.UnLoad;
    case Command::kReflash:
      return form.ReflashItem;
    case Command::kReject:
      return form.RejectItem;
  }
  return form.Start;
}

bool KnownModel(const std::string& model) {
  const auto& models = simexe::LoaderModels();
  return std::any_of(models.begin(), models.end(), [&](const simexe::LoaderModel& m) { return m.name == model; });
}

// Every reply of the script into the device's queues, in the order of the
// moments they wait for.
void QueueReplies(const Script& script, sim::ScriptedAutoloader& device) {
  struct Item {
    std::string kind;
    sim::ScriptedAutoloader::Reply reply;
  };
  std::vector<Item> items;
  for (const Line& line : script.lines) {
    if (line.cue == Cue::kReply) items.push_back({line.kind, {line.reply, line.before, line.count, line.leastDelayMs}});
    if (line.cue == Cue::kLateReply) {
      items.push_back({sim::ScriptedAutoloader::kLate, {line.reply, line.before, line.count, 0}});
    }
  }
  for (const ExtraReply& extra : script.extras) items.push_back({extra.kind, {extra.reply, extra.after, 1, 0}});
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.reply.after < b.reply.after; });
  for (Item& item : items) device.Queue(item.kind, std::move(item.reply));
}

// The operator of a replay: makes each act of the script (a press, an
// answer, the quit, a cable) once the replay's log has written the lines
// before it and the program can take it, and watches the replay's log line
// by line.
class ReplayOperator final : public simulation::Operator {
 public:
  explicit ReplayOperator(const Script& script) : script_(script), matcher_(script) {
    const std::vector<Line>& lines = script.lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line& line = lines[i];
      if (line.cue == Cue::kNone || line.cue == Cue::kReply || line.cue == Cue::kLateReply) continue;
      for (std::uint32_t k = 0; k < line.count; ++k) {
        Act act{&line, line.actsAfter + k, {}, 0};
        const bool last = k + 1 == line.count;
        if (last && i + 1 < lines.size() && lines[i + 1].cue == Cue::kReply) act.awaitKind = lines[i + 1].kind;
        if (line.cue == Cue::kLoaderRemoved && line.actsAfter < line.before) act.waitForCalls = line.before;
        acts_.push_back(std::move(act));
      }
    }
  }

  simexe::Scenario Desk(const simulation::RunOptions&) override {
    simexe::Scenario desk;
    desk.model = KnownModel(script_.desk.model) ? script_.desk.model : "TK40";
    desk.driveName = script_.desk.driveName;
    desk.loaderPlugged = script_.desk.loaderIn;
    desk.drivePlugged = script_.desk.driveIn;
    desk.registration = script_.desk.driveBySearch ? simexe::Registration::kSerial : simexe::Registration::kLocation;
    // A device plugged in comes back soon, so that the exchanges under way
    // meanwhile, whose replies the log shows after its line, get them
    // within their bounds.
    desk.arrivalStageMs = kArrivalStageMs;
    return desk;
  }
  bool SeededDialect() const override { return false; }
  void Play(Run& run) override;

  // After the run.
  const LogMatcher& matcher() const { return matcher_; }
  bool timeBounded() const { return timeBounded_; }
  sim::ScriptedAutoloader::Counts deviceCounts() const {
    return device_ ? device_->counts() : sim::ScriptedAutoloader::Counts{};
  }

 private:
  struct Act {
    const Line* line;
    std::uint64_t after;  // the replay's log calls it waits for
    // The line after it is a reply of this kind: in the original its frame
    // was written before the act (a poll under way when STOP was pressed),
    // so a worker's frame of that kind should be waiting first.
    std::string awaitKind;
    // A removal that a failure line before it was caused by: the program's
    // removal handling waits until the log has this many calls (the failure
    // written).
    std::uint64_t waitForCalls;
  };

  void Logged(Run& run, std::string_view message);
  std::uint64_t Position() const;
  bool Finished(Run& run) const;
  bool Ready(const Act& act, Run& run, std::int64_t dueForMs) const;
  bool CommandReady(const Line& line, Run& run, std::int64_t dueForMs) const;
  void Make(const Act& act, Run& run);
  // Holds the window's messages back for at most `ms`, until the log has
  // `calls` calls: the program's other threads run meanwhile.
  void HoldMessages(Run& run, std::int64_t ms, std::uint64_t calls);
  // Handles the window's messages until the program has taken in the
  // drive's removal, at most `ms`.
  void AwaitDriveGone(Run& run, std::int64_t ms);

  const Script& script_;
  std::vector<Act> acts_;
  std::unique_ptr<sim::ScriptedAutoloader> device_;
  // The matcher is fed on the logging threads and read by the operator.
  mutable platform::Mutex mutex_{"replay operator", platform::LockPoint::kQuiet};
  LogMatcher matcher_;
  std::uint64_t nextAfter_ = std::numeric_limits<std::uint64_t>::max();
  bool timeBounded_ = false;
};

void ReplayOperator::Logged(Run& run, std::string_view message) {
  const std::uint32_t count = LastLineCount(run.program().logFiles());
  std::uint64_t position = 0;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    matcher_.Logged(message, count);
    position = matcher_.position();
    wake = position >= nextAfter_ || matcher_.done() || matcher_.difference();
  }
  device_->Advance(position);
  if (wake) run.Wake();
}

std::uint64_t ReplayOperator::Position() const {
  std::lock_guard lock(mutex_);
  return matcher_.position();
}

bool ReplayOperator::Finished(Run& run) const {
  std::lock_guard lock(mutex_);
  return matcher_.done() || matcher_.difference() || run.failed();
}

// A press is logged only when the program takes it: the command enabled, and
// the pair's button in the half the line names.
bool ReplayOperator::CommandReady(const Line& line, Run& run, std::int64_t dueForMs) const {
  if (!CommandComponent(run.program().form(), line.command).Enabled()) return false;
  const ControllerState& state = controllerState();
  if (line.command == Command::kStart || line.command == Command::kStartLoad) {
    return line.stops ? state.autoRunRequested.load() : !state.startToggle && !state.autoRunBusy;
  }
  // A worker that enabled the commands may still be ending.
  return run.Workers() == 0 || dueForMs >= kWorkerEndMs;
}

bool ReplayOperator::Ready(const Act& act, Run& run, std::int64_t dueForMs) const {
  if (Position() < act.after) return false;
  const platform::LookingOn lookingOn;
  if (!act.awaitKind.empty() && run.Workers() > 0 && device_->Waiting() != act.awaitKind &&
      dueForMs < kAwaitFrameMs) {
    return false;
  }
  switch (act.line->cue) {
    case Cue::kPress:
      return CommandReady(*act.line, run, dueForMs);
    case Cue::kRetry:
    case Cue::kCancel:
      return run.BoxPending();
    default:
      return true;
  }
}

void ReplayOperator::HoldMessages(Run& run, std::int64_t ms, std::uint64_t calls) {
  const std::int64_t until = run.Now() + ms;
  while (run.Now() < until && Position() < calls && !Finished(run)) {
    platform::SleepFor(std::chrono::milliseconds(10));
  }
}

void ReplayOperator::AwaitDriveGone(Run& run, std::int64_t ms) {
  const auto gone = [] {
    const platform::LookingOn lookingOn;
    return controllerState().driveLetter == 0;
  };
  run.RunUntil(gone, ms);
}

void ReplayOperator::Make(const Act& act, Run& run) {
  const Line& line = *act.line;
  switch (line.cue) {
    case Cue::kPress:
      // The window starts hidden; showing it is not logged.
      run.ShowWindow();
      run.PressOnce(CommandComponent(run.program().form(), line.command), CommandName(line.command));
      return;
    case Cue::kRetry:
    case Cue::kCancel:
      run.AnswerBox(line.cue == Cue::kRetry);
      return;
    case Cue::kQuit:
      run.Close(0, platform::kIdOk);
      return;
    case Cue::kLoaderRemoved:
      run.UnplugLoader();
      if (act.waitForCalls > 0) HoldMessages(run, kCableMs, act.waitForCalls);
      return;
    case Cue::kLoaderArrived:
      run.PlugLoader();
      return;
    case Cue::kDriveArrived:
      if (line.wasIn) {
        // Plugged in again at once, the drive would be back before the
        // program pruned it: it would never see it go.
        run.UnplugDrive();
        AwaitDriveGone(run, kCableMs);
      }
      run.PlugDrive();
      return;
    default:
      return;
  }
}

void ReplayOperator::Play(Run& run) {
  simexe::ScenarioMachine& desk = run.program().desk();
  device_ = std::make_unique<sim::ScriptedAutoloader>(desk.machine(), desk.autoloader().identity(), BoundMs);
  QueueReplies(script_, *device_);
  device_->SetObserver(&run.checker());
  desk.PutInLoaderPlace(*device_);
  run.SetLogListener([this, &run](std::string_view message) { Logged(run, message); });
  run.StartProgram();
  const std::int64_t bound = script_.virtualBoundMs;
  std::int64_t dueSince = -1;  // since when the next act has been due, not yet ready
  std::uint64_t lastPosition = 0;
  std::int64_t lastProgress = run.Now();
  for (std::size_t next = 0; !Finished(run);) {
    const Act* act = next < acts_.size() ? &acts_[next] : nullptr;
    {
      std::lock_guard lock(mutex_);
      nextAfter_ = act != nullptr ? act->after : std::numeric_limits<std::uint64_t>::max();
    }
    const auto dueFor = [&] {
      if (act == nullptr || Position() < act->after) return std::int64_t{-1};
      if (dueSince < 0) dueSince = run.Now();
      return run.Now() - dueSince;
    };
    const auto stop = [&] {
      const std::int64_t due = dueFor();
      return Finished(run) || (due >= 0 && Ready(*act, run, due));
    };
    if (run.Advance(std::min(run.Now() + kLookMs, bound), stop)) break;
    if (run.Now() >= bound) {
      timeBounded_ = true;
      break;
    }
    if (const std::uint64_t position = Position(); position != lastPosition) {
      lastPosition = position;
      lastProgress = run.Now();
    }
    const std::int64_t due = dueFor();
    if (due >= 0 && Ready(*act, run, due)) {
      Make(*act, run);
      ++next;
      dueSince = -1;
      lastProgress = run.Now();
      continue;
    }
    if (due > kReadyBoundMs) {
      std::lock_guard lock(mutex_);
      matcher_.Stuck(*act->line, act->line->cue == Cue::kPress
                                     ? std::string("(") + CommandName(act->line->command) + " was not taken)"
                                     : std::string("(no question came up to answer)"));
    } else if (run.Now() - lastProgress > kStallMs) {
      break;  // nothing more comes: the matcher names the line the replay did not write
    }
  }
  std::lock_guard lock(mutex_);
  matcher_.Ended();
}

}  // namespace

Verdict Replay(const Script& script, std::uint64_t seed) {
  Verdict verdict;
  if (!script.ok()) {
    verdict.word = "cannot be replayed";
    return verdict;
  }
  ReplayOperator scenario(script);
  simulation::RunOptions options;
  options.scenario = "replay";
  options.seed = seed;
  options.virtualMs = script.virtualBoundMs;
  options.waived = {std::begin(kNotJudged), std::end(kNotJudged)};
  const simulation::RunResult result = simulation::RunScenario(options, scenario);
  const LogMatcher& matcher = scenario.matcher();
  verdict.difference = matcher.difference();
  verdict.failure = result.failure;
  verdict.named = matcher.named();
  verdict.linesMatched = matcher.linesMatched();
  verdict.timeBounded = scenario.timeBounded();
  verdict.device = scenario.deviceCounts();
  verdict.trace = result.trace;
  verdict.virtualMs = result.virtualMs;
  verdict.steps = result.steps;
  verdict.agrees = !verdict.difference && !verdict.failure;
  if (verdict.failure) {
    verdict.word = "breaks property " + verdict.failure->property;
  } else if (verdict.difference) {
    verdict.word = "differs at line " + std::to_string(verdict.difference->line);
  } else if (verdict.named.size() == 1) {
    verdict.word = verdict.named.begin()->first;
  } else {
    verdict.word = verdict.named.empty() ? "agrees" : "agrees but for named kinds";
  }
  return verdict;
}

std::string RepeatCommand(const std::string& log, std::size_t session, std::uint64_t seed) {
  return "scripts/replay.sh " + log + " --session " + std::to_string(session) + " --seed " + std::to_string(seed) +
         " --trace";
}

void Report(const Script& script, const Verdict& verdict, const std::string& log, std::uint64_t seed, bool trace,
            std::ostream& out) {
  out << "replay of " << log;
  if (!script.ok()) {
    out << ": " << script.refusal << "\nverdict: cannot be replayed\n";
    return;
  }
  const std::vector<Line>& lines = script.lines;
  out << ", session " << script.session << " of " << script.sessions << " (lines " << lines.front().number
      << " to " << lines.back().number << "), scheduler seed " << seed << "\n";
  out << "desk: a Tarrow " << script.desk.model << " and its drive"
      << (script.desk.driveName.empty() ? "" : " \"" + script.desk.driveName + "\"") << "\n";
  for (const std::string& guess : script.guesses) out << "guess: " << guess << "\n";
  for (const std::string& bound : script.bounds) out << "bounded: " << bound << "\n";
  if (verdict.timeBounded) {
    out << "bounded: the replay stopped at its virtual time bound, " << script.virtualBoundMs / 1000 << " s\n";
  }
  out << "not judged:";
  for (const char* property : kNotJudged) out << " " << property;
  out << " (they judge the simulated mechanics, which the script replaces)\n";
  out << "verdict: " << verdict.word << "\n";
  if (verdict.failure) out << "  " << verdict.failure->property << ": " << verdict.failure->detail << "\n";
  if (verdict.difference) {
    out << "  original, line " << verdict.difference->line << ": " << verdict.difference->original << "\n";
    out << "  replay:  " << (verdict.difference->replay.empty() ? "(nothing more)" : verdict.difference->replay)
        << "\n";
  }
  if (!verdict.agrees) out << "  repeat: " << RepeatCommand(log, script.session, seed) << "\n";
  for (const auto& [kind, count] : verdict.named) out << "named: " << kind << ": " << count << "\n";
  const auto scripted = std::count_if(lines.begin(), lines.end(), [](const Line& line) {
    return line.cue == Cue::kReply || line.cue == Cue::kLateReply;
  });
  char share[64];
  std::snprintf(share, sizeof share, "%.1f %%",
                100.0 * static_cast<double>(lines.size() - static_cast<std::size_t>(scripted)) /
                    static_cast<double>(lines.size()));
  out << "predicted: " << share << " of the session's " << lines.size()
      << " lines (all but the scripted replies); " << verdict.linesMatched << " lines written again\n";
  out << "device: " << verdict.device.frames << " frames, " << verdict.device.answered << " answered, "
      << verdict.device.lateGiven << " late replies given, " << verdict.device.lost << " left unanswered\n";
  if (trace) out << "--- last events ---\n" << verdict.trace << "--- end of trace ---\n";
}

}  // namespace zentrel::replay
