// The seeded random scenario: the seed chooses the desk (model, hubs,
// timings, discs), and everything the operator and the machine do and when.
#include <iterator>

#include "state/ControllerState.h"
#include "tests/simulation/Operator.h"
#include "tests/simulation/Run.h"

namespace zentrel::simulation {
namespace {

using Fault = sim::SimAutoloader::Fault;

class RandomOperator final : public Operator {
 public:
  // A desk as the seed makes it: the model, where it hangs, its timings,
  // the discs, whether each device is plugged in at the start.
  simexe::Scenario Desk(const RunOptions& options) override {
    Random random(options.seed, 3);
    simexe::Scenario scenario;
    static constexpr const char* kModels[] = {"TK40", "TK62", "TK64", "RV70", "TK60"};
    scenario.model = kModels[random.Below(5)];
    scenario.driveLetter = static_cast<char>('D' + random.Below(20));
    scenario.hub = random.Chance(30) ? simexe::HubPlacement::kExternal : simexe::HubPlacement::kRoot;
    scenario.registration =
        random.Chance(30) ? simexe::Registration::kSerial : simexe::Registration::kLocation;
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
    return scenario;
  }

  void Play(Run& run) override;

 private:
  void Act();
  void Press();
  void Tray();
  void Close(int how);
  void Machine();

  Run* run_ = nullptr;
  Random* random_ = nullptr;
  bool quickPress_ = false;
  // Most operators start the feeding loop and leave it be; the others keep
  // pressing whatever is enabled.
  bool patient_ = false;
  bool faulty_ = false;  // a spell of a fault is under way
};

void RandomOperator::Play(Run& run) {
  run_ = &run;
  random_ = &run.random();
  patient_ = random_->Chance(60);
  run.SetBurner(3000, 90000);
  run.StartProgram();
  const std::int64_t end = run.Now() + run.options().virtualMs;
  std::int64_t nextAct = run.Now() + random_->Between(0, 3000);
  while (run.Now() < end && !run.failed()) {
    if (run.Advance(nextAct)) {
      // The operator starts it again some time later.
      nextAct = run.Now() + random_->Between(1000, 120000);
      run.After(nextAct - run.Now() - 1, [&run] { run.StartProgram(); });
      continue;
    }
    if (run.Now() >= nextAct && run.running()) {
      Act();
      nextAct = run.Now() + (quickPress_ ? random_->Between(0, 150)
                             : patient_  ? random_->Between(2000, 120000)
                                         : random_->Between(200, 20000));
    } else if (run.Now() >= nextAct) {
      nextAct = run.Now() + 1000;
    }
  }
}

void RandomOperator::Act() {
  Run& run = *run_;
  Random& random = *random_;
  quickPress_ = false;
  if (run.BoxUpSince() && run.Now() - *run.BoxUpSince() >= 500 && random.Chance(70)) {
    return run.AnswerBox(random.Chance(80));
  }
  // A hidden window is brought back from the notification area first.
  if (!run.program().form().Visible() && random.Chance(70)) return run.ClickTrayIcon();
  // After a removal the commands stay disabled until the program starts
  // again: the operator restarts it.
  if (run.Workers() == 0 && !run.program().form().StartLoad.Enabled() && run.loaderPlugged() &&
      run.drivePlugged() && random.Chance(50)) {
    return Close(static_cast<int>(random.Below(2)));
  }
  if (patient_) {
    // Leaves a running loop alone but for the machine's doings; starts one
    // when none runs.
    if (controllerState().autoRunBusy && random.Chance(85)) return Machine();
    if (!controllerState().autoRunBusy && random.Chance(60)) {
      app::TForm1& form = run.program().form();
      if (random.Chance(70)) {
        run.PressOnce(form.StartLoad, "START and LOAD");
      } else {
        run.PressOnce(form.Start, "START");
      }
      return;
    }
  }
  const std::uint64_t roll = random.Below(100);
  if (roll < 55) return Press();
  if (roll < 62) return Tray();
  if (roll < 66) return Close(static_cast<int>(random.Below(3)));
  if (roll < 68) {
    run.Note("operator: About");
    run.PressOnce(run.program().form().About1, "About");
    return;
  }
  if (roll < 69) {
    run.Note("operator: Help");
    run.PressOnce(run.program().form().AutozentrelHelp1, "Help");
    return;
  }
  Machine();
}

void RandomOperator::Press() {
  app::TForm1& form = run_->program().form();
  Random& random = *random_;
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
  const std::uint64_t roll = random.Below(100);
  const Named& chosen = roll < 40 ? commands[random.Below(2)] : commands[random.Below(std::size(commands))];
  run_->PressOnce(*chosen.component, chosen.name);
  // Now and then a second press follows: at once (a double click, or a
  // menu item chosen right after a button), or soon after.
  if (random.Chance(10)) {
    const Named& second = commands[random.Below(std::size(commands))];
    run_->PressOnce(*second.component, second.name);
  }
  quickPress_ = random.Chance(20);
}

// Minimise, restore, the tray icon's menu.
void RandomOperator::Tray() {
  const bool visible = run_->program().form().Visible();
  const std::uint64_t roll = random_->Below(4);
  if (visible && roll < 2) return run_->Minimise();
  if (roll == 2 || visible) return run_->ClickTrayIcon();
  run_->OpenTrayMenu();
  if (random_->Chance(80)) return run_->ChooseShow();
  Close(2);
}

// The close box, File > Exit, or the tray's Exit; the question, if it comes,
// is answered OK or Cancel.
void RandomOperator::Close(int how) {
  run_->Close(how, random_->Chance(70) ? platform::kIdOk : platform::kIdCancel);
}

// The machine: cables, discs, broadcasts, the device's faults.
void RandomOperator::Machine() {
  Run& run = *run_;
  Random& random = *random_;
  // At a patient operator's desk cables and faults are rarer.
  const std::uint64_t roll = patient_ ? 99 - random.Below(100) * random.Below(100) / 100 : random.Below(100);
  if (roll < 20) {
    run.UnplugLoader();
    run.After(random.Between(100, 60000), [&run] { run.PlugLoader(); });
  } else if (roll < 40) {
    run.UnplugDrive();
    run.After(random.Between(100, 60000), [&run] { run.PlugDrive(); });
  } else if (roll < 55) {
    run.BroadcastVolume(random.Chance(50));
  } else if (roll < 75) {
    run.AddDiscs(static_cast<int>(random.Between(1, 30)));
  } else if (roll < 82 && !faulty_) {
    // A spell of one fault: silence, a driver that ignores cancellations,
    // late replies, reads that fail or come back empty.
    static constexpr Fault kSpells[] = {Fault::kNoReply, Fault::kStuckRead, Fault::kLateReplies,
                                        Fault::kFailingReads, Fault::kEmptyReads};
    static constexpr const char* kNames[] = {"silent", "a driver that ignores cancellations", "late replies",
                                             "failing reads", "empty reads"};
    const std::uint64_t spell = random.Below(std::size(kSpells));
    run.SetFault(kSpells[spell], kNames[spell]);
    faulty_ = true;
    run.After(random.Between(200, spell >= 3 ? 3000 : 90000), [this, &run] {
      run.SetFault(Fault::kNone, "");
      faulty_ = false;
    });
  } else {
    run.DriveEject();
  }
}

}  // namespace

std::unique_ptr<Operator> MakeRandomOperator() {
  return std::make_unique<RandomOperator>();
}

}  // namespace zentrel::simulation
