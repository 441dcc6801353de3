#include "tests/simulation/SimulationRun.h"

#include "sim/scheduler/Scheduler.h"
#include "tests/simulation/Breakdown.h"
#include "tests/simulation/FaultRows.h"
#include "tests/simulation/Operator.h"
#include "tests/simulation/Run.h"

namespace zentrel::simulation {

std::unique_ptr<Operator> MakeOperator(const std::string& scenario) {
  if (scenario == "random") return MakeRandomOperator();
  if (scenario == "soak") return MakeSoakOperator();
  return MakeFaultRow(scenario);
}

RunResult RunSeed(const RunOptions& options) {
  const std::unique_ptr<Operator> scenario = MakeOperator(options.scenario);
  if (scenario == nullptr) {
    RunResult result;
    result.seed = options.seed;
    result.failure = Failure{"scenario", "there is no scenario \"" + options.scenario + "\"", 0, 0};
    return result;
  }
  if (!options.scheduled) {
    Run run(options, nullptr, *scenario);
    return run.Play();
  }
  sim::Scheduler scheduler({.seed = options.seed, .pctDepth = options.pctDepth, .maxSteps = 2'000'000'000});
  std::optional<RunResult> result;
  Checker* checker = nullptr;
  StepBreakdown breakdown;
  scheduler.SetStepObserver([&](const sim::Step& step) {
    breakdown.Count(step);
    if (checker == nullptr) return;
    checker->Stepped(step.number);
    if (step.thread == "window") checker->WindowResumes(step.blockedMs, step.kind, step.point);
  });
  const sim::Outcome outcome = scheduler.Run([&] {
    Run run(options, &scheduler, *scenario);
    checker = &run.checker();
    scheduler.CountEveryPointWhile(&checker->EveryStepWanted());
    result = run.Play();
    scheduler.CountEveryPointWhile(nullptr);
    checker = nullptr;
  });
  if (!result) result = RunResult{};
  result->seed = options.seed;
  result->steps = outcome.steps;
  result->stepParts = breakdown.Parts();
  result->traceHash = outcome.traceHash;
  if (outcome.result != sim::Outcome::kFinished) {
    result->schedulerOutcome = outcome.report;
    if (!result->failure) {
      result->failure = Failure{outcome.result == sim::Outcome::kDeadlock ? "deadlock" : "steps",
                                outcome.report, outcome.virtualMs, outcome.steps};
    }
    result->trace = scheduler.Trace(kTraceKept);
  }
  if (result->failure) result->failureStep = result->failure->step;
  return *result;
}

std::string ReplayCommand(const RunOptions& options) {
  std::string command = "scripts/simulate.sh";
  if (options.scenario != "random") command += " --scenario " + options.scenario;
  command += " --seed " + std::to_string(options.seed);
  for (const std::string& property : options.waived) command += " --waive " + property;
  if (options.pctDepth > 0) command += " --pct " + std::to_string(options.pctDepth);
  command += " --minutes-simulated " + std::to_string(options.virtualMs / 60000);
  return command;
}

}  // namespace zentrel::simulation
