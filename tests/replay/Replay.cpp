/*
 * Runs a parsed session through the program and searches for the unlogged choices under which the
 * replay writes the log again. Replay makes a first run with default choices through RunOnce,
 * which copies what ReplayOperator and its LogMatcher found into an Attempt. While the best
 * attempt differs, Alternatives derives new choices from it and Replay runs them one at a time.
 * Word then condenses the best verdict into a phrase, and Report prints it with the script's
 * details. Nothing is shared between runs but the script, which is only read.
 */
#include "tests/replay/Replay.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "tests/replay/ReplayOperator.h"
#include "tests/simulation/SimulationRun.h"

namespace zentrel::replay {

namespace {

// How many times a replay is run with other choices, at most.
constexpr int kMaxAttempts = 24;

// The line after whose `position`-th call something happened: "after line N".
std::size_t LineAfter(const Script& script, std::uint64_t position) {
  // Starts from the first line, so position 0 still gives a number. With `before` values 0, 3 and
  // 4, position 3 stops at the second line and gives the first one's number; position 4 gives the
  // second's.
  std::size_t number = script.lines.front().number;
  for (const Line& line : script.lines) {
    if (line.before >= position) break;
    number = line.number;
  }
  return number;
}

// One run of the replay, and what the search for other choices needs of it.
struct Attempt {
  Choices choices;
  Verdict verdict;
  // Taken at the difference and not at the run's end, as is `unanswered`: Alternatives counts back
  // from here to the acts that can have caused it.
  std::size_t actsMade = 0;  // when it first differed
  std::vector<sim::ScriptedAutoloader::Unanswered> unanswered;
  std::vector<Moment> defaults;  // each act's default moment
};

Attempt RunOnce(const Script& script, std::uint64_t seed, const Choices& choices) {
  ReplayOperator scenario(script, choices);
  simulation::RunOptions options;
  options.scenario = "replay";
  options.seed = seed;
  options.virtualMs = script.virtualBoundMs;
  options.waived = {std::begin(kNotJudged), std::end(kNotJudged)};
  const simulation::RunResult result = simulation::RunScenario(options, scenario);
  const LogMatcher& matcher = scenario.matcher();
  // Copies throughout: the matcher and the acts belong to `scenario`, which ends with this
  // function, while the attempt is kept and compared with later runs.
  Attempt attempt{choices, {}, scenario.actsMadeAtDifference(), scenario.unansweredAtDifference(), {}};
  for (std::size_t act = 0; act < scenario.acts(); ++act)
    attempt.defaults.push_back(scenario.DefaultMoment(act));
  Verdict& verdict = attempt.verdict;
  verdict.difference = matcher.difference();
  verdict.failure = result.failure;
  verdict.named = matcher.named();
  verdict.linesMatched = matcher.linesMatched();
  verdict.timeBounded = scenario.timeBounded();
  verdict.device = scenario.deviceCounts();
  verdict.trace = result.trace;
  // Named kinds do not count here, since the matcher steps over them without setting a difference.
  verdict.agrees = !verdict.difference && !verdict.failure;
  for (const auto& [act, moment] : choices.moments) {
    verdict.choices.push_back("the moment of an act between two lines is not logged: the act of line " +
                              std::to_string(scenario.ActLine(act).number) + " was made " +
                              MomentName(moment));
  }
  // Goes through all frames unanswered in the whole run, not just those before a difference, and
  // reports a stuck choice only if its frame did go unanswered in this run.
  for (const sim::ScriptedAutoloader::Unanswered& frame : scenario.unanswered()) {
    if (choices.stuck.count(frame.frame) == 0) continue;
    verdict.choices.push_back(
        "which way an exchange failed is not logged: the one written after line " +
        std::to_string(LineAfter(script, frame.position)) +
        " failed by a read its driver would not cancel, so the channel was opened again");
  }
  return attempt;
}

// A broken property outranks a difference, and both outrank named kinds. A single named kind is
// itself the word, however often it occurred; two or more share a general phrase.
std::string Word(const Verdict& verdict) {
  if (verdict.failure) return "breaks property " + verdict.failure->property;
  if (verdict.difference) return "differs at line " + std::to_string(verdict.difference->line);
  if (verdict.named.size() == 1) return verdict.named.begin()->first;
  return verdict.named.empty() ? "agrees" : "agrees but for named kinds";
}

// The other choices that may explain a difference: where the original shows
// a status line the replay did not write (a channel given up and proved
// again), the last frames left unanswered failing by a stuck read; the last
// acts made before it at their other moments.
std::vector<Choices> Alternatives(const Attempt& attempt) {
  std::vector<Choices> alternatives;
  const std::optional<Difference>& difference = attempt.verdict.difference;
  if (difference && difference->original.starts_with(kStatusReplyLine)) {
    // Newest first, as the frame nearest the difference is the likeliest cause. Only stuck choices
    // are in the list so far, so the size check limits these to two; each adds one frame to those
    // already stuck.
    for (auto frame = attempt.unanswered.rbegin(); frame != attempt.unanswered.rend(); ++frame) {
      if (attempt.choices.stuck.count(frame->frame) != 0) continue;
      Choices stuck = attempt.choices;
      stuck.stuck.insert(frame->frame);
      alternatives.push_back(stuck);
      if (alternatives.size() == 2) break;
    }
  }
  // Stopping at `actsMade` keeps the unsigned subtraction from wrapping. With 5 acts made, acts 4
  // and 3 are tried, in that order; with none made, no moment is varied.
  for (std::size_t back = 1; back <= 2 && back <= attempt.actsMade; ++back) {
    const std::size_t act = attempt.actsMade - back;
    const auto chosen = attempt.choices.moments.find(act);
    const Moment current = chosen != attempt.choices.moments.end() ? chosen->second : attempt.defaults[act];
    for (int m = 0; m < kMoments; ++m) {
      if (static_cast<Moment>(m) == current) continue;
      Choices moved = attempt.choices;
      // A move back to the default is stored as no entry, so `moments` holds only departures from
      // the defaults. RunOnce reports every entry as a guess, and a default is not one.
      if (static_cast<Moment>(m) == attempt.defaults[act]) {
        moved.moments.erase(act);
      } else {
        moved.moments[act] = static_cast<Moment>(m);
      }
      alternatives.push_back(moved);
    }
  }
  return alternatives;
}

}  // namespace

// A replay that differs is run again with other choices of what the log
// does not tell (Alternatives), keeping a choice only when the replay then
// gets further, until it agrees, nothing gets it further, or the attempts
// run out.
Verdict Replay(const Script& script, std::uint64_t seed) {
  if (!script.ok()) {
    Verdict verdict;
    verdict.word = "cannot be replayed";
    return verdict;
  }
  Attempt best = RunOnce(script, seed, {});
  int attempts = 1;
  // Goes on only while there is a difference to work on: a run that breaks a property without
  // differing from the log is final.
  for (bool improved = true; improved && !best.verdict.agrees && best.verdict.difference;) {
    improved = false;
    for (const Choices& choices : Alternatives(best)) {
      // The first run counts towards the limit. Leaving here keeps `improved` false, which ends
      // the outer loop too.
      if (attempts == kMaxAttempts) break;
      Attempt attempt = RunOnce(script, seed, choices);
      ++attempts;
      // Must match strictly more lines: an equal result would let the search move between choices
      // without getting further.
      if (attempt.verdict.agrees || attempt.verdict.linesMatched > best.verdict.linesMatched) {
        best = std::move(attempt);
        improved = true;
        // The remaining alternatives were derived from the attempt just replaced, so a new list is
        // made from the new best.
        break;
      }
    }
  }
  best.verdict.attempts = attempts;
  best.verdict.word = Word(best.verdict);
  return best.verdict;
}

// The choices found are not part of the command: the same seed starts from the defaults again and
// the search takes the same path to them.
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
  // From here on the script needs at least one line, for front(), back() and the division that
  // gives the share.
  const std::vector<Line>& lines = script.lines;
  out << ", session " << script.session << " of " << script.sessions << " (lines " << lines.front().number
      << " to " << lines.back().number << "), scheduler seed " << seed << "\n";
  out << "desk: a Tarrow " << script.desk.model << " and its drive"
      << (script.desk.driveName.empty() ? "" : " \"" + script.desk.driveName + "\"") << "\n";
  for (const std::string& guess : script.guesses) out << "guess: " << guess << "\n";
  for (const std::string& choice : verdict.choices) out << "guess: " << choice << "\n";
  for (const std::string& bound : script.bounds) out << "bounded: " << bound << "\n";
  if (verdict.timeBounded) {
    out << "bounded: the replay stopped at its virtual time bound, " << script.virtualBoundMs / 1000
        << " s\n";
  }
  out << "not judged:";
  for (const char* property : kNotJudged) out << " " << property;
  out << " (they judge the simulated mechanics, which the script replaces)\n";
  out << "verdict: " << verdict.word;
  if (verdict.attempts > 1) out << " (after " << verdict.attempts << " runs with other guesses)";
  out << "\n";
  if (verdict.failure) out << "  " << verdict.failure->property << ": " << verdict.failure->detail << "\n";
  if (verdict.difference) {
    out << "  original, line " << verdict.difference->line << ": " << verdict.difference->original << "\n";
    out << "  replay:  "
        << (verdict.difference->replay.empty() ? "(nothing more)" : verdict.difference->replay) << "\n";
  }
  if (!verdict.agrees) out << "  repeat: " << RepeatCommand(log, script.session, seed) << "\n";
  for (const auto& [kind, count] : verdict.named) out << "named: " << kind << ": " << count << "\n";
  // Counts lines, not calls: a reply line repeated five times counts once. With 200 lines of which
  // 50 are replies, the share printed is 75.0 %.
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
