#include "tests/simulation/SimulationRun.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "log/EventLog.h"
#include "platform/Sync.h"
#include "sim/scheduler/Scheduler.h"
#include "state/ControllerState.h"
#include "tests/simprogram/ProgramOnDesk.h"
#include "tests/simulation/Random.h"
#include "tests/simulation/SeededDialect.h"

namespace zentrel::simulation {
namespace {

using Fault = sim::SimAutoloader::Fault;

// The log's clock: the virtual time from 08:00 on 16 December 2026.
Stamp StampAt(std::int64_t ms) {
  const std::int64_t seconds = ms / 1000 + 8 * 3600;
  std::int64_t days = seconds / 86400;
  int year = 2026;
  int month = 12;
  int day = 16;
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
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

// The events of a run: kept here, and noted in the scheduler's trace (and
// its hash) when there is one.
class Trace {
 public:
  static constexpr std::size_t kKept = 50;
  explicit Trace(sim::Scheduler* scheduler) : scheduler_(scheduler) {}

  void Note(std::int64_t nowMs, const std::string& text) {
    if (scheduler_ != nullptr) scheduler_->Note(text);
    std::lock_guard lock(mutex_);
    events_.push_back(std::to_string(nowMs) + "ms " + text);
    if (events_.size() > kKept) events_.pop_front();
    for (char c : events_.back()) hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  }
  // The run's own events (the operator, the machine, the device, the log),
  // without the scheduler's switches between them.
  std::string Last() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string& event : events_) text += event + "\n";
    return text;
  }
  std::uint64_t Hash() const {
    if (scheduler_ != nullptr) return scheduler_->TraceHash();
    std::lock_guard lock(mutex_);
    return hash_;
  }

 private:
  sim::Scheduler* scheduler_;
  mutable platform::Mutex mutex_{"trace"};
  std::deque<std::string> events_;
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// A desk as the seed makes it: the model, where it hangs, its timings, the
// discs, whether each device is plugged in at the start.
simexe::Scenario ChooseScenario(Random& random, const RunOptions& options) {
  simexe::Scenario scenario;
  static constexpr const char* kModels[] = {"TK40", "TK62", "TK64", "RV70", "TK60"};
  scenario.model = kModels[random.Below(5)];
  scenario.driveLetter = static_cast<char>('D' + random.Below(20));
  scenario.hub = random.Chance(30) ? simexe::HubPlacement::kExternal : simexe::HubPlacement::kRoot;
  scenario.registration = random.Chance(30) ? simexe::Registration::kSerial : simexe::Registration::kLocation;
  scenario.inputDiscs = static_cast<int>(random.Between(0, 40));
  scenario.trayOut = random.Chance(20);
  scenario.discOnTray = random.Chance(20);
  scenario.loaderPlugged = !random.Chance(8);
  scenario.drivePlugged = !random.Chance(5);
  scenario.arrivalStageMs = static_cast<std::uint32_t>(random.Between(50, 1500));
  scenario.trayTravelMs = static_cast<std::uint32_t>(random.Between(300, 2500));
  scenario.statusReplyMs = static_cast<std::uint32_t>(random.Between(2, 120));
  scenario.initMs = static_cast<std::uint32_t>(random.Between(50, 3000));
  scenario.loadMs = static_cast<std::uint32_t>(random.Between(500, 4000));
  scenario.unloadStepMs = static_cast<std::uint32_t>(random.Between(500, 4000));
  scenario.timeScale = options.scheduled ? 1.0 : options.realTimeScale;
  return scenario;
}

// What the program shows and does, before and after a press.
struct Snapshot {
  std::size_t journal, logCalls, boxes, workers, popups, shellCalls;
  int modals;
  bool terminated, visible;
  bool operator==(const Snapshot&) const = default;
};

// One run: the desk, the program on it, the checker, and the operator and
// machine acting on them.
class Run {
 public:
  Run(const RunOptions& options, sim::Scheduler* scheduler)
      : options_(options),
        scheduler_(scheduler),
        random_(options.seed, 2),
        dialect_(options.seed),
        trace_(scheduler),
        checker_([this] { return Now(); }, [this] { return scheduler_ ? scheduler_->StepCount() : 0; },
                 [this](const std::string& text) { trace_.Note(Now(), text); }) {
    patient_ = random_.Chance(60);
    Random machineRandom(options.seed, 3);
    program_ = std::make_unique<testing::ProgramOnDesk>(ChooseScenario(machineRandom, options),
                                                        [this] { return LogTime(); });
    loaderPlugged_ = program_->View().loaderPlugged;
    drivePlugged_ = program_->View().drivePlugged;
    sim::SimAutoloader& loader = program_->desk().autoloader();
    loader.SetDialect(&dialect_);
    loader.SetObserver(&checker_);
    program_->desk().drive().SetRequestObserver([this](bool eject) { checker_.TrayRequest(eject); });
    checker_.SetWindowThread(std::this_thread::get_id());
    checker_.Waive(options.waived);
  }

  ~Run() {
    SetLogObserverForTests(nullptr);
    program_->desk().drive().SetRequestObserver(nullptr);
    program_->desk().autoloader().SetObserver(nullptr);
  }

  RunResult Play();
  Checker& checker() { return checker_; }

 private:
  std::int64_t Now() { return static_cast<std::int64_t>(program_->desk().machine().TickCountMs()); }
  eventlog::LocalTime LogTime() {
    const Stamp stamp = StampAt(Now());
    lastStamp_ = stamp;
    return {stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second};
  }
  // Lets `ms` of machine time pass without handling messages (an operator
  // thinking while the program is gone).
  void Pause(std::uint32_t ms) { platform::SleepFor(program_->desk().machine().Scaled(ms)); }

  void StartProgram();
  void EndProgram();
  void RunWindowUntil(std::int64_t at);
  void CheckBetweenMessages();
  void Act();
  void Press();
  void PressOnce(ui::Component& component, const std::string& name);
  void Close(int how);
  void Tray();
  void AnswerBox();
  void Machine();
  void After(std::int64_t ms, std::function<void()> event) {
    machineEvents_.emplace(Now() + ms, std::move(event));
  }
  Snapshot Snap();
  // The operator's action on the window thread, timed as the handling of a
  // message is.
  template <typename Action>
  void OnWindow(Action action) {
    checker_.DispatchBegins(0, 0);
    action();
    if (program_->session().app().Terminated()) checker_.LoopEnded();
    checker_.DispatchEnds();
  }
  bool Healthy() const { return loaderPlugged_ && fault_ == Fault::kNone; }

  const RunOptions options_;
  sim::Scheduler* scheduler_;
  Random random_;
  SeededDialect dialect_;
  Trace trace_;
  Checker checker_;
  std::unique_ptr<testing::ProgramOnDesk> program_;
  Stamp lastStamp_{};
  bool running_ = false;  // the program runs (started, not ended)
  int starts_ = 0;
  int modals_ = 0;
  int mainAnswer_ = platform::kIdOk;  // the operator's answer to a question on the window thread
  std::optional<std::int64_t> boxSince_;
  bool loaderPlugged_ = true;
  bool drivePlugged_ = true;
  Fault fault_ = Fault::kNone;
  int unplugs_ = 0;
  std::multimap<std::int64_t, std::function<void()>> machineEvents_;
  std::optional<std::int64_t> burnDoneAt_;
  bool quickPress_ = false;
  // Most operators start the feeding loop and leave it be; the others keep
  // pressing whatever is enabled.
  bool patient_ = false;
};

Snapshot Run::Snap() {
  ui::headless::Session& session = program_->session();
  return {session.backend().JournalSize(),
          static_cast<std::size_t>(checker_.logCalls()),
          session.desktop().MessageBoxes().size(),
          ui::Thread::LiveCount(),
          session.backend().Popups().size(),
          session.desktop().ShellExecuteCalls().size(),
          modals_,
          session.app().Terminated(),
          program_->form().Visible()};
}

void Run::StartProgram() {
  std::string file;
  program_->logFiles().ReadTail(kLogFileName, kLogBudgetBytes * 2, file);
  checker_.ProgramStarts(file);
  SetLogObserverForTests([this](std::string_view message) {
    checker_.Logged(message, lastStamp_, [this] {
      std::string bytes;
      program_->logFiles().ReadTail(kLogFileName, kLogBudgetBytes * 2, bytes);
      return bytes;
    });
  });
  if (starts_ == 0) {
    program_->Start();
  } else {
    program_->Restart();
  }
  ++starts_;
  running_ = true;
  boxSince_.reset();
  ui::headless::Session& session = program_->session();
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
  session.desktop().SetResponder([this](const ui::headless::MessageBoxCall& box) {
    trace_.Note(Now(), "box \"" + box.text + "\"");
    if (!box.onMainThread && checker_.QuitBegun()) {
      checker_.Fail("quit-box", "the box \"" + box.text + "\" appeared after the quit began");
    }
    if (!box.onMainThread) return ui::headless::HeadlessDesktop::kAnswerLater;
    if (box.caption == "Information" && mainAnswer_ == platform::kIdOk) checker_.QuitBegins();
    return mainAnswer_;
  });
}

// The program has ended its message loop: its workers get their moment, the
// operator perhaps starts it again.
void Run::EndProgram() {
  checker_.LoopEnded();
  running_ = false;
  // In the real process the workers are ended with it after a grace; here
  // they end by themselves (a pulled cable ends even a hung read).
  const std::int64_t giveUpAt = Now() + 5 * 60 * 1000;
  while (ui::Thread::LiveCount() > 0 && Now() < giveUpAt) {
    if (auto box = program_->session().desktop().WaitForPendingBox(std::chrono::milliseconds(0))) {
      checker_.Fail("quit-box", "the box \"" + box->text + "\" stayed up after the quit");
      program_->session().desktop().AnswerPendingBox(platform::kIdCancel);
    }
    Pause(100);
  }
  if (ui::Thread::LiveCount() > 0) {
    checker_.LoaderUnplugged();
    program_->desk().SetLoaderPlugged(false);
    while (ui::Thread::LiveCount() > 0) Pause(100);
    program_->desk().SetLoaderPlugged(loaderPlugged_);
  }
  std::string file;
  program_->logFiles().ReadTail(kLogFileName, kLogBudgetBytes * 2, file);
  checker_.CheckLogWhole(file);
}

void Run::CheckBetweenMessages() {
  const simexe::PanelView view = program_->View();
  checker_.CheckBreaches(program_->desk().autoloader().Breaches());
  if (!running_) return;
  checker_.CheckIdle(ui::Thread::LiveCount(), program_->Status(), Healthy());
  // A box the operator has not answered yet.
  if (program_->session().desktop().WaitForPendingBox(std::chrono::milliseconds(0))) {
    if (!boxSince_) boxSince_ = Now();
  } else {
    boxSince_.reset();
  }
  // The burning software finishes a disc some time after it came in.
  if (view.discOnTray && !view.trayOut && view.drivePlugged) {
    if (!burnDoneAt_) burnDoneAt_ = Now() + random_.Between(3000, 90000);
  } else {
    burnDoneAt_.reset();
  }
}

// Handles the window's messages until the machine's clock reaches `at`. A
// breach seen on another thread stops the run at the next message or within
// a quarter of a second.
void Run::RunWindowUntil(std::int64_t at) {
  constexpr std::int64_t kPollMs = 250;
  const auto machineMs = [&](std::int64_t ms) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        program_->desk().machine().Scaled(static_cast<std::uint32_t>(std::max<std::int64_t>(ms, 1))));
  };
  program_->session().backend().RunUntil(
      [&] { return Now() >= at || checker_.failed() || program_->session().app().Terminated(); },
      std::chrono::hours(24 * 30),
      std::max(machineMs(std::min(at - Now(), kPollMs)), std::chrono::milliseconds(1)));
}

RunResult Run::Play() {
  StartProgram();
  const std::int64_t end = Now() + options_.virtualMs;
  std::int64_t nextAct = Now() + random_.Between(0, 3000);
  while (Now() < end && !checker_.failed()) {
    std::int64_t until = nextAct;
    if (!machineEvents_.empty()) until = std::min(until, machineEvents_.begin()->first);
    if (burnDoneAt_) until = std::min(until, *burnDoneAt_);
    if (running_) {
      RunWindowUntil(until);
    } else {
      Pause(static_cast<std::uint32_t>(std::max<std::int64_t>(until - Now(), 1)));
    }
    if (running_ && program_->session().app().Terminated()) {
      EndProgram();
      // The operator starts it again some time later.
      nextAct = Now() + random_.Between(1000, 120000);
      After(nextAct - Now() - 1, [this] { StartProgram(); });
      continue;
    }
    CheckBetweenMessages();
    while (!machineEvents_.empty() && machineEvents_.begin()->first <= Now()) {
      auto event = std::move(machineEvents_.begin()->second);
      machineEvents_.erase(machineEvents_.begin());
      event();
    }
    if (burnDoneAt_ && Now() >= *burnDoneAt_) {
      trace_.Note(Now(), "the burner ejects its disc");
      program_->desk().EjectTray();
      burnDoneAt_.reset();
    }
    if (Now() >= nextAct && running_) {
      Act();
      nextAct = Now() + (quickPress_ ? random_.Between(0, 150)
                         : patient_  ? random_.Between(2000, 120000)
                                     : random_.Between(200, 20000));
    } else if (Now() >= nextAct) {
      nextAct = Now() + 1000;
    }
  }
  RunResult result;
  result.seed = options_.seed;
  result.dialect = dialect_.Describe();
  result.failure = checker_.failure();
  result.waivedBreaches = checker_.WaivedBreaches();
  result.trace = trace_.Last();
  // Whatever happened, the program ends: the operator says OK to its
  // question, the cables come out so that no read stays hung.
  if (running_) {
    mainAnswer_ = platform::kIdOk;
    program_->form().Perform(ui::kWmSysCommand, ui::kScClose, 0);
    program_->desk().SetLoaderPlugged(false);
    program_->desk().SetDrivePlugged(false);
    while (ui::Thread::LiveCount() > 0) {
      program_->session().desktop().AnswerPendingBox(platform::kIdCancel);
      program_->session().RunUntil([] { return ui::Thread::LiveCount() == 0; },
                                   std::chrono::milliseconds(100));
    }
    program_->End();
  }
  const simexe::PanelView view = program_->View();
  result.discs = view.outputDiscs + view.rejectDiscs;
  result.checks = checker_.checks();
  result.programStarts = starts_;
  result.virtualMs = Now();
  result.traceHash = trace_.Hash();
  return result;
}

// --- The operator -----------------------------------------------------------------------

void Run::Act() {
  quickPress_ = false;
  if (boxSince_ && Now() - *boxSince_ >= 500 && random_.Chance(70)) return AnswerBox();
  // A hidden window is brought back from the notification area first.
  if (!program_->form().Visible() && random_.Chance(70)) {
    trace_.Note(Now(), "operator clicks the tray icon");
    return OnWindow(
        [&] { program_->form().Perform(app::kWmTrayNotify, app::kTrayIconId, ui::kWmLButtonUp); });
  }
  // After a removal the commands stay disabled until the program starts
  // again: the operator restarts it.
  if (ui::Thread::LiveCount() == 0 && !program_->form().StartLoad.Enabled() && loaderPlugged_ &&
      drivePlugged_ && random_.Chance(50)) {
    return Close(static_cast<int>(random_.Below(2)));
  }
  if (patient_) {
    // Leaves a running loop alone but for the machine's doings; starts one
    // when none runs.
    if (controllerState().autoRunBusy && random_.Chance(85)) return Machine();
    if (!controllerState().autoRunBusy && random_.Chance(60)) {
      app::TForm1& form = program_->form();
      return random_.Chance(70) ? PressOnce(form.StartLoad, "START and LOAD")
                                : PressOnce(form.Start, "START");
    }
  }
  const std::uint64_t roll = random_.Below(100);
  if (roll < 55) return Press();
  if (roll < 62) return Tray();
  if (roll < 66) return Close(static_cast<int>(random_.Below(3)));
  if (roll < 68) {
    trace_.Note(Now(), "operator: About");
    return PressOnce(program_->form().About1, "About");
  }
  if (roll < 69) {
    trace_.Note(Now(), "operator: Help");
    return PressOnce(program_->form().AutozentrelHelp1, "Help");
  }
  Machine();
}

void Run::Press() {
  app::TForm1& form = program_->form();
  struct Named {
    ui::Component* component;
    const char* name;
  };
  const Named commands[] = {
      {&form.Start, "START"},
      {&form.StartLoad, "START and LOAD"},
      {&form.Load, "LOAD"},
      {&form.UnLoad, "UNLOAD"},
      {&form.StartItem, "File>Start"},
      {&form.StartLoadItem, "File>Start and Load"},
      {&form.StopItem, "File>Stop"},
      {&form.StopUnLoadItem, "File>Stop and Unload"},
      {&form.ReflashItem, "Tool>Reflash"},
      {&form.LoadItem, "Tool>Load"},
      {&form.UnLoadItem, "Tool>Unload"},
      {&form.RejectItem, "Tool>Reject"},
  };
  // The buttons are pressed most; the feeding loop's pair most of all.
  const std::uint64_t roll = random_.Below(100);
  const Named& chosen = roll < 40 ? commands[random_.Below(2)] : commands[random_.Below(std::size(commands))];
  PressOnce(*chosen.component, chosen.name);
  // Now and then a second press follows: at once (a double click, or a
  // menu item chosen right after a button), or soon after.
  if (random_.Chance(10)) {
    const Named& second = commands[random_.Below(std::size(commands))];
    PressOnce(*second.component, second.name);
  }
  quickPress_ = random_.Chance(20);
}

void Run::PressOnce(ui::Component& component, const std::string& name) {
  if (!component.Enabled() || !program_->form().Visible()) return;
  const ControllerState& state = controllerState();
  const bool loopStopping = state.autoRunBusy && !state.autoRunRequested;
  const bool healthy = Healthy();
  trace_.Note(Now(), "operator presses " + name);
  const Snapshot before = Snap();
  bool clicked = false;
  OnWindow([&] { clicked = program_->session().UserClick(component); });
  if (!clicked) return;
  const Snapshot after = Snap();
  // A workflow starts with its command's log line ("User press load
  // button, ..."); a stop's line starts none.
  const std::string line = checker_.lastLogged();
  if (after.logCalls > before.logCalls && line.rfind("User press", 0) == 0 &&
      line.find("STOP") == std::string::npos) {
    checker_.WorkflowStarted(healthy);
  }
  const bool pairPress =
      &component == &program_->form().Start || &component == &program_->form().StartLoad ||
      &component == &program_->form().StartItem || &component == &program_->form().StartLoadItem ||
      &component == &program_->form().StopItem || &component == &program_->form().StopUnLoadItem;
  if (after == before && !(pairPress && loopStopping)) checker_.PressWithoutEffect(name);
}

// Minimise, restore, the tray icon's menu.
void Run::Tray() {
  app::TForm1& form = program_->form();
  const std::uint64_t roll = random_.Below(4);
  if (form.Visible() && roll < 2) {
    trace_.Note(Now(), "operator minimises");
    OnWindow([&] { form.Perform(ui::kWmSysCommand, ui::kScMinimize, 0); });
  } else if (roll == 2 || form.Visible()) {
    trace_.Note(Now(), "operator clicks the tray icon");
    OnWindow([&] { form.Perform(app::kWmTrayNotify, app::kTrayIconId, ui::kWmLButtonUp); });
  } else {
    trace_.Note(Now(), "operator opens the tray menu");
    OnWindow([&] { form.Perform(app::kWmTrayNotify, app::kTrayIconId, ui::kWmRButtonUp); });
    if (random_.Chance(80)) {
      trace_.Note(Now(), "operator chooses Show");
      OnWindow([&] { form.Show1.Click(); });
    } else {
      Close(2);
    }
  }
}

// The close box, File > Exit, or the tray's Exit; the question, if it comes,
// is answered OK or Cancel.
void Run::Close(int how) {
  app::TForm1& form = program_->form();
  mainAnswer_ = random_.Chance(70) ? platform::kIdOk : platform::kIdCancel;
  static constexpr const char* kHow[] = {"the close box", "File>Exit", "the tray's Exit"};
  trace_.Note(Now(), std::string("operator closes with ") + kHow[how] +
                         (mainAnswer_ == platform::kIdOk ? ", OK to a question" : ", Cancel to a question"));
  // Without the feeding loop nothing is asked: the quit begins with the press.
  if (!controllerState().autoRunBusy) checker_.QuitBegins();
  OnWindow([&] {
    switch (how) {
      case 0:
        form.Perform(ui::kWmSysCommand, ui::kScClose, 0);
        break;
      case 1:
        if (!program_->session().UserClick(form.QuitAutozentrel1)) form.QuitAutozentrel1.Click();
        break;
      default:
        form.Exit1.Click();
        break;
    }
  });
  if (!program_->session().app().Terminated()) checker_.QuitCancelled();
}

// A question a worker asked ("No device found"): Retry or Cancel.
void Run::AnswerBox() {
  const bool retry = random_.Chance(80);
  trace_.Note(Now(), retry ? "operator answers Retry" : "operator answers Cancel");
  if (!retry) checker_.QuitBegins();
  if (!program_->session().desktop().AnswerPendingBox(retry ? platform::kIdRetry : platform::kIdCancel)) {
    checker_.QuitCancelled();
  }
  boxSince_.reset();
}

// The machine: cables, discs, broadcasts, the device's faults.
void Run::Machine() {
  simexe::ScenarioMachine& desk = program_->desk();
  // At a patient operator's desk cables and faults are rarer.
  const std::uint64_t roll =
      patient_ ? 99 - random_.Below(100) * random_.Below(100) / 100 : random_.Below(100);
  if (roll < 20) {
    trace_.Note(Now(), "machine: the autoloader is unplugged");
    // Told first: the program may react before the unplug returns.
    checker_.LoaderUnplugged();
    desk.SetLoaderPlugged(false);
    loaderPlugged_ = false;
    ++unplugs_;
    After(random_.Between(100, 60000), [this] {
      trace_.Note(Now(), "machine: the autoloader is plugged in");
      program_->desk().SetLoaderPlugged(true);
      loaderPlugged_ = true;
    });
  } else if (roll < 40) {
    trace_.Note(Now(), "machine: the drive is unplugged");
    desk.SetDrivePlugged(false);
    drivePlugged_ = false;
    After(random_.Between(100, 60000), [this] {
      trace_.Note(Now(), "machine: the drive is plugged in (in stages)");
      program_->desk().SetDrivePlugged(true);
      drivePlugged_ = true;
    });
  } else if (roll < 55) {
    const bool arrival = random_.Chance(50);
    trace_.Note(Now(), arrival ? "machine: a volume arrives" : "machine: a volume goes");
    desk.machine().BroadcastDeviceChange(arrival ? platform::kDbtDeviceArrival
                                                 : platform::kDbtDeviceRemoveComplete);
  } else if (roll < 75) {
    const int discs = static_cast<int>(random_.Between(1, 30));
    trace_.Note(Now(), "machine: " + std::to_string(discs) + " discs added");
    desk.AddDiscs(discs);
  } else if (roll < 82 && fault_ == Fault::kNone) {
    // A spell of one fault: silence, a driver that ignores cancellations,
    // late replies, reads that fail or come back empty.
    static constexpr Fault kSpells[] = {Fault::kNoReply, Fault::kStuckRead, Fault::kLateReplies,
                                        Fault::kFailingReads, Fault::kEmptyReads};
    static constexpr const char* kNames[] = {"silent", "a driver that ignores cancellations", "late replies",
                                             "failing reads", "empty reads"};
    const std::uint64_t spell = random_.Below(std::size(kSpells));
    trace_.Note(Now(), std::string("machine: the autoloader turns ") + kNames[spell]);
    desk.SetFault(kSpells[spell]);
    fault_ = kSpells[spell];
    After(random_.Between(200, spell >= 3 ? 3000 : 90000), [this] {
      trace_.Note(Now(), "machine: the autoloader is well again");
      program_->desk().SetFault(Fault::kNone);
      fault_ = Fault::kNone;
    });
  } else {
    trace_.Note(Now(), "machine: the drive's own eject");
    desk.EjectTray();
  }
}

}  // namespace

RunResult RunSeed(const RunOptions& options) {
  if (!options.scheduled) {
    Run run(options, nullptr);
    return run.Play();
  }
  sim::Scheduler scheduler({.seed = options.seed, .pctDepth = options.pctDepth, .maxSteps = 2'000'000'000});
  std::optional<RunResult> result;
  Checker* checker = nullptr;
  scheduler.SetStepObserver([&](const sim::Step& step) {
    if (checker != nullptr && step.thread == "window")
      checker->WindowResumes(step.blockedMs, step.kind, step.point);
  });
  const sim::Outcome outcome = scheduler.Run([&] {
    Run run(options, &scheduler);
    checker = &run.checker();
    result = run.Play();
    checker = nullptr;
  });
  if (!result) result = RunResult{};
  result->seed = options.seed;
  result->steps = outcome.steps;
  result->traceHash = outcome.traceHash;
  if (outcome.result != sim::Outcome::kFinished) {
    result->schedulerOutcome = outcome.report;
    if (!result->failure) {
      result->failure = Failure{outcome.result == sim::Outcome::kDeadlock ? "deadlock" : "steps",
                                outcome.report, outcome.virtualMs, outcome.steps};
    }
    result->trace = scheduler.Trace(Trace::kKept);
  }
  if (result->failure) result->failureStep = result->failure->step;
  return *result;
}

std::string ReplayCommand(const RunOptions& options) {
  std::string command = "scripts/simulate.sh --seed " + std::to_string(options.seed);
  for (const std::string& property : options.waived) command += " --waive " + property;
  if (options.pctDepth > 0) command += " --pct " + std::to_string(options.pctDepth);
  command += " --minutes-simulated " + std::to_string(options.virtualMs / 60000);
  return command;
}

}  // namespace zentrel::simulation
