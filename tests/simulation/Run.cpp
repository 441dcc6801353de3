/*
 * Drives a whole program on a simulated desk: it keeps the virtual clock going, carries out the
 * operator's and the machine's actions, and passes what the program does to a checker. Advance is
 * the core step: it handles window messages up to the next due moment, checks the properties, then
 * fires the machine events and the burner. Every action writes a note into a trace whose hash sums
 * up the run. Observers set at construction and again at each program start feed the checker,
 * which can wake the window from another thread when a property breaks. Play lets the scenario
 * act, takes down its failure and trace, and only then shuts the program down and counts the
 * discs.
 */
#include "tests/simulation/Run.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "link/CommandChannel.h"
#include "log/EventLog.h"
#include "platform/Sync.h"
#include "sim/scheduler/CostCentre.h"
#include "sim/scheduler/Scheduler.h"
#include "state/ControllerState.h"
#include "tests/simulation/Operator.h"

namespace zentrel::simulation {
namespace {

// The log's clock: the virtual time from 08:00 on 16 December 2026.
Stamp StampAt(std::int64_t ms) {
  // At ms = 57,600,000 (16 hours) this gives 57,600 + 28,800 = 86,400 seconds: one whole day and 0
  // left over, so the stamp reads 00:00:00 on 17 December.
  const std::int64_t seconds = ms / 1000 + 8 * 3600;
  std::int64_t days = seconds / 86400;
  int year = 2026;
  int month = 12;
  int day = 16;
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Each turn moves the date on by one day. After 16 days the day would be 32, past December's 31,
  // so it becomes 1 January 2027.
  while (days-- > 0) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int inMonth = kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (++day > inMonth) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  const std::int64_t inDay = seconds % 86400;
  return {year,
          month,
          day,
          static_cast<int>(inDay / 3600),
          static_cast<int>(inDay / 60 % 60),
          static_cast<int>(inDay % 60)};
}

// The desk a scenario asks for, on the run's clock.
simexe::Scenario DeskOf(Operator& scenario, const RunOptions& options) {
  simexe::Scenario desk = scenario.Desk(options);
  // A scheduled run ignores the real-time scale asked for and keeps the desk at 1.0.
  desk.timeScale = options.scheduled ? 1.0 : options.realTimeScale;
  return desk;
}

// A disc is in one of five places: the three stacks, the tray or the arm. The sum should stay
// equal to the discs put on the desk, which Play checks at the end.
int DiscsOn(const simexe::PanelView& view) {
  return view.inputDiscs + view.outputDiscs + view.rejectDiscs + (view.discOnTray ? 1 : 0) +
         (view.armHoldsDisc ? 1 : 0);
}

}  // namespace

// The events of a run: kept here, and noted in the scheduler's trace (and
// its hash) when there is one; hashed here when there is none. The last
// kTraceKept are kept in a ring whose slots keep their buffers, and are
// spelt out only when the trace is read.
class Trace {
 public:
  explicit Trace(sim::Scheduler* scheduler) : scheduler_(scheduler) {}

  // The scheduler is told before the lock is taken. `text` is copied into the slot, so the
  // caller's buffer need not outlive the call.
  void Note(std::int64_t nowMs, std::string_view text) {
    if (scheduler_ != nullptr) scheduler_->Note(text);
    std::lock_guard lock(mutex_);
    // The 51st event (noted_ is 50) lands in slot 0 again and overwrites the oldest.
    Event& event = events_[noted_++ % kTraceKept];
    event.atMs = nowMs;
    event.text.assign(text);
    // With a scheduler, Hash() returns the scheduler's own, so hash_ is left alone.
    if (scheduler_ != nullptr) return;
    char ms[24];
    const char* end = std::to_chars(ms, ms + sizeof ms, nowMs).ptr;
    for (std::string_view part :
         {std::string_view(ms, static_cast<std::size_t>(end - ms)), std::string_view("ms "), text}) {
      // FNV-1a over the same "<ms>ms <text>" that Last() spells out. It runs over every event,
      // also those the ring has since overwritten.
      for (char c : part) hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    }
  }
  // The run's own events (the operator, the machine, the device, the log),
  // without the scheduler's switches between them.
  std::string Last() const {
    std::lock_guard lock(mutex_);
    std::string text;
    // With 120 events noted this starts at 70 (slot 20) and ends at 119, oldest first; with 10 it
    // starts at 0.
    for (std::uint64_t i = noted_ - std::min<std::uint64_t>(noted_, kTraceKept); i < noted_; ++i) {
      const Event& event = events_[i % kTraceKept];
      text += std::to_string(event.atMs) + "ms " + event.text + "\n";
    }
    return text;
  }
  std::uint64_t Hash() const {
    if (scheduler_ != nullptr) return scheduler_->TraceHash();
    std::lock_guard lock(mutex_);
    return hash_;
  }

 private:
  struct Event {
    std::int64_t atMs = 0;
    std::string text;
  };
  sim::Scheduler* scheduler_;
  mutable platform::Mutex mutex_{"trace", platform::LockPoint::kQuiet};
  std::array<Event, kTraceKept> events_;
  std::uint64_t noted_ = 0;  // every event noted; the oldest kept is at noted_ % kTraceKept
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// The checker's callbacks reach program_ through Now(), and program_ is still null while the
// checker is built. They must not be called before program_ is assigned below.
Run::Run(const RunOptions& options, sim::Scheduler* scheduler, Operator& scenario)
    : options_(options),
      scenario_(scenario),
      scheduler_(scheduler),
      random_(options.seed, 2),
      dialect_(options.seed),
      trace_(std::make_unique<Trace>(scheduler)),
      checker_([this] { return Now(); }, [this] { return scheduler_ ? scheduler_->StepCount() : 0; },
               [this](std::string_view text) { Note(text); }) {
  const simexe::Scenario desk = DeskOf(scenario, options);
  program_ = std::make_unique<testing::ProgramOnDesk>(desk, [this] { return LogTime(); });
  // The starting state is read from the desk rather than assumed, so Healthy() and the final disc
  // count begin from what the scenario set up.
  loaderPlugged_ = program_->View().loaderPlugged;
  drivePlugged_ = program_->View().drivePlugged;
  discsPut_ = DiscsOn(program_->View());
  sim::SimAutoloader& loader = program_->desk().autoloader();
  if (scenario.SeededDialect()) loader.SetDialect(&dialect_);
  loader.SetObserver(&checker_);
  program_->desk().drive().SetRequestObserver([this](bool eject) { checker_.TrayRequest(eject); });
  // The thread that builds the run counts as the window thread, so the messages must be handled on
  // that same thread.
  checker_.SetWindowThread(platform::CurrentThreadId());
  checker_.Waive(options.waived);
  // The failure may come from any thread. The wake ends the window's wait, and RunWindowUntil then
  // sees failed() and returns.
  checker_.OnFailure([this] { WakeWindow(); });
}

// These observers capture `this` or point into it. They are taken off while every member still
// lives: lastStamp_ and logListener_, declared after program_, are destroyed before it.
Run::~Run() {
  SetWindow(nullptr);
  SetLogObserverForTests(nullptr);
  link::SetBarObserverForTests(nullptr);
  program_->desk().drive().SetRequestObserver(nullptr);
  program_->desk().autoloader().SetObserver(nullptr);
}

std::int64_t Run::Now() {
  return static_cast<std::int64_t>(program_->desk().machine().TickCountMs());
}

eventlog::LocalTime Run::LogTime() {
  const Stamp stamp = StampAt(Now());
  // Kept so that the log observer can hand the checker the very stamp the log was given, without
  // reading a clock that may have moved on.
  lastStamp_ = stamp;
  return {stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second};
}

void Run::Pause(std::uint32_t ms) {
  platform::SleepFor(program_->desk().machine().Scaled(ms));
}

void Run::Note(std::string_view text) {
  const sim::CostScope cost(sim::CostCentre::kTrace);
  trace_->Note(Now(), text);
}

std::size_t Run::Workers() const {
  const platform::LookingOn lookingOn;
  return ui::Thread::LiveCount();
}

bool Run::BoxPending() {
  const platform::LookingOn lookingOn;
  // A wait of zero makes this a poll. running_ is asked first, so a program whose loop has ended
  // counts as having no box.
  return running_ && program_->session().desktop().WaitForPendingBox(std::chrono::milliseconds(0));
}

Snapshot Run::Snap() {
  const platform::LookingOn lookingOn;
  ui::headless::Session& session = program_->session();
  // The values follow the order of Snapshot's fields; a field added there needs its value in the
  // same place here.
  return {session.backend().JournalSize(),
          static_cast<std::size_t>(checker_.logCalls()),
          session.desktop().MessageBoxes().size(),
          Workers(),
          session.backend().Popups().size(),
          session.desktop().ShellExecuteCalls().size(),
          modals_,
          session.app().Terminated(),
          program_->form().Visible()};
}

// --- The program -------------------------------------------------------------------------

void Run::StartProgram() {
  std::string file;
  // Read before the program starts, so the checker knows the file the first new line is added to.
  program_->logFiles().ReadTail(kLogFileName, kLogBudgetBytes * 2, file);
  checker_.ProgramStarts(file);
  // Set before the start below, so lines logged during the program's start are checked too.
  SetLogObserverForTests([this](std::string_view message) {
    checker_.Logged(message, lastStamp_,
                    [this](std::uint64_t offset, std::string_view expected, std::uint64_t& size) {
                      return program_->logFiles().HoldsAt(kLogFileName, offset, expected, size);
                    });
    if (logListener_) logListener_(message);
  });
  // No wake may reach the window while the program is started or restarted; the pointer is taken
  // afresh from the session afterwards.
  SetWindow(nullptr);
  if (starts_ == 0) {
    program_->Start();
  } else {
    program_->Restart();
  }
  link::SetBarObserverForTests([this] { checker_.QuitBegins(); });
  SetWindow(&program_->session().backend());
  ++starts_;
  running_ = true;
  boxSince_.reset();
  ui::headless::Session& session = program_->session();
  // A modal form is closed as soon as it opens, so the run never waits in one. The count lets
  // Snap() see that a press opened it.
  session.backend().SetModalHandler([this](ui::Form& form) {
    ++modals_;
    form.Close();
  });
  session.backend().SetDispatchObserver([this](const ui::Message& message, bool begins) {
    if (begins) {
      checker_.DispatchBegins(message.msg, message.wParam);
    } else {
      checker_.DispatchEnds();
    }
  });
  session.backend().SetChangeObserver(
      [this](const ui::headless::ComponentChange& change) { checker_.ComponentChanged(change); });
  session.backend().SetQueueObserver([this](const ui::Message& message) { checker_.Queued(message.msg); });
  session.desktop().SetResponder([this](const ui::headless::MessageBoxCall& box) {
    Note("box \"" + box.text + "\"");
    if (!box.onMainThread && checker_.QuitBegun()) {
      checker_.Fail("quit-box", "the box \"" + box.text + "\" appeared after the quit began");
    }
    // A worker's box stays up until AnswerBox or a shutdown answers it. A box on the window thread
    // gets its answer at once, because the operator acts on that same thread and could not answer
    // later.
    if (!box.onMainThread) return ui::headless::HeadlessDesktop::kAnswerLater;
    return mainAnswer_;
  });
}

void Run::EndProgram() {
  checker_.LoopEnded();
  running_ = false;
  // In the real process the workers are ended with it after a grace; here
  // they end by themselves (a pulled cable ends even a hung read).
  const std::int64_t endedAt = Now();
  // Five minutes on the virtual clock, 300,000 ms.
  const std::int64_t giveUpAt = endedAt + 5 * 60 * 1000;
  while (Workers() > 0 && Now() < giveUpAt) {
    // A worker waiting for an answer would never end by itself, so each box is reported as a
    // failure and then cancelled.
    if (auto box = program_->session().desktop().WaitForPendingBox(std::chrono::milliseconds(0))) {
      checker_.Fail("quit-box", "the box \"" + box->text + "\" stayed up after the quit");
      program_->session().desktop().AnswerPendingBox(platform::kIdCancel);
    }
    Pause(100);
  }
  lastEndMs_ = Now() - endedAt;
  if (Workers() > 0) {
    // The empty value tells Restart that the workers had to be forced out.
    lastEndMs_.reset();
    checker_.LoaderUnplugged();
    program_->desk().SetLoaderPlugged(false);
    while (Workers() > 0) Pause(100);
    // loaderPlugged_ was not touched by the forced unplug, so it still holds the scenario's own
    // state, and the cable goes back to that.
    program_->desk().SetLoaderPlugged(loaderPlugged_);
  }
  std::string file;
  // Read only after the last worker has gone, since a worker may log until it ends.
  program_->logFiles().ReadTail(kLogFileName, kLogBudgetBytes * 2, file);
  checker_.CheckLogWhole(file);
}

void Run::Restart() {
  Close(0, platform::kIdOk);
  // A program still alive here is a failure, and no second one is started on top of it.
  if (running_ && !program_->session().app().Terminated()) {
    checker_.Fail("end", "the program did not end on its close box");
    return;
  }
  // Close acts outside Advance, which would otherwise notice the end, so the ending is done here.
  if (running_) EndProgram();
  if (!lastEndMs_) checker_.Fail("end", "the program's workers did not end within 5 minutes of its end");
  StartProgram();
}

// --- Time --------------------------------------------------------------------------------

void Run::CheckBetweenMessages() {
  const platform::LookingOn lookingOn;
  const simexe::PanelView view = program_->View();
  // Breaches at the autoloader are checked even while no program runs; the checks after the return
  // need a running one.
  checker_.CheckBreaches(program_->desk().autoloader().Breaches());
  if (!running_) return;
  checker_.CheckIdle(Workers(), program_->Status(), Healthy());
  // A box the operator has not answered yet.
  if (BoxPending()) {
    // Only the first sighting sets the time, so it tells how long the box has been up, to within
    // one check.
    if (!boxSince_) boxSince_ = Now();
  } else {
    boxSince_.reset();
  }
  // The burning software finishes a disc some time after it came in.
  if (burner_ && view.discOnTray && !view.trayOut && view.drivePlugged) {
    // The delay is drawn once and kept while the disc stays in. If the disc goes, the tray comes
    // out or the drive is unplugged, the timer is dropped, and a later disc draws a new one.
    if (!burnDoneAt_) burnDoneAt_ = Now() + random_.Between(burner_->first, burner_->second);
  } else {
    burnDoneAt_.reset();
  }
}

// Handles the window's messages until the machine's clock reaches `at`, or
// a breach (which wakes the window) stops the run. A scripted operator's
// `stop` may turn true without a message (a disc on the tray), so it is
// asked every quarter of a second.
void Run::RunWindowUntil(std::int64_t at, const std::function<bool()>& stop) {
  constexpr std::int64_t kStopPollMs = 250;
  // With a `stop` and 10,000 ms to go, the wait is 250; without one it is the full 10,000.
  const std::int64_t wait = stop ? std::min(at - Now(), kStopPollMs) : at - Now();
  // The clock may already be past `at`. Without the floor of 1, a negative wait would turn into a
  // huge unsigned one.
  const auto machineMs = std::chrono::duration_cast<std::chrono::milliseconds>(
      program_->desk().machine().Scaled(static_cast<std::uint32_t>(std::max<std::int64_t>(wait, 1))));
  program_->session().backend().RunUntil(
      [&] {
        const platform::LookingOn lookingOn;
        return Now() >= at || checker_.failed() || program_->session().app().Terminated() || (stop && stop());
      },
      std::chrono::hours(24 * 30), std::max(machineMs, std::chrono::milliseconds(1)));
}

void Run::WakeWindow() {
  // Held during the wake, so SetWindow(nullptr) returns only when no wake is using the old window
  // any more.
  std::lock_guard lock(windowMutex_);
  if (window_ != nullptr) window_->Wake();
}

void Run::SetWindow(ui::headless::HeadlessBackend* window) {
  std::lock_guard lock(windowMutex_);
  window_ = window;
}

bool Run::Advance(std::int64_t until, const std::function<bool()>& stop) {
  // The step is cut short at the nearest due moment. With `until` at 10,000, an event at 4,000 and
  // the burner at 6,000, this call stops around 4,000 and returns false, so callers loop until
  // their own deadline.
  if (!machineEvents_.empty()) until = std::min(until, machineEvents_.begin()->first);
  if (burnDoneAt_) until = std::min(until, *burnDoneAt_);
  if (running_) {
    RunWindowUntil(until, stop);
  } else {
    Pause(static_cast<std::uint32_t>(std::max<std::int64_t>(until - Now(), 1)));
  }
  if (running_ && program_->session().app().Terminated()) {
    // Machine events already due stay in the map and fire in the next call.
    EndProgram();
    return true;
  }
  CheckBetweenMessages();
  while (!machineEvents_.empty() && machineEvents_.begin()->first <= Now()) {
    // Taken out of the map before it runs: an event may call After, and a new entry at the front
    // would make a later erase remove the wrong one. Events due at the same time run in the order
    // they were added.
    auto event = std::move(machineEvents_.begin()->second);
    machineEvents_.erase(machineEvents_.begin());
    event();
  }
  if (burnDoneAt_ && Now() >= *burnDoneAt_) {
    Note("the burner ejects its disc");
    program_->desk().EjectTray();
    burnDoneAt_.reset();
  }
  return false;
}

bool Run::RunUntil(const std::function<bool()>& done, std::int64_t boundMs) {
  const auto holds = [&] {
    const platform::LookingOn lookingOn;
    return done();
  };
  const std::int64_t deadline = Now() + boundMs;
  while (!holds() && Now() < deadline && !failed()) {
    if (Advance(deadline, holds)) break;
  }
  // Asked once more, so a condition that came true just as the program ended or the time ran out
  // still counts.
  return holds();
}

RunResult Run::Play() {
  scenario_.Play(*this);
  RunResult result;
  result.seed = options_.seed;
  result.dialect = scenario_.SeededDialect() ? dialect_.Describe() : "plain";
  // The failure and the trace are taken before the forced shutdown, so nothing the shutdown causes
  // can replace them.
  result.failure = checker_.failure();
  result.waivedBreaches = checker_.WaivedBreaches();
  result.trace = trace_->Last();
  // Whatever happened, the program ends: the operator says OK to its
  // question, the cables come out so that no read stays hung.
  if (running_) {
    mainAnswer_ = platform::kIdOk;
    program_->form().Perform(ui::kWmSysCommand, ui::kScClose, 0);
    program_->desk().SetLoaderPlugged(false);
    program_->desk().SetDrivePlugged(false);
    // Each turn cancels a waiting question, then handles window messages for up to 100 ms or until
    // the last worker is gone.
    while (Workers() > 0) {
      program_->session().desktop().AnswerPendingBox(platform::kIdCancel);
      program_->session().RunUntil([this] { return Workers() == 0; }, std::chrono::milliseconds(100));
    }
    SetWindow(nullptr);
    program_->End();
  }
  // The view's counts are read one by one, so they add up only when
  // nothing moves: at the end.
  const simexe::PanelView view = program_->View();
  // An earlier failure is kept, as it is the first thing that went wrong. With 25 discs put on the
  // desk and 24 found, the run fails here.
  if (!result.failure && DiscsOn(view) != discsPut_) {
    result.failure = Failure{"discs",
                             std::to_string(discsPut_) + " discs were put on the desk and " +
                                 std::to_string(DiscsOn(view)) + " are on it at the end",
                             Now(), 0};
  }
  result.discs = view.outputDiscs + view.rejectDiscs;
  result.checks = checker_.checks();
  result.programStarts = starts_;
  result.virtualMs = Now();
  result.traceHash = trace_->Hash();
  result.counts = counts_;
  result.outcome = outcome_;
  result.log = program_->LogBytes();
  return result;
}

// --- The operator ------------------------------------------------------------------------

bool Run::PressOnce(ui::Component& component, const std::string& name) {
  if (!component.Enabled() || !program_->form().Visible()) return false;
  bool loopRunning = false;
  bool loopStopping = false;
  {
    const platform::LookingOn lookingOn;
    const ControllerState& state = controllerState();
    // Read before the click, which may change it: busy and requested means the loop runs, busy and
    // no longer requested means it is stopping.
    loopRunning = state.autoRunBusy && state.autoRunRequested;
    loopStopping = state.autoRunBusy && !state.autoRunRequested;
  }
  // The desk's health and the last frame are taken before the click, because the workflow may
  // already be talking to the autoloader when the click returns.
  const bool healthy = Healthy();
  Note("operator presses " + name);
  const Snapshot before = Snap();
  const std::uint64_t lastFrameBefore = checker_.LastFrame();
  bool clicked = false;
  OnWindow([&] { clicked = program_->session().UserClick(component); });
  if (!clicked) return false;
  const Snapshot after = Snap();
  // A workflow starts with its command's log line ("User press load
  // button, ..."); a stop's line starts none.
  const std::string line = checker_.lastLogged();
  // The count must have grown, or the last line would belong to an earlier press. rfind from
  // position 0 tests only the start of the line.
  if (after.logCalls > before.logCalls && line.rfind("User press", 0) == 0 &&
      line.find("STOP") == std::string::npos) {
    checker_.WorkflowStarted(healthy, lastFrameBefore);
  }
  app::TForm1& form = program_->form();
  const bool pairPress = &component == &form.Start || &component == &form.StartLoad ||
                         &component == &form.StartItem || &component == &form.StartLoadItem ||
                         &component == &form.StopItem || &component == &form.StopUnLoadItem;
  // Designed to change nothing: a press of the pair while its loop stops,
  // and any press but the running loop's stop while the worker of the
  // workflow started last is starting (made, the commands not yet disabled
  // by it).
  const bool nothingByDesign = (pairPress && loopStopping) ||
                               (checker_.WorkerStarting(component.Name()) && !(pairPress && loopRunning));
  // A press that merely logs a line raises logCalls, say from 7 to 8, and so counts as having an
  // effect.
  if (after == before && !nothingByDesign) checker_.PressWithoutEffect(name);
  return true;
}

// `how` must be 0, 1 or 2, since it indexes kHow.
void Run::Close(int how, int answer) {
  app::TForm1& form = program_->form();
  // Set before the form is told to close, because the box's responder reads it during that call.
  // It stays in force for later questions until the next Close.
  mainAnswer_ = answer;
  static constexpr const char* kHow[] = {"the close box", "File>Exit", "the tray's Exit"};
  Note(std::string("operator closes with ") + kHow[how] +
       (mainAnswer_ == platform::kIdOk ? ", OK to a question" : ", Cancel to a question"));
  OnWindow([&] {
    switch (how) {
      case 0:
        form.Perform(ui::kWmSysCommand, ui::kScClose, 0);
        break;
      case 1:
        // When the item takes no user click, its Click is called directly, so the exit is still
        // asked for.
        if (!program_->session().UserClick(form.QuitAutozentrel1)) form.QuitAutozentrel1.Click();
        break;
      default:
        form.Exit1.Click();
        break;
    }
  });
}

void Run::AnswerBox(bool retry) {
  Note(retry ? "operator answers Retry" : "operator answers Cancel");
  program_->session().desktop().AnswerPendingBox(retry ? platform::kIdRetry : platform::kIdCancel);
  // Cleared at once, so a new box that appears before the next check gets its own time and not
  // this one's.
  boxSince_.reset();
}

void Run::ClickTrayIcon() {
  Note("operator clicks the tray icon");
  OnWindow([&] { program_->form().Perform(app::kWmTrayNotify, app::kTrayIconId, ui::kWmLButtonUp); });
}

void Run::ShowWindow() {
  if (!program_->form().Visible()) ClickTrayIcon();
}

void Run::Minimise() {
  Note("operator minimises");
  OnWindow([&] { program_->form().Perform(ui::kWmSysCommand, ui::kScMinimize, 0); });
}

void Run::OpenTrayMenu() {
  Note("operator opens the tray menu");
  OnWindow([&] { program_->form().Perform(app::kWmTrayNotify, app::kTrayIconId, ui::kWmRButtonUp); });
}

void Run::ChooseShow() {
  Note("operator chooses Show");
  OnWindow([&] { program_->form().Show1.Click(); });
}

// --- The machine -------------------------------------------------------------------------

void Run::UnplugLoader() {
  Note("machine: the autoloader is unplugged");
  // Told first: the program may react before the unplug returns.
  checker_.LoaderUnplugged();
  program_->desk().SetLoaderPlugged(false);
  loaderPlugged_ = false;
}

void Run::PlugLoader() {
  Note("machine: the autoloader is plugged in");
  program_->desk().SetLoaderPlugged(true);
  loaderPlugged_ = true;
}

void Run::UnplugDrive() {
  Note("machine: the drive is unplugged");
  program_->desk().SetDrivePlugged(false);
  drivePlugged_ = false;
}

void Run::PlugDrive() {
  Note("machine: the drive is plugged in (in stages)");
  program_->desk().SetDrivePlugged(true);
  drivePlugged_ = true;
}

void Run::SetFault(Fault fault, const std::string& name) {
  Note(fault == Fault::kNone ? "machine: the autoloader is well again"
                             : "machine: the autoloader turns " + name);
  program_->desk().SetFault(fault);
  fault_ = fault;
  // The checker hears only of a fault's beginning; recovery shows through Healthy(), which reads
  // fault_.
  if (fault != Fault::kNone) checker_.FaultBegan();
}

void Run::AddDiscs(int count) {
  Note("machine: " + std::to_string(count) + " discs added");
  program_->desk().AddDiscs(count);
  // Kept in step with the desk, or the count at the end of Play would report a mismatch.
  discsPut_ += count;
}

void Run::DriveEject() {
  Note("machine: the drive's own eject");
  program_->desk().EjectTray();
}

void Run::BroadcastVolume(bool arrival) {
  Note(arrival ? "machine: a volume arrives" : "machine: a volume goes");
  program_->desk().machine().BroadcastDeviceChange(arrival ? platform::kDbtDeviceArrival
                                                           : platform::kDbtDeviceRemoveComplete);
}

}  // namespace zentrel::simulation
