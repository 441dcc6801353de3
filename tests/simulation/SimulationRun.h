// One run of the whole program on a simulated desk, from a scenario and a
// seed: the scenario (Operator.h) says what the operator and the machine do,
// the seed chooses among what it leaves open (in the random scenario: the
// machine, the device's dialect, every action and its moment). Under the
// deterministic scheduler the run is a function of the scenario, the seed
// and the code; on real threads (the ThreadSanitizer tier) the same
// scenarios run with the machine's clock scaled down, and are not
// replayable.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tests/simulation/Checker.h"

namespace zentrel::simulation {

struct RunOptions {
  std::string scenario = "random";
  std::uint64_t seed = 1;
  int pctDepth = 0;  // 0: random walk; d: PCT with depth d
  // Every switch point a step, as the scheduler took them before it passed
  // points with nothing to choose (for comparing the two).
  bool everyPoint = false;
  std::int64_t virtualMs = 2 * 3600'000;  // how long the desk is simulated
  bool scheduled = true;                  // false: real threads on a scaled clock
  double realTimeScale = 0.01;            // for real threads
  std::set<std::string> waived;           // properties counted, not failed
};

struct RunResult {
  std::uint64_t seed = 0;
  std::int64_t virtualMs = 0;
  int discs = 0;            // discs stored in the output or reject bin
  std::uint64_t steps = 0;  // scheduler steps
  // The steps by whose they were and what they stopped at (Breakdown.h).
  std::map<std::string, std::uint64_t> stepParts;
  std::uint64_t checks = 0;  // property checks made
  int programStarts = 0;
  std::string dialect;
  std::optional<Failure> failure;
  std::map<std::string, int> waivedBreaches;
  std::uint64_t failureStep = 0;
  std::string trace;  // the last events before the failure (or the end)
  std::uint64_t traceHash = 0;
  std::string schedulerOutcome;  // a deadlock's or a step limit's report, if any
  // What the scenario counted (the soak's discs fed and faults met, a fault
  // row's times in ms), and the written outcome a fault row's workflow left.
  std::map<std::string, std::int64_t> counts;
  std::string outcome;
  // The program's Zentrel.log at the run's end, as an operator would hand
  // it on.
  std::string log;
};

class Operator;

RunResult RunSeed(const RunOptions& options);
// The run of a scenario made elsewhere (a replay's), from the options' seed.
RunResult RunScenario(const RunOptions& options, Operator& scenario);

// The command line that replays a run.
std::string ReplayCommand(const RunOptions& options);

}  // namespace zentrel::simulation
