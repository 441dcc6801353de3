// A seeded random source whose sequence is the same on every build
// (std::mt19937_64 is specified exactly; the standard's distributions are
// not, so the few draws a simulation needs are made here).
#pragma once

#include <cstdint>
#include <random>

namespace zentrel::simulation {

class Random {
 public:
  // `stream` keeps the sources of one run apart (the device, the operator).
  Random(std::uint64_t seed, std::uint64_t stream)
      : engine_(Mix(seed) ^ Mix(stream + 0x632BE59BD9B4E019ull)) {}

  // 0 .. n-1 (n > 0).
  std::uint64_t Below(std::uint64_t n) { return engine_() % n; }
  // lo .. hi inclusive.
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(hi - lo + 1)));
  }
  // True with probability `percent` in 100.
  bool Chance(double percent) { return static_cast<double>(Below(1'000'000)) < percent * 10'000.0; }

 private:
  static std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  std::mt19937_64 engine_;
};

}  // namespace zentrel::simulation
