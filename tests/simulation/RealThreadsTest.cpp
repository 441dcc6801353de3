// A short set of the simulation's scenarios on real threads, with the
// machine's clock scaled down: not replayable, but the ThreadSanitizer build
// runs them and finds the data races that one-thread-at-a-time scheduling
// cannot show. Properties bound by time depend on the host's speed here,
// so their breaches are counted and printed, not failed; every other
// property must hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "tests/simulation/SimulationRun.h"

namespace zentrel::simulation {
namespace {

// The properties that a slow host breaks: how long the window thread, the
// quit's message loop and an exchange take on the wall's clock.
const std::set<std::string> kTimeBound = {"window", "quit-time", "bound"};

struct Case {
  const char* scenario;
  std::uint64_t seed;
  std::int64_t minutes;  // simulated
};

TEST(SimulationOnRealThreads, KeepsEveryPropertyButTime) {
  static constexpr Case kCases[] = {
      {"random", 11, 5},
      {"random", 12, 5},
      {"random", 13, 5},
      {"soak", 1, 10},
      {"table/StartUp/Silent", 1, 5},
      {"table/FeedingLoop/LateReplies", 1, 5},
      {"table/Load/StuckRead", 1, 5},
      {"table/Reject/Garbage", 1, 5},
      {"table/Quit/HungRead", 1, 5},
      {"table/Removal/UnplugMidExchange", 1, 5},
  };
  for (const Case& c : kCases) {
    RunOptions options;
    options.scenario = c.scenario;
    options.seed = c.seed;
    options.scheduled = false;
    options.virtualMs = c.minutes * 60000;
    options.waived = kTimeBound;
    const RunResult result = RunSeed(options);
    std::printf("[  FIGURE  ] real threads, %s seed %llu: %d discs, %.1f simulated minutes, %llu checks\n",
                c.scenario, static_cast<unsigned long long>(c.seed), result.discs,
                static_cast<double>(result.virtualMs) / 60000.0,
                static_cast<unsigned long long>(result.checks));
    for (const auto& [property, breaches] : result.waivedBreaches) {
      std::printf("[  FIGURE  ] real threads, %s seed %llu: %d breaches of the waived property %s\n",
                  c.scenario, static_cast<unsigned long long>(c.seed), breaches, property.c_str());
    }
    EXPECT_FALSE(result.failure) << c.scenario << " seed " << c.seed << ": [" << result.failure->property
                                 << "] " << result.failure->detail << "\n"
                                 << result.trace;
  }
}

}  // namespace
}  // namespace zentrel::simulation
