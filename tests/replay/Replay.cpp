#include "tests/replay/Replay.h"

#include "tests/replay/ReplayOperator.h"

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

// How many times a replay is run again with an act at another moment.
constexpr int kMaxAttempts = 16;

Verdict RunOnce(const Script& script, std::uint64_t seed, const std::map<std::size_t, Moment>& moments,
                std::size_t& actsMadeAtDifference, std::size_t& acts) {
  ReplayOperator scenario(script, moments);
  simulation::RunOptions options;
  options.scenario = "replay";
  options.seed = seed;
  options.virtualMs = script.virtualBoundMs;
  options.waived = {std::begin(kNotJudged), std::end(kNotJudged)};
  const simulation::RunResult result = simulation::RunScenario(options, scenario);
  const LogMatcher& matcher = scenario.matcher();
  Verdict verdict;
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
  for (const auto& [act, moment] : moments) {
    if (moment != scenario.DefaultMoment(act)) {
      verdict.moments.push_back("line " + std::to_string(scenario.ActLine(act).number) + ": " +
                                MomentName(moment));
    }
  }
  actsMadeAtDifference = scenario.actsMadeAtDifference();
  acts = scenario.acts();
  return verdict;
}

std::string Word(const Verdict& verdict) {
  if (verdict.failure) return "breaks property " + verdict.failure->property;
  if (verdict.difference) return "differs at line " + std::to_string(verdict.difference->line);
  if (verdict.named.size() == 1) return verdict.named.begin()->first;
  return verdict.named.empty() ? "agrees" : "agrees but for named kinds";
}

}  // namespace

// A replay that differs just after an act is run again with that act (or
// the one before it) at its next moment, until it agrees, gets no further,
// or the attempts run out; the verdict is the one that got furthest.
Verdict Replay(const Script& script, std::uint64_t seed) {
  if (!script.ok()) {
    Verdict verdict;
    verdict.word = "cannot be replayed";
    return verdict;
  }
  std::map<std::size_t, Moment> moments;
  std::map<std::size_t, int> tried;  // moments tried per act, the default first
  std::optional<Verdict> best;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::size_t made = 0;
    std::size_t acts = 0;
    Verdict verdict = RunOnce(script, seed, moments, made, acts);
    verdict.attempts = attempt + 1;
    const bool further = !best || verdict.linesMatched > best->linesMatched;
    if (further) best = verdict;
    if (verdict.agrees || !verdict.difference) break;
    // The act made last before the difference, or the one before it.
    std::optional<std::size_t> flip;
    for (std::size_t back = 1; back <= 2 && back <= made; ++back) {
      if (tried[made - back] + 1 < kMoments) {
        flip = made - back;
        break;
      }
    }
    if (!flip) break;
    const int next = ++tried[*flip];
    // The moments in the order at once, settled, in flight, from the default.
    ReplayOperator probe(script, {});
    const int first = static_cast<int>(probe.DefaultMoment(*flip));
    moments[*flip] = static_cast<Moment>((first + next) % kMoments);
    for (std::size_t later = *flip + 1; later < acts; ++later) {
      moments.erase(later);
      tried.erase(later);
    }
  }
  best->word = Word(*best);
  return *best;
}

std::string RepeatCommand(const std::string& log, std::size_t session, std::uint64_t seed) {
  return "scripts/replay.sh " + log + " --session " + std::to_string(session) + " --seed " +
         std::to_string(seed) + " --trace";
}

void Report(const Script& script, const Verdict& verdict, const std::string& log, std::uint64_t seed,
            bool trace, std::ostream& out) {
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
    out << "bounded: the replay stopped at its virtual time bound, " << script.virtualBoundMs / 1000
        << " s\n";
  }
  out << "not judged:";
  for (const char* property : kNotJudged) out << " " << property;
  out << " (they judge the simulated mechanics, which the script replaces)\n";
  out << "verdict: " << verdict.word;
  if (verdict.attempts > 1) out << " (after " << verdict.attempts << " runs with acts at other moments)";
  out << "\n";
  if (verdict.failure) out << "  " << verdict.failure->property << ": " << verdict.failure->detail << "\n";
  if (verdict.difference) {
    out << "  original, line " << verdict.difference->line << ": " << verdict.difference->original << "\n";
    out << "  replay:  "
        << (verdict.difference->replay.empty() ? "(nothing more)" : verdict.difference->replay) << "\n";
  }
  for (const std::string& moment : verdict.moments) {
    out << "guess: the moment of an act between two lines is not logged: " << moment << "\n";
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
