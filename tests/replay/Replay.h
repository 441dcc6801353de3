// A session of an operator's Zentrel.log, replayed: the whole program runs
// under the deterministic scheduler on a desk whose autoloader answers from
// the log (sim/ScriptedAutoloader.h), with the presses, answers, quits and
// cables the log shows made when the lines before them have been written
// again. The program either writes the same lines (the night is explained by
// what the device said) or the first line where it differs shows where
// today's code behaves otherwise.
//
// The properties that judge the program hold during the replay as in every
// simulated run; those that judge the simulated mechanics do not apply, since
// the script takes the mechanics' place.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/ScriptedAutoloader.h"
#include "tests/replay/LogMatcher.h"
#include "tests/replay/ReplayScript.h"
#include "tests/simulation/Checker.h"

namespace zentrel::replay {

// The properties a replay does not judge: they judge the simulated
// mechanics, which the script replaces.
inline constexpr const char* kNotJudged[] = {"discs", "outcome", "reach"};

struct Verdict {
  // "agrees", a named kind when the session differs by named kinds alone,
  // "differs at line N", "breaks property P", or "cannot be replayed".
  std::string word;
  bool agrees = false;  // no difference but of named kinds, no property broken
  std::optional<Difference> difference;
  std::optional<simulation::Failure> failure;
  std::map<std::string, std::uint64_t> named;
  std::size_t linesMatched = 0;
  bool timeBounded = false;  // the replay reached the script's virtual time bound
  sim::ScriptedAutoloader::Counts device;
  // The choices other than the defaults that the replay took, one a line.
  std::vector<std::string> choices;
  int attempts = 0;   // runs of the replay it took
  std::string trace;  // the run's last events
};

// Replays `script` with the scheduler's seed `seed`.
Verdict Replay(const Script& script, std::uint64_t seed);

// The command that repeats a replay with its trace.
std::string RepeatCommand(const std::string& log, std::size_t session, std::uint64_t seed);

// The report of one replay: the session, the desk, the guesses and bounds,
// the verdict with both texts and the repeat command, the named kinds, the
// share of lines the program predicted, and the trace when asked.
void Report(const Script& script, const Verdict& verdict, const std::string& log, std::uint64_t seed,
            bool trace, std::ostream& out);

}  // namespace zentrel::replay
