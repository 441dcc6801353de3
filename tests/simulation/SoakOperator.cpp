// The soak: the feeding loop kept running for hours on the demo's desk,
// with the autoloader's faults switched at random moments (late replies,
// refusals, garbage, a silent device), either device unplugged and plugged
// again (the drive's arrival comes in stages), the input stack kept fed and
// the burning software ejecting each disc it is done with. The operator is
// patient: answers Retry, starts the loop again whenever it ends (unloading
// a disc it left on the tray first), and starts the program again after a
// removal.
//
// It ends at the run's time or at 2,000 discs fed, and counts the discs
// fed, the faults met, how each loop ended and the program's restarts.
#include "tests/simulation/Operator.h"
#include "tests/simulation/Run.h"

namespace zentrel::simulation {
namespace {

using Fault = sim::SimAutoloader::Fault;

constexpr int kDiscTarget = 2000;
// The operator looks at the window this often, and notices within this
// time that the loop has ended.
constexpr std::int64_t kLookMs = 200;
constexpr std::int64_t kNoticeMs = 5000;

class SoakOperator final : public Operator {
 public:
  simexe::Scenario Desk(const RunOptions&) override { return simexe::Scenario{}; }
  // The device answers plainly but for the faults switched on.
  bool SeededDialect() const override { return false; }
  void Play(Run& run) override;

 private:
  void Event(Run& run);
};

void SoakOperator::Play(Run& run) {
  Random& random = run.random();
  run.SetBurner(500, 5000);
  run.StartProgram();
  const std::int64_t end = run.Now() + run.options().virtualMs;
  std::int64_t nextEvent = run.Now() + random.Between(2000, 40000);
  bool looping = false;       // a loop was started and has not been seen ending
  std::int64_t startAt = -1;  // the operator starts the loop again then (-1: not noticed yet)
  while (run.Now() < end && !run.failed() && run.program().View().outputDiscs < kDiscTarget) {
    if (run.Advance(std::min(nextEvent, run.Now() + kLookMs))) {
      run.Count("program ended unasked");
      run.StartProgram();
      continue;
    }
    if (run.Now() >= nextEvent) {
      Event(run);
      nextEvent = run.Now() + random.Between(2000, 40000);
    }
    if (run.program().View().inputDiscs < 5) {
      run.AddDiscs(25);
      run.Count("discs added", 25);
    }
    if (run.BoxPending()) {
      run.AnswerBox(true);
    } else if (run.Workers() > 0) {
      startAt = -1;
    } else if (startAt < 0) {
      // The loop has ended (or never began): note how; the operator starts
      // it again when they notice.
      startAt = run.Now() + random.Between(500, kNoticeMs);
      if (looping) run.Count("loop ended in \"" + run.program().Status() + "\"");
      looping = false;
    } else if (run.Now() >= startAt) {
      startAt = -1;
      run.ShowWindow();
      app::TForm1& form = run.program().form();
      // With a disc left on the tray the loop starts without a load: it
      // cannot load onto it.
      const bool discLeft = run.program().View().discOnTray;
      looping =
          discLeft ? run.PressOnce(form.Start, "START") : run.PressOnce(form.StartLoad, "START and LOAD");
      if (looping) {
        run.Count("loop starts");
      } else if (run.loaderPlugged() && run.drivePlugged()) {
        // After a removal the commands stay disabled until the next start.
        run.Restart();
        run.Count("program restarts");
      }
    }
  }
  run.Count("discs fed", run.program().View().outputDiscs);
}

// What the person at the desk does at a random moment. Clearing is as
// likely as all faults together, so discs keep flowing.
void SoakOperator::Event(Run& run) {
  Random& random = run.random();
  const std::uint64_t kind = random.Below(10);
  if (kind < 4) return run.SetFault(Fault::kNone, "");
  struct Spell {
    Fault fault;
    const char* name;
  };
  static constexpr Spell kSpells[] = {{Fault::kLateReplies, "late replies"},
                                      {Fault::kRefusals, "refusals"},
                                      {Fault::kGarbage, "garbage"},
                                      {Fault::kNoReply, "silent"}};
  if (kind < 8) {
    const Spell& spell = kSpells[kind - 4];
    run.Count(std::string("fault ") + spell.name);
    return run.SetFault(spell.fault, spell.name);
  }
  const std::int64_t away = random.Between(500, 10000);
  if (kind == 8) {
    run.Count("fault autoloader replug");
    run.UnplugLoader();
    run.After(away, [&run] { run.PlugLoader(); });
  } else {
    run.Count("fault drive replug");
    run.UnplugDrive();
    run.After(away, [&run] { run.PlugDrive(); });
  }
}

}  // namespace

std::unique_ptr<Operator> MakeSoakOperator() {
  return std::make_unique<SoakOperator>();
}

}  // namespace zentrel::simulation
