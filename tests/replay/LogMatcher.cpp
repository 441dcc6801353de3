#include "tests/replay/LogMatcher.h"

#include <algorithm>

#include "log/LogFormat.h"
#include "tools/LogPrinter.h"

namespace zentrel::replay {
namespace {

constexpr std::string_view kStartLine = "Start Run Zentrel (Ver:";

// The names of the differences a log explains by what it does not record.
constexpr const char* kBeforeBarrier = "written before the channel barrier";
constexpr const char* kOtherVersion = "written by another version";

// `message` as the log reads it back from a line of this key.
std::string ReadBack(std::string_view message, int key) {
  std::string text;
  text.reserve(message.size());
  for (const char c : message) {
    const auto byte =
        eventlog::UnscrambleByte(eventlog::ScrambleByte(static_cast<std::uint8_t>(c), key), key);
    text.push_back(static_cast<char>(byte.value_or(static_cast<std::uint8_t>(c))));
  }
  return text;
}

}  // namespace

bool LogMatcher::Matches(std::string_view message, const Line& line) const {
  return ReadBack(message, line.key) == line.text;
}

bool LogMatcher::done() const {
  return !script_.lines.empty() && line_ == static_cast<long long>(script_.lines.size()) - 1 &&
         count_ == script_.lines.back().count;
}

void LogMatcher::Logged(std::string_view message, std::uint32_t lineCount) {
  if (difference_ || done()) return;
  const std::vector<Line>& lines = script_.lines;
  const bool lineComplete = line_ < 0 || count_ == lines[static_cast<std::size_t>(line_)].count;
  if (lineCount > 1 && !lineComplete && !steppedOver_) {
    ++count_;
    ++position_;
    return;
  }
  if (lineCount == 1 && lineComplete) {
    const std::size_t next = static_cast<std::size_t>(line_ + 1);
    if (Matches(message, lines[next])) {
      line_ = static_cast<long long>(next);
      count_ = 1;
      ++position_;
      steppedOver_ = false;
      return;
    }
  }
  if (StepOver(message, lineCount)) return;
  Differs(lineComplete ? static_cast<std::size_t>(line_ + 1) : static_cast<std::size_t>(line_), message,
          lineCount, !lineComplete && lineCount == 1);
}

// The differences of a named kind: the replay's call is stepped over, or
// taken for the original's line it stands in for.
bool LogMatcher::StepOver(std::string_view message, std::uint32_t lineCount) {
  const std::vector<Line>& lines = script_.lines;
  // A build with the channel barrier reads a status reply first on every new
  // channel, and logs it; a log written before it has no line there.
  if (script_.beforeBarrier && message.starts_with(kStatusReplyLine)) {
    const std::string reply(message.substr(8));
    const auto extra = std::find_if(script_.extras.begin(), script_.extras.end(), [&](const ExtraReply& e) {
      return e.after <= position_ && e.reply == reply && usedExtras_.count(&e - script_.extras.data()) == 0;
    });
    if (extra != script_.extras.end()) {
      usedExtras_.insert(static_cast<std::size_t>(extra - script_.extras.begin()));
      ++named_[kBeforeBarrier];
      steppedOver_ = true;
      return true;
    }
  }
  if (steppedOver_ && lineCount > 1) return true;  // the stepped-over line repeats
  // Every build says its version in its start line.
  if (line_ < 0 && lineCount == 1 && message.starts_with(kStartLine) &&
      lines[0].text.starts_with(kStartLine)) {
    line_ = 0;
    count_ = 1;
    ++position_;
    ++named_[kOtherVersion];
    return true;
  }
  return false;
}

void LogMatcher::Differs(std::size_t index, std::string_view message, std::uint32_t lineCount,
                         bool endedEarly) {
  const std::vector<Line>& lines = script_.lines;
  Difference difference;
  if (index < lines.size()) {
    const Line& line = lines[index];
    difference.line = line.number;
    difference.original = tools::ShownMessage(line.text, line.count);
    difference.replay = tools::ShownMessage(ReadBack(message, line.key), lineCount);
    // The replay's line ended before the original's: both are told.
    if (endedEarly)
      difference.replay = tools::ShownMessage(line.text, count_) + ", then " + difference.replay;
  } else {
    difference.line = lines.back().number;
    difference.original = "(the session's end)";
    difference.replay = tools::ShownMessage(message, lineCount);
  }
  difference_ = difference;
}

void LogMatcher::Ended() {
  if (difference_ || done() || script_.lines.empty()) return;
  const bool lineComplete = line_ < 0 || count_ == script_.lines[static_cast<std::size_t>(line_)].count;
  const std::size_t index =
      lineComplete ? static_cast<std::size_t>(line_ + 1) : static_cast<std::size_t>(line_);
  const Line& line = script_.lines[index];
  Difference difference;
  difference.line = line.number;
  difference.original = tools::ShownMessage(line.text, line.count);
  if (!lineComplete) difference.replay = tools::ShownMessage(line.text, count_);
  difference_ = difference;
}

}  // namespace zentrel::replay

namespace zentrel::replay {

void LogMatcher::Stuck(const Line& line, std::string why) {
  if (difference_ || done()) return;
  difference_ = Difference{line.number, tools::ShownMessage(line.text, line.count), std::move(why)};
}

}  // namespace zentrel::replay
