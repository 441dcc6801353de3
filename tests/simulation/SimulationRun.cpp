/*
 * Turns a scenario name and a seed into one finished run and its result. RunSeed looks up the
 * operator by name and hands it to RunScenario, which plays it either directly on real threads or
 * inside a scheduler seeded from the options. In the scheduled case an observer feeds each step to
 * the step breakdown and, while a run exists, to its checker. Afterwards the scheduler's outcome
 * is merged into what the run reported.
 */
#include "tests/simulation/SimulationRun.h"

#include <algorithm>
#include <atomic>

#include "sim/scheduler/Scheduler.h"
#include "tests/simulation/Breakdown.h"
#include "tests/simulation/FaultFixtures.h"
#include "tests/simulation/FaultRows.h"
#include "tests/simulation/Operator.h"
#include "tests/simulation/Run.h"

namespace zentrel::simulation {

// Any name that matches no earlier case is tried as a fault row; a null result means no such
// scenario, which RunSeed turns into a failure.
std::unique_ptr<Operator> MakeOperator(const std::string& scenario) {
  if (scenario == "random") return MakeRandomOperator();
  if (scenario == "soak") return MakeSoakOperator();
  if (scenario.rfind("fixture/", 0) == 0) return MakeFaultFixture(scenario);
  return MakeFaultRow(scenario);
}

namespace {

// PCT spreads its change points over this many steps. When every point was
// a step, 100,000 covered the first half of a two-hour run; a run has about
// a fifth of those steps now (200 a simulated minute), so its change points
// are spread over the same share of it.
constexpr std::uint64_t kEveryPointPctSteps = 100'000;
std::uint64_t PctSteps(const RunOptions& options) {
  // Two hours give 120 * 200 = 24,000 steps; runs under five minutes get the floor of 1,000.
  return std::max<std::uint64_t>(1000, static_cast<std::uint64_t>(options.virtualMs / 60000) * 200);
}

}  // namespace

RunResult RunSeed(const RunOptions& options) {
  const std::unique_ptr<Operator> scenario = MakeOperator(options.scenario);
  if (scenario == nullptr) {
    RunResult result;
    result.seed = options.seed;
    result.failure = Failure{"scenario", "there is no scenario \"" + options.scenario + "\"", 0, 0};
    return result;
  }
  return RunScenario(options, *scenario);
}

RunResult RunScenario(const RunOptions& options, Operator& scenario) {
  if (!options.scheduled) {
    Run run(options, nullptr, scenario);
    return run.Play();
  }
  sim::Scheduler scheduler({.seed = options.seed,
                            .pctDepth = options.pctDepth,
                            .maxSteps = 2'000'000'000,
                            .pctSteps = options.everyPoint ? kEveryPointPctSteps : PctSteps(options)});
  static const std::atomic<bool> always{true};
  if (options.everyPoint) scheduler.CountEveryPointWhile(&always);
  std::optional<RunResult> result;
  Checker* checker = nullptr;
  StepBreakdown breakdown;
  scheduler.SetStepObserver([&](const sim::Step& step) {
    const bool window = breakdown.Count(step);
    // Steps taken while no run exists still count in the breakdown, but there is nothing to check
    // them.
    if (checker == nullptr) return;
    checker->Stepped(step.number);
    if (window) checker->WindowResumes(step.blockedMs, step.kind, step.point);
  });
  const sim::Outcome outcome = scheduler.Run([&] {
    Run run(options, &scheduler, scenario);
    checker = &run.checker();
    if (!options.everyPoint) scheduler.CountEveryPointWhile(&checker->EveryStepWanted());
    result = run.Play();
    // The flag belongs to the checker inside `run`, which dies with this lambda, so the scheduler
    // and the observer must both let go of it first.
    if (!options.everyPoint) scheduler.CountEveryPointWhile(nullptr);
    checker = nullptr;
  });
  // Empty when the scheduler's run ended without Play returning.
  if (!result) result = RunResult{};
  result->seed = options.seed;
  result->steps = outcome.steps;
  result->stepParts = breakdown.Parts();
  result->traceHash = outcome.traceHash;
  if (outcome.result != sim::Outcome::kFinished) {
    result->schedulerOutcome = outcome.report;
    // A property breach found by the run is kept as the failure; the scheduler's own ending fills
    // in only where there is none.
    if (!result->failure) {
      result->failure = Failure{outcome.result == sim::Outcome::kDeadlock ? "deadlock" : "steps",
                                outcome.report, outcome.virtualMs, outcome.steps};
    }
    result->trace = scheduler.Trace(kTraceKept);
  }
  if (result->failure) result->failureStep = result->failure->step;
  return *result;
}

// Defaults are left out: random, seed 7, two hours gives "scripts/simulate.sh --seed 7
// --minutes-simulated 120".
std::string ReplayCommand(const RunOptions& options) {
  std::string command = "scripts/simulate.sh";
  if (options.scenario != "random") command += " --scenario " + options.scenario;
  command += " --seed " + std::to_string(options.seed);
  for (const std::string& property : options.waived) command += " --waive " + property;
  if (options.pctDepth > 0) command += " --pct " + std::to_string(options.pctDepth);
  if (options.everyPoint) command += " --every-point";
  command += " --minutes-simulated " + std::to_string(options.virtualMs / 60000);
  return command;
}

}  // namespace zentrel::simulation
