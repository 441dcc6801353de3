#include "tests/replay/ReplayOperator.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "link/StatusReply.h"
#include "log/EventLog.h"
#include "log/LogFormat.h"
#include "sim/program/Scenario.h"
#include "state/ControllerState.h"
#include "tests/simulation/Run.h"

namespace zentrel::replay {
namespace {

using simulation::Run;

// How long the operator may wait for a command to be taken or a question to
// come up once the lines before its line are written.
constexpr std::int64_t kReadyBoundMs = 60 * 1000;
// How long it waits for a worker that enabled the commands to end, and for
// a worker's frame to be written before an act made while one waits (the
// feeding loop's pause and a status exchange, and more), and how long it
// lets the program settle.
constexpr std::int64_t kWorkerEndMs = 1000;
constexpr std::int64_t kAwaitFrameMs = 2000;
constexpr std::int64_t kSettleMs = 1;
// How long a cable stays out when the log shows only its plug, and how long
// a removal's handling is held back for the failure it caused.
constexpr std::int64_t kCableMs = 2000;
constexpr std::uint32_t kArrivalStageMs = 50;
// How often the operator looks between messages, and how long the replay
// goes on with nothing written and no act due: longer than any bound of the
// program.
constexpr std::int64_t kLookMs = 1000;
constexpr std::int64_t kStallMs = 10 * 60 * 1000;

// How the program reads a reply that comes while it waits for a frame's:
// a status exchange takes any complete reply; a channel's proof of step,
// one with a status body; a mechanism's exchange, one without.
bool TakenAsOwn(const std::string& kind, bool first, const std::string& reply) {
  if (kind == "C00" && !first) return true;
  return link::HoldsStatusBody(reply) == (kind == "C00");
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

// The component a command's press line names, and its name in the trace.
struct CommandControl {
  Command command;
  const char* name;
  ui::Component& (*component)(app::TForm1& form);
};
constexpr CommandControl kCommands[] = {
    {Command::kStart, "START", [](app::TForm1& f) -> ui::Component& { return f.Start; }},
    {Command::kStartLoad, "START and LOAD", [](app::TForm1& f) -> ui::Component& { return f.StartLoad; }},
    {Command::kLoad, "LOAD", [](app::TForm1& f) -> ui::Component& { return f.Load; }},
    {Command::kUnload, "UNLOAD", [](app::TForm1& f) -> ui::Component& { return f.UnLoad; }},
    {Command::kReflash, "Tool>Reflash", [](app::TForm1& f) -> ui::Component& { return f.ReflashItem; }},
    {Command::kReject, "Tool>Reject", [](app::TForm1& f) -> ui::Component& { return f.RejectItem; }},
};

const CommandControl& ControlOf(Command command) {
  for (const CommandControl& control : kCommands) {
    if (control.command == command) return control;
  }
  return kCommands[0];
}

const char* CommandName(Command command) {
  return ControlOf(command).name;
}

ui::Component& CommandComponent(app::TForm1& form, Command command) {
  return ControlOf(command).component(form);
}

bool KnownModel(const std::string& model) {
  const auto& models = simexe::LoaderModels();
  return std::any_of(models.begin(), models.end(),
                     [&](const simexe::LoaderModel& m) { return m.name == model; });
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
    if (line.cue == Cue::kReply) {
      items.push_back({line.kind, {line.reply, line.before, line.count, line.leastDelayMs, false}});
    }
    if (line.cue == Cue::kLateReply) {
      items.push_back(
          {sim::ScriptedAutoloader::kLate, {line.reply, line.before, line.count, 0, line.waitsInPipe}});
    }
  }
  for (const ExtraReply& extra : script.extras) {
    items.push_back({extra.kind, {extra.reply, extra.after, 1, 0, false}});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.reply.after < b.reply.after; });
  for (Item& item : items) device.Queue(item.kind, std::move(item.reply));
}

}  // namespace

const char* MomentName(Moment moment) {
  switch (moment) {
    case Moment::kAtOnce:
      return "at once";
    case Moment::kSettled:
      return "once the program had settled";
    case Moment::kInFlight:
      return "while a frame waited for its reply";
  }
  return "?";
}

ReplayOperator::ReplayOperator(const Script& script, const Choices& choices)
    : script_(script),
      matcher_(script),
      nextAfter_(std::numeric_limits<std::uint64_t>::max()),
      stuck_(choices.stuck) {
  const std::map<std::size_t, Moment>& moments = choices.moments;
  const std::vector<Line>& lines = script.lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.cue == Cue::kNone || line.cue == Cue::kReply || line.cue == Cue::kLateReply) continue;
    for (std::uint32_t k = line.ownOccurrences; k < line.count; ++k) {
      Act act{&line, line.actsAfter + k, {}, 0, Moment::kAtOnce, line.wasIn || k > 0};
      const bool last = k + 1 == line.count;
      if (last && i + 1 < lines.size() && lines[i + 1].cue == Cue::kReply) act.awaitKind = lines[i + 1].kind;
      if (line.cue == Cue::kLoaderRemoved && line.actsAfter < line.before) act.waitForCalls = line.before;
      act.moment = act.awaitKind.empty() ? Moment::kAtOnce : Moment::kInFlight;
      if (const auto chosen = moments.find(acts_.size()); chosen != moments.end())
        act.moment = chosen->second;
      acts_.push_back(std::move(act));
    }
  }
}

Moment ReplayOperator::DefaultMoment(std::size_t act) const {
  return acts_[act].awaitKind.empty() ? Moment::kAtOnce : Moment::kInFlight;
}

simexe::Scenario ReplayOperator::Desk(const simulation::RunOptions&) {
  simexe::Scenario desk;
  desk.model = KnownModel(script_.desk.model) ? script_.desk.model : "TK40";
  desk.driveName = script_.desk.driveName;
  desk.loaderPlugged = script_.desk.loaderIn;
  desk.drivePlugged = script_.desk.driveIn;
  desk.registration =
      script_.desk.driveBySearch ? simexe::Registration::kSerial : simexe::Registration::kLocation;
  // A device plugged in comes back soon, so that the exchanges under way
  // meanwhile, whose replies the log shows after its line, get them within
  // their bounds.
  desk.arrivalStageMs = kArrivalStageMs;
  return desk;
}

std::vector<sim::ScriptedAutoloader::Unanswered> ReplayOperator::unanswered() const {
  return device_ ? device_->unanswered() : std::vector<sim::ScriptedAutoloader::Unanswered>{};
}

sim::ScriptedAutoloader::Counts ReplayOperator::deviceCounts() const {
  return device_ ? device_->counts() : sim::ScriptedAutoloader::Counts{};
}

void ReplayOperator::Logged(Run& run, std::string_view message) {
  const std::uint32_t count = LastLineCount(run.program().logFiles());
  std::uint64_t position = 0;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    const bool differedBefore = matcher_.difference().has_value();
    matcher_.Logged(message, count);
    if (!differedBefore && matcher_.difference()) {
      actsMadeAtDifference_ = actsMade_;
      unansweredAtDifference_ = device_->unanswered();
    }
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

// A press is logged only when the program takes it: the command enabled, the
// pair's button in the half the line names, and no worker that still holds
// the autoloader after enabling the commands (it may still be ending).
bool ReplayOperator::CommandReady(const Line& line, Run& run, std::int64_t dueForMs) const {
  if (!CommandComponent(run.program().form(), line.command).Enabled()) return false;
  const ControllerState& state = controllerState();
  if (line.stops) return state.autoRunRequested;
  const bool pair = line.command == Command::kStart || line.command == Command::kStartLoad;
  if (pair && (state.startToggle || state.autoRunBusy)) return false;
  return run.Workers() == 0 || dueForMs >= kWorkerEndMs;
}

bool ReplayOperator::Ready(const Act& act, Run& run, std::int64_t dueForMs) const {
  if (Position() < act.after) return false;
  const platform::LookingOn lookingOn;
  if (act.moment == Moment::kSettled && dueForMs < kSettleMs) return false;
  if (act.moment == Moment::kInFlight && run.Workers() > 0 && dueForMs < kAwaitFrameMs) {
    const std::string waiting = device_->Waiting();
    if (waiting.empty() || (!act.awaitKind.empty() && waiting != act.awaitKind)) return false;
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

void ReplayOperator::AwaitDriveStaged(Run& run, std::int64_t ms) {
  const std::int64_t until = run.Now() + std::min<std::int64_t>(ms, 4 * kArrivalStageMs);
  while (run.Now() < until && !Finished(run)) run.Advance(until);
}

void ReplayOperator::AwaitDriveGone(Run& run, std::int64_t ms) {
  const auto gone = [] {
    const platform::LookingOn lookingOn;
    return controllerState().driveLetter == 0;
  };
  run.RunUntil(gone, ms);
}

bool ReplayOperator::Make(const Act& act, Run& run) {
  const Line& line = *act.line;
  switch (line.cue) {
    case Cue::kPress:
      // The window starts hidden; showing it is not logged.
      run.ShowWindow();
      {
        // A worker may have disabled the command since it was looked at, or
        // still hold the autoloader: the press is tried again then.
        const std::uint64_t before = Position();
        run.PressOnce(CommandComponent(run.program().form(), line.command), CommandName(line.command));
        return Position() > before || Finished(run);
      }
    case Cue::kRetry:
    case Cue::kCancel:
      run.AnswerBox(line.cue == Cue::kRetry);
      return true;
    case Cue::kQuit:
      run.Close(0, platform::kIdOk);
      return true;
    case Cue::kLoaderRemoved:
      run.UnplugLoader();
      // At its default moment the removal's handling waits for the failure
      // the log shows first; at the others the window takes it at once.
      if (act.waitForCalls > 0 && act.moment == Moment::kAtOnce)
        HoldMessages(run, kCableMs, act.waitForCalls);
      return true;
    case Cue::kLoaderArrived:
      if (line.driveGone) {
        run.UnplugDrive();
        AwaitDriveGone(run, kCableMs);
      }
      if (line.driveBack) {
        run.PlugDrive();
        AwaitDriveStaged(run, kCableMs);
      }
      run.PlugLoader();
      return true;
    case Cue::kDriveArrived:
      if (act.deviceIn) {
        // Plugged in again at once, the drive would be back before the
        // program pruned it: it would never see it go.
        run.UnplugDrive();
        AwaitDriveGone(run, kCableMs);
      }
      run.PlugDrive();
      return true;
    default:
      return true;
  }
}

void ReplayOperator::Play(Run& run) {
  simexe::ScenarioMachine& desk = run.program().desk();
  device_ = std::make_unique<sim::ScriptedAutoloader>(desk.machine(), desk.autoloader().identity(),
                                                      ReplyBoundMs, TakenAsOwn);
  QueueReplies(script_, *device_);
  device_->SetStuck(stuck_);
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
    // An act due and ready is made before anything else runs: at once means
    // in the same turn of the window thread as what came before it.
    if (const std::int64_t due = dueFor(); due >= 0 && Ready(*act, run, due) && Make(*act, run)) {
      ++next;
      {
        std::lock_guard lock(mutex_);
        actsMade_ = next;
      }
      dueSince = -1;
      lastProgress = run.Now();
      continue;
    }
    const auto stop = [&] {
      const std::int64_t due = dueFor();
      return Finished(run) || (due >= 0 && Ready(*act, run, due));
    };
    const bool settling = act != nullptr && act->moment == Moment::kSettled && dueSince >= 0;
    if (run.Advance(std::min(run.Now() + (settling ? kSettleMs : kLookMs), bound), stop)) break;
    if (run.Now() >= bound) {
      timeBounded_ = true;
      break;
    }
    if (const std::uint64_t position = Position(); position != lastPosition) {
      lastPosition = position;
      lastProgress = run.Now();
    }
    if (dueFor() > kReadyBoundMs) {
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

}  // namespace zentrel::replay
