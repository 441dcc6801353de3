// The simulation's scenarios on real threads, with the machine's clock
// scaled down: not replayable, but the ThreadSanitizer build runs them and
// finds the data races that one-thread-at-a-time scheduling cannot show.
// Time-bound properties depend on the host's speed here, so a breach of them
// is printed, not failed; the machine's own invariants must hold.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/simulation/SimulationRun.h"

namespace zentrel::simulation {
namespace {

TEST(SimulationOnRealThreads, KeepsTheMachineIntact) {
  for (std::uint64_t seed : {11u, 12u, 13u}) {
    RunOptions options;
    options.seed = seed;
    options.scheduled = false;
    options.virtualMs = 5 * 60000;
    const RunResult result = RunSeed(options);
    std::printf("[  FIGURE  ] real threads, seed %llu: %d discs, %.1f simulated minutes, %llu checks%s%s\n",
                static_cast<unsigned long long>(seed), result.discs,
                static_cast<double>(result.virtualMs) / 60000.0,
                static_cast<unsigned long long>(result.checks), result.failure ? ", breach: " : "",
                result.failure ? (result.failure->property + ": " + result.failure->detail).c_str() : "");
    if (result.failure) {
      EXPECT_NE(result.failure->property, "discs") << result.failure->detail;
    }
  }
}

}  // namespace
}  // namespace zentrel::simulation
