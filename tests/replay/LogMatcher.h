// The replay's log held against the original session, call by call, as
// zentrel-log reads both: every line's text and count must agree, times are
// ignored. A message of the replay is read back with the key of the
// original line it is held against, so that bytes the log cannot tell apart
// compare equal. A difference of a named kind (each names a fact the log
// does not record) is counted and stepped over; any other is the first
// difference, and ends the comparison.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tests/replay/ReplayScript.h"

namespace zentrel::replay {

struct Difference {
  std::size_t line = 0;  // the original's, in the file
  std::string original;  // its text, with "  (xN)" when repeated
  std::string replay;    // what the replay wrote instead; empty: nothing more
};

class LogMatcher {
 public:
  explicit LogMatcher(const Script& script) : script_(script) {}

  // One call of the replay's log: its message, and the count its line now
  // shows (1 for a new line).
  void Logged(std::string_view message, std::uint32_t lineCount);
  // The replay wrote nothing more.
  void Ended();
  // The replay could not make the act `line` cues: `why` stands for what it
  // wrote there.
  void Stuck(const Line& line, std::string why);

  // The original's calls matched so far: where the script stands.
  std::uint64_t position() const { return position_; }
  // Every line of the session matched, each as often as it was logged.
  bool done() const;
  const std::optional<Difference>& difference() const { return difference_; }
  // Differences of a named kind, by kind.
  const std::map<std::string, std::uint64_t>& named() const { return named_; }
  std::size_t linesMatched() const { return line_ < 0 ? 0 : static_cast<std::size_t>(line_) + 1; }

 private:
  bool Matches(std::string_view message, const Line& line) const;
  bool StepOver(std::string_view message, std::uint32_t lineCount);
  // The replay wrote `message` where the original has line `index`; it had
  // written that line fewer times than the original (`endedEarly`).
  void Differs(std::size_t index, std::string_view message, std::uint32_t lineCount, bool endedEarly);

  const Script& script_;
  long long line_ = -1;      // the original line matched last
  std::uint32_t count_ = 0;  // how often it has been matched
  std::uint64_t position_ = 0;
  // The replay's last line was stepped over: its repeats are too.
  bool steppedOver_ = false;
  std::set<std::size_t> usedExtras_;  // of script_.extras
  std::optional<Difference> difference_;
  std::map<std::string, std::uint64_t> named_;
};

}  // namespace zentrel::replay
