// The simulation's own tests: the reference log writer against the log's
// written format, a fixed set of seeds whose properties must hold, and
// replays that must repeat their run event for event.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/simulation/OpenFaults.h"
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

RunOptions Scheduled(std::uint64_t seed, std::int64_t minutes) {
  RunOptions options;
  options.seed = seed;
  options.virtualMs = minutes * 60000;
  options.waived = kWaivedForOpenFaults;
  return options;
}

void Report(const RunResult& result) {
  std::printf("[  FIGURE  ] seed %llu: %d discs, %.1f simulated minutes, %llu checks, %llu steps\n",
              static_cast<unsigned long long>(result.seed), result.discs,
              static_cast<double>(result.virtualMs) / 60000.0, static_cast<unsigned long long>(result.checks),
              static_cast<unsigned long long>(result.steps));
}

// The seeds CI runs: each must keep every property.
class FixedSeeds : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(FixedSeeds, KeepEveryProperty) {
  const RunOptions options = Scheduled(GetParam(), 20);
  const RunResult result = RunSeed(options);
  Report(result);
  for (const auto& [property, breaches] : result.waivedBreaches) {
    std::printf("[  FIGURE  ] seed %llu: %d breaches of the waived property %s\n",
                static_cast<unsigned long long>(result.seed), breaches, property.c_str());
  }
  ASSERT_FALSE(result.failure) << "[" << result.failure->property << "] " << result.failure->detail
                               << "\nreplay: " << ReplayCommand(options) << "\n"
                               << result.trace;
}

INSTANTIATE_TEST_SUITE_P(Simulation, FixedSeeds, ::testing::Values(101, 202, 303, 404, 505, 606));

// The same seed gives the same run, event for event.
TEST(SimulationReplayTest, SameSeedSameTrace) {
  for (std::uint64_t seed : {7u, 8u, 9u}) {
    const RunResult first = RunSeed(Scheduled(seed, 10));
    const RunResult second = RunSeed(Scheduled(seed, 10));
    EXPECT_EQ(first.traceHash, second.traceHash) << "seed " << seed;
    EXPECT_EQ(first.steps, second.steps) << "seed " << seed;
    EXPECT_EQ(first.discs, second.discs) << "seed " << seed;
  }
}

}  // namespace
}  // namespace zentrel::simulation
