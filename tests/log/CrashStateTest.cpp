// The log after a power cut at any moment: seeded runs of the log (new lines,
// repeats written in place, trimming at the budget, failed saves) are
// recorded on a folder behind a page cache; then, after every change that
// reached the cache, every state of the disk that a crash may leave is
// built, the next start opens it the way the program starts, and the check
// is that the log opens and holds every line whose save had returned, with
// no byte the program never wrote. The one allowance: after repeats written
// in place, the newest line may keep an older count or be torn between its
// counts (such a write is not flushed, by design). Prints how many crash
// states were checked.
#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "log/EventLog.h"
#include "log/LogFormat.h"
#include "tests/log/PageCacheFiles.h"
#include "tests/log/WholeFileLog.h"

namespace zentrel::testing {
namespace {

using Fault = PageCacheFiles::Fault;

constexpr const char* kStartLine = "Start Run Zentrel (Ver:2.1.0)";
constexpr eventlog::LocalTime kStartTime{2012, 3, 9, 9, 0, 0};
constexpr std::string_view kLineEnd = "\r\n";

// What the run tells the checker beside the file operations.
struct Mark {
  enum class Kind {
    kAttempt,   // a message was logged; its save may be about to start
    kReturned,  // the message's save returned, successful
  };
  std::size_t changesBefore = 0;
  Kind kind = Kind::kAttempt;
  std::string image;  // the file as the log holds it after the message
};

struct LogRun {
  std::uint32_t seed = 0;
  Folder start;
  std::vector<PageCacheFiles::Change> changes;
  std::vector<Mark> marks;
};

// Where the newest line of a file image starts.
std::size_t NewestLineStart(std::string_view image) {
  if (image.size() < 2 * kLineEnd.size()) return 0;
  const std::size_t end = image.rfind(kLineEnd, image.size() - kLineEnd.size() - 1);
  return end == std::string_view::npos ? 0 : end + kLineEnd.size();
}

// A full log of long reply lines, as the disk holds it at the start of a run.
std::string FullLog() {
  std::string bytes;
  for (int i = 0;; ++i) {
    std::string line = eventlog::FormatPrefix({2012, 3, 9, 7, i / 60 % 60, i % 60});
    eventlog::AppendScrambled("AT+C00: " + std::string(200, static_cast<char>('a' + i % 26)),
                              eventlog::ScrambleKey(line), line);
    if (bytes.size() + line.size() + kLineEnd.size() > kLogBudgetBytes) return bytes;
    bytes.append(line).append(kLineEnd);
  }
}

// Logs `messages` seeded messages on a page cache over `start`: runs of
// equal messages (counts that cross 9 to 10), long lines that make the log
// trim, and now and then a save that fails.
LogRun RecordRun(std::uint32_t seed, const Folder& start, int messages) {
  LogRun run{seed, start, {}, {}};
  std::mt19937 random(seed);
  const auto below = [&random](int bound) {
    return std::uniform_int_distribution<int>(0, bound - 1)(random);
  };
  PageCacheFiles files(start);
  int seconds = 0;
  eventlog::SteadyTime steady{};
  const auto now = [&seconds] { return eventlog::LocalTime{2012, 3, 9, 8, seconds / 60, seconds % 60}; };
  ResetLogForTests(files, now, [&steady] { return steady; });
  const auto found = start.find(kLogFileName);
  WholeFileLog reference(found == start.end() ? std::string_view() : std::string_view(found->second));
  OpenLog();
  std::string message;
  int repeatsLeft = 0;
  for (int i = 0; i < messages; ++i) {
    if (repeatsLeft == 0) {
      static const char* const kTexts[] = {"AT+C00: S 1 0 0 1 0 25", "Load disc success",
                                           "User press START button"};
      message = below(3) == 0 ? "AT+C00: " + std::string(static_cast<std::size_t>(60 + below(200)),
                                                         static_cast<char>('A' + below(26)))
                              : std::string(kTexts[below(3)]) + " " + std::to_string(i);
      static const int kRunLengths[] = {1, 1, 2, 3, 9, 10, 12};
      repeatsLeft = kRunLengths[below(7)];
    }
    --repeatsLeft;
    static const Fault kFaults[] = {Fault::kWholeWriteDiskFull, Fault::kFlushFails, Fault::kReplaceInUse,
                                    Fault::kTailWriteDiskFull};
    files.fault = below(12) == 0 ? kFaults[below(4)] : Fault::kNone;
    run.marks.push_back({files.Changes().size(), Mark::Kind::kAttempt, reference.Write(message, now())});
    WriteLog("%s", message.c_str());
    if (CurrentLogSaveState().saving)
      run.marks.push_back({files.Changes().size(), Mark::Kind::kReturned, reference.Image()});
    ++seconds;
    steady += std::chrono::seconds(1);
  }
  files.fault = Fault::kNone;
  CloseLog();
  run.changes = files.Changes();
  ResetLogForTests();
  return run;
}

// The whole log lines a leftover temporary file begins with, and whether
// more follows them.
struct Leftover {
  std::string lines;
  bool damaged = false;
};
Leftover ReadLeftover(std::string_view bytes) {
  const std::size_t whole = eventlog::WholeLogLinesLength(bytes);
  return {std::string(bytes.substr(0, whole)), whole != bytes.size()};
}

class CrashChecker {
 public:
  explicit CrashChecker(const LogRun& run) : run_(run) {
    const auto found = run.start.find(kLogFileName);
    returned_ = found == run.start.end() ? std::string() : found->second;
  }

  // Checks the states after every change; stops after the first change
  // that leaves a state that fails.
  void CheckAll() {
    PageCacheFiles disk(run_.start);
    std::size_t mark = 0;
    for (std::size_t change = 0; change < run_.changes.size() && failures_.empty(); ++change) {
      for (; mark < run_.marks.size() && run_.marks[mark].changesBefore <= change; ++mark)
        Take(run_.marks[mark]);
      disk.Replay(run_.changes[change]);
      // A save that returned right after this change is taken before its
      // states are checked: they must then hold its lines.
      for (; mark < run_.marks.size() && run_.marks[mark].changesBefore == change + 1 &&
             run_.marks[mark].kind == Mark::Kind::kReturned;
           ++mark) {
        Take(run_.marks[mark]);
      }
      const std::string after = "after change " + std::to_string(change + 1) + " of " +
                                std::to_string(run_.changes.size()) + " (" + run_.changes[change].Describe() +
                                ")";
      states_ += disk.ForEachCrashState(
          [&](const Folder& state, const std::string& how) { Check(state, how, after); });
    }
  }

  std::size_t states() const { return states_; }
  // The failures, those that lose most of the last returned save first.
  std::vector<std::string> Failures() const {
    std::vector<std::pair<std::size_t, std::string>> sorted = failures_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> texts;
    for (auto& failure : sorted) texts.push_back(std::move(failure.second));
    return texts;
  }

 private:
  void Take(const Mark& mark) {
    if (mark.kind == Mark::Kind::kReturned) {
      returned_ = mark.image;
      attempts_.clear();
      return;
    }
    attempts_.push_back(mark.image);
    const std::size_t start = NewestLineStart(mark.image);
    written_.push_back({start, mark.image.substr(start)});
  }

  // The bytes a crash left for the log are what some save wrote: the last
  // one that returned, or one begun after it.
  bool Acceptable(const std::string& kept, bool fromLeftover) const {
    std::vector<const std::string*> images{&returned_};
    for (const std::string& attempt : attempts_) images.push_back(&attempt);
    for (const std::string* image : images) {
      if (kept == *image) return true;
      if (TornNewestLine(kept, *image)) return true;
      // A leftover of a save cut short gives the lines it had whole.
      if (fromLeftover && image->compare(0, kept.size(), kept) == 0 &&
          kept.compare(0, returned_.size(), returned_) == 0)
        return true;
    }
    return false;
  }

  // `kept` equals `image` up to its newest line, and from there on holds at
  // each byte what one of the versions written of that line holds there (or
  // zero where a version made the file longer), when the line was written
  // in place: counted again after it was first saved.
  bool TornNewestLine(std::string_view kept, std::string_view image) const {
    const std::size_t start = NewestLineStart(image);
    if (kept.size() < start || kept.substr(0, start) != image.substr(0, start)) return false;
    const std::string_view stamp = image.substr(start, eventlog::kPrefixLength);
    std::vector<std::string_view> versions;
    std::size_t shortest = std::string_view::npos;
    for (const auto& [offset, line] : written_) {
      if (offset != start || line.compare(0, stamp.size(), stamp) != 0) continue;
      versions.push_back(line);
      shortest = std::min(shortest, line.size());
    }
    if (versions.size() < 2) return false;
    const std::string_view tail = kept.substr(start);
    for (std::size_t i = 0; i < tail.size(); ++i) {
      bool written = tail[i] == '\0' && i >= shortest;
      for (std::string_view version : versions)
        written = written || (i < version.size() && version[i] == tail[i]);
      if (!written) return false;
    }
    return true;
  }

  void Check(const Folder& state, const std::string& how, const std::string& after) {
    const auto log = state.find(kLogFileName);
    const auto leftover = state.find(kLogTempFileName);
    Leftover kept;
    if (log != state.end()) {
      kept.lines = log->second;
    } else if (leftover != state.end()) {
      kept = ReadLeftover(leftover->second);
    }
    const bool fromLeftover = log == state.end() && leftover != state.end();
    std::string problem;
    if (!Acceptable(kept.lines, fromLeftover)) {
      problem = "the disk holds " + std::to_string(kept.lines.size()) + " bytes for the log (" +
                std::to_string(eventlog::SplitLines(kept.lines).size()) + " lines, " +
                std::to_string(std::count(kept.lines.begin(), kept.lines.end(), '\0')) +
                " zero bytes); the last save that returned had written " + std::to_string(returned_.size()) +
                " bytes (" + std::to_string(eventlog::SplitLines(returned_).size()) + " lines)";
    } else {
      problem = Start(state, kept);
    }
    if (problem.empty()) return;
    // How much of the last returned save the crash lost: the failures that
    // lose most are told first.
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(returned_.begin(), returned_.end(), kept.lines.begin(), kept.lines.end()).first -
        returned_.begin());
    failures_.push_back({returned_.size() - same, "seed " + std::to_string(run_.seed) + ", " + after +
                                                      ", crash state [" + how + "]: " + problem});
  }

  // The next start on `state`: the log opens, keeps what the crash left and
  // adds its start line; a damaged leftover is set aside and a line says so.
  std::string Start(const Folder& state, const Leftover& kept) const {
    PageCacheFiles disk(state);
    ResetLogForTests(disk, [] { return kStartTime; });
    OpenLog();
    WriteLog("%s", kStartLine);
    const bool saving = CurrentLogSaveState().saving;
    CloseLog();
    ResetLogForTests();
    if (!saving) return "the start could not save the log";
    WholeFileLog reference(kept.lines);
    reference.Write(kStartLine, kStartTime);
    Folder expected{{kLogFileName, reference.Image()}};
    if (kept.damaged) {
      expected[kLogSetAsideFileName] = state.at(kLogTempFileName);
      reference.Write(kLogSetAsideLine, kStartTime);
      expected[kLogFileName] = reference.Image();
    }
    const Folder started = disk.Visible();
    if (started == expected) return {};
    const auto log = started.find(kLogFileName);
    const std::string& bytes = log == started.end() ? std::string() : log->second;
    return "the start left " + std::to_string(started.size()) + " files, the log with " +
           std::to_string(bytes.size()) + " bytes (" +
           std::to_string(std::count(bytes.begin(), bytes.end(), '\0')) + " zero bytes); wanted " +
           std::to_string(expected.size()) + " files, the log with " +
           std::to_string(expected.at(kLogFileName).size()) + " bytes";
  }

  const LogRun& run_;
  std::string returned_;
  std::vector<std::string> attempts_;
  // Every newest line a message gave, with where it starts in the file.
  std::vector<std::pair<std::size_t, std::string>> written_;
  std::size_t states_ = 0;
  std::vector<std::pair<std::size_t, std::string>> failures_;  // bytes lost, what happened
};

TEST(CrashStateTest, EveryCrashStateOpensWithEverySavedLine) {
#ifdef __GLIBC__
  // Each state copies files of 100 KB a dozen times; glibc would hand that
  // memory back to the system after each and fault it in again.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  struct Row {
    const char* name;
    std::uint32_t seed;
    Folder start;
    int messages;
  };
  const Row rows[] = {
      {"a new log: its first saves", 1, {}, 40},
      {"a full log: trimming, repeats in place, failed saves", 2, {{kLogFileName, FullLog()}}, 160},
  };
  std::size_t total = 0;
  for (const Row& row : rows) {
    const LogRun run = RecordRun(row.seed, row.start, row.messages);
    CrashChecker checker(run);
    checker.CheckAll();
    total += checker.states();
    std::printf(
        "[  FIGURE  ] crash states: %zu checked after %zu file changes of %d messages (%s, seed %u)\n",
        checker.states(), run.changes.size(), row.messages, row.name, row.seed);
    const std::vector<std::string> failures = checker.Failures();
    for (std::size_t i = 0; i < std::min<std::size_t>(failures.size(), 4); ++i) ADD_FAILURE() << failures[i];
    if (failures.size() > 4)
      ADD_FAILURE() << "and " << failures.size() - 4 << " more crash states of that change";
  }
  std::printf("[  FIGURE  ] crash states checked in all: %zu\n", total);
}

}  // namespace
}  // namespace zentrel::testing
