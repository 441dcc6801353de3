// The simulation's own tests: the reference log writer against the log's
// written format, a fixed set of seeds whose properties must hold, and
// replays that must repeat their run event for event.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/Sync.h"
#include "tests/simulation/Checker.h"
#include "tests/simulation/FaultFixtures.h"
#include "tests/simulation/FaultRows.h"
#include "tests/simulation/ReferenceLog.h"
#include "tests/simulation/SimulationRun.h"

namespace zentrel::simulation {
namespace {

std::string Hex(const std::string& bytes) {
  std::string text;
  char two[4];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02X ", c);
    text += two;
  }
  return text;
}

// The log format's worked example: "abc" at 8:07:39 on 9 March 2012, then
// "abc" again, counted on the same line with the first line's time.
TEST(ReferenceLogTest, WritesTheWorkedExample) {
  ReferenceLog log;
  log.Write("abc", {2012, 3, 9, 8, 7, 39});
  EXPECT_EQ(log.Image(), std::string("2012-03-09  8:07:39 : [0] \x5B\x65\x6F\r\n"));
  EXPECT_EQ(log.Size(), 31u);
  log.Write("abc", {2012, 3, 9, 9, 0, 0});
  EXPECT_EQ(Hex(log.Image().substr(26, 15)), "5B 65 6F 23 F8 F8 26 23 ED 23 AD A2 CA 7A A3 ");
  EXPECT_EQ(log.Image().substr(0, 26), "2012-03-09  8:07:39 : [0] ");
}

// Lines loaded from a file count with CR LF whatever they ended with; the
// budget drops the oldest lines first; A, B, A starts a new count.
TEST(ReferenceLogTest, LoadsTrimsAndCountsAfresh) {
  ReferenceLog loaded("one\ntwo\rthree\r\n");
  EXPECT_EQ(loaded.Size(), 3u + 3u + 5u + 6u);
  loaded.Write("A", {2026, 1, 1, 0, 0, 0});
  loaded.Write("B", {2026, 1, 1, 0, 0, 0});
  loaded.Write("A", {2026, 1, 1, 0, 0, 0});
  EXPECT_EQ(loaded.Image().substr(0, 15), "one\r\ntwo\r\nthree");
  EXPECT_EQ(loaded.Size(), 17u + 3 * 29u);

  ReferenceLog full(std::string(ReferenceLog::kBudget - 2, 'x') + "\r\n");
  full.Write("new", {2026, 1, 1, 0, 0, 0});
  EXPECT_EQ(full.Size(), 31u);
}

// Each log call is checked at once where it changes the file: its size, its
// last line and, once the oldest lines are being dropped, its first.
TEST(LogProperty, ACallIsCheckedWhereItChangesTheFile) {
  struct Case {
    const char* name;
    void (*spoil)(std::string& file);
    bool caught;
  };
  const Case cases[] = {
      {"as written", [](std::string&) {}, false},
      {"last line changed", [](std::string& file) { file[file.size() - 3] ^= 1; }, true},
      {"first line changed", [](std::string& file) { file[0] ^= 1; }, true},
      {"an old line kept", [](std::string& file) { file.insert(0, "old\r\n"); }, true},
  };
  const Stamp stamp{2026, 1, 5, 9, 0, 0};
  constexpr int kCalls = 2000;  // about twice the budget: the last calls drop the oldest lines
  for (const Case& test : cases) {
    Checker checker([] { return 0; }, [] { return 0; }, [](std::string_view) {});
    checker.ProgramStarts("");
    ReferenceLog program;
    for (int call = 1; call <= kCalls && !checker.failed(); ++call) {
      const std::string message = "message " + std::to_string(call) + std::string(60, '.');
      program.Write(message, stamp);
      std::string file = program.Image();
      if (call == kCalls) test.spoil(file);
      checker.Logged(
          message, stamp, [&](std::uint64_t offset, std::string_view expected, std::uint64_t& size) {
            size = file.size();
            return (offset < file.size() ? std::string_view(file).substr(offset, expected.size()) : "") ==
                   expected;
          });
    }
    EXPECT_EQ(checker.failed(), test.caught) << test.name;
  }
}

// The window's waits: an arrival's handling may take long, but the window
// never waits at the discovery lock, whose holder may be moving a tray.
TEST(WindowProperty, TheWindowNeverWaitsAtTheDiscoveryLock) {
  struct Case {
    const char* name;
    std::uintptr_t event;
    const char* point;
    std::int64_t blockedMs;
    bool caught;
  };
  const Case cases[] = {
      {"an arrival waits at the channel", platform::kDbtDeviceArrival, "channel turn free", 1500, false},
      {"an arrival waits at the discovery lock", platform::kDbtDeviceArrival, "discovery", 1500, true},
      {"a removal waits at the discovery lock", platform::kDbtDeviceRemoveComplete, "discovery", 1500, true},
      {"a short wait at the discovery lock", platform::kDbtDeviceArrival, "discovery", 900, false},
  };
  for (const Case& test : cases) {
    Checker checker([] { return 0; }, [] { return 0; }, [](std::string_view) {});
    checker.DispatchBegins(platform::kWmDeviceChange, test.event);
    checker.WindowResumes(test.blockedMs, "lock", test.point);
    EXPECT_EQ(checker.failed(), test.caught) << test.name;
  }
}

RunOptions Scheduled(std::uint64_t seed, std::int64_t minutes, const std::string& scenario = "random") {
  RunOptions options;
  options.scenario = scenario;
  options.seed = seed;
  options.virtualMs = minutes * 60000;
  return options;
}

std::string Explain(const RunOptions& options, const RunResult& result) {
  if (!result.failure) return "";
  return "[" + result.failure->property + "] " + result.failure->detail +
         "\nreplay: " + ReplayCommand(options) + "\n" + result.trace;
}

// Between runs no scheduler is installed: the seam's clock is the wall's.
double WallSeconds(platform::SteadyTime since) {
  return std::chrono::duration<double>(platform::SteadyNow() - since).count();
}

void Report(const RunResult& result) {
  std::printf("[  FIGURE  ] seed %llu: %d discs, %.1f simulated minutes, %llu checks, %llu steps\n",
              static_cast<unsigned long long>(result.seed), result.discs,
              static_cast<double>(result.virtualMs) / 60000.0, static_cast<unsigned long long>(result.checks),
              static_cast<unsigned long long>(result.steps));
}

// The seeds CI runs: each must keep every property. Those that once met a
// fault are run as long as the run that met it.
struct SeedRun {
  std::uint64_t seed;
  std::int64_t minutes;  // simulated
};

void PrintTo(const SeedRun& run, std::ostream* out) {
  *out << "seed " << run.seed << ", " << run.minutes << " minutes";
}

class FixedSeeds : public ::testing::TestWithParam<SeedRun> {};

TEST_P(FixedSeeds, KeepEveryProperty) {
  const RunOptions options = Scheduled(GetParam().seed, GetParam().minutes);
  const RunResult result = RunSeed(options);
  Report(result);
  ASSERT_FALSE(result.failure) << Explain(options, result);
}

INSTANTIATE_TEST_SUITE_P(Simulation, FixedSeeds,
                         ::testing::Values(SeedRun{101, 20}, SeedRun{202, 20}, SeedRun{303, 20},
                                           SeedRun{404, 20}, SeedRun{505, 20}, SeedRun{606, 20},
                                           // a worker's poll decided after the quit began
                                           SeedRun{354, 120},
                                           // a late load reply taken by the next run's init frame
                                           SeedRun{190, 120},
                                           // the tray closed on the lifting arm after a restart
                                           SeedRun{1304, 120},
                                           // a poll after a lost reply took that reply for its own
                                           SeedRun{1847, 120},
                                           // a swallowed init frame counted as owed for its bound
                                           SeedRun{94, 120},
                                           // Cancel on the exit question left no worker running
                                           SeedRun{21274, 120},
                                           // a quit counted from the window's first step
                                           SeedRun{4727, 120},
                                           // a new channel's proof wrote its frame after the bar
                                           SeedRun{140226, 120},
                                           // an eject while a dead channel was opened again
                                           SeedRun{114024, 120}));

// The same scenario and seed give the same run, event for event.
TEST(SimulationReplayTest, SameSeedSameTrace) {
  struct Replayed {
    const char* scenario;
    std::uint64_t seed;
  };
  for (const Replayed& run : {Replayed{"random", 7}, Replayed{"random", 8}, Replayed{"random", 9},
                              Replayed{"soak", 4}, Replayed{"table/FeedingLoop/LateReplies", 5}}) {
    const RunResult first = RunSeed(Scheduled(run.seed, 10, run.scenario));
    const RunResult second = RunSeed(Scheduled(run.seed, 10, run.scenario));
    const std::string name = std::string(run.scenario) + " seed " + std::to_string(run.seed);
    EXPECT_EQ(first.traceHash, second.traceHash) << name;
    EXPECT_EQ(first.steps, second.steps) << name;
    EXPECT_EQ(first.discs, second.discs) << name;
    EXPECT_EQ(first.counts, second.counts) << name;
  }
}

// Faults of earlier rounds put back by fixtures (FaultFixtures.h): the runner
// catches each, as the scheduler takes its steps and as it took them when
// every switch point was one, within a few seeds.
TEST(FaultFixtureTest, TheRunnerCatchesEachFaultPutBack) {
  constexpr std::uint64_t kSeeds = 40;
  for (const FaultFixture& fixture : FaultFixtures()) {
    for (const bool everyPoint : {false, true}) {
      RunOptions options = Scheduled(0, 10, fixture.name);
      options.everyPoint = everyPoint;
      std::optional<RunResult> caught;
      for (options.seed = 1; options.seed <= kSeeds && !caught; ++options.seed) {
        if (RunResult result = RunSeed(options); result.failure) caught = std::move(result);
      }
      const char* scheduling = everyPoint ? "every point a step" : "steps where there is a choice";
      ASSERT_TRUE(caught) << fixture.name << " (" << scheduling << "): no seed of " << kSeeds << " caught it";
      EXPECT_EQ(caught->failure->property, fixture.property)
          << fixture.name << " (" << scheduling << "): " << caught->failure->detail;
      std::printf("[  FIGURE  ] %s (%s): caught in seed %llu, step %llu: [%s] %s\n", fixture.name.c_str(),
                  scheduling, static_cast<unsigned long long>(caught->seed),
                  static_cast<unsigned long long>(caught->failureStep), caught->failure->property.c_str(),
                  caught->failure->detail.c_str());
    }
  }
}

// Every row of the fault table, under the scheduler on the machine's own
// timings (so the bounds are the program's real ones), from a few seeds:
// each workflow ends within its bound in a written outcome, the program
// ends within its bound when closed, the discs are conserved, and every
// other property holds at every step.
TEST(FaultTable, EveryRowEndsInAWrittenOutcome) {
  const auto started = platform::SteadyNow();
  std::map<std::string, int> outcomes;
  std::pair<std::int64_t, std::string> longestWorkflow{0, ""};
  std::pair<std::int64_t, std::string> longestEnd{0, ""};
  int runs = 0;
  for (const std::string& row : FaultRowNames()) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      const RunOptions options = Scheduled(seed, 30, row);
      const RunResult result = RunSeed(options);
      ++runs;
      EXPECT_FALSE(result.failure) << row << " seed " << seed << ": " << Explain(options, result);
      ++outcomes[result.outcome.empty() ? "none (the row's workflow is the quit)" : result.outcome];
      const std::string name = row + " seed " + std::to_string(seed);
      if (auto found = result.counts.find("workflow ms"); found != result.counts.end()) {
        longestWorkflow = std::max(longestWorkflow, {found->second, name});
      }
      const auto end = result.counts.find("end ms");
      if (end != result.counts.end()) {
        longestEnd = std::max(longestEnd, {end->second, name});
      } else {
        EXPECT_EQ(result.outcome, "the program ended") << name << ": the row was not closed";
      }
    }
  }
  std::printf("[  FIGURE  ] fault table: %zu rows x 3 seeds, %d runs in %.1f s\n", FaultRowNames().size(),
              runs, WallSeconds(started));
  std::printf("[  FIGURE  ] fault table: longest workflow %.1f s (%s), longest end %.1f s (%s), virtual\n",
              static_cast<double>(longestWorkflow.first) / 1000.0, longestWorkflow.second.c_str(),
              static_cast<double>(longestEnd.first) / 1000.0, longestEnd.second.c_str());
  for (const auto& [outcome, count] : outcomes) {
    std::printf("[  FIGURE  ] fault table: %d runs ended in %s\n", count, outcome.c_str());
  }
}

// The soak under the scheduler: the feeding loop for two hours of virtual
// time per seed, through random faults and replugs.
class Soak : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(Soak, FeedsOnThroughRandomFaults) {
  const auto started = platform::SteadyNow();
  const RunOptions options = Scheduled(GetParam(), 120, "soak");
  const RunResult result = RunSeed(options);
  const auto count = [&](const std::string& what) {
    const auto found = result.counts.find(what);
    return found == result.counts.end() ? 0 : static_cast<long long>(found->second);
  };
  std::int64_t faults = 0;
  for (const auto& [what, n] : result.counts) faults += what.rfind("fault ", 0) == 0 ? n : 0;
  std::printf(
      "[  FIGURE  ] soak seed %llu: %lld discs fed in %.0f simulated minutes (%.1f s), %lld faults met, loop "
      "started %lld times, program started again %lld times\n",
      static_cast<unsigned long long>(result.seed), count("discs fed"),
      static_cast<double>(result.virtualMs) / 60000.0, WallSeconds(started), static_cast<long long>(faults),
      count("loop starts"), count("program restarts"));
  for (const auto& [what, n] : result.counts) {
    if (what.rfind("fault ", 0) == 0 || what.rfind("loop ended", 0) == 0) {
      std::printf("[  FIGURE  ] soak seed %llu:   %s: %lld\n", static_cast<unsigned long long>(result.seed),
                  what.c_str(), static_cast<long long>(n));
    }
  }
  EXPECT_FALSE(result.failure) << Explain(options, result);
  EXPECT_GT(count("discs fed"), 0) << "no disc was fed";
}

INSTANTIATE_TEST_SUITE_P(Simulation, Soak, ::testing::Values(1, 2, 3));

}  // namespace
}  // namespace zentrel::simulation
