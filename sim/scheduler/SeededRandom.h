// The scheduler's random source: xoshiro256** seeded through splitmix64,
// with a bounded draw of its own, so that a seed gives the same choices on
// every platform and standard library (std distributions do not).
//
//   SeededRandom random(seed);
//   std::uint64_t pick = random.Below(3);  // 0, 1 or 2
#pragma once

#include <cstdint>

namespace zentrel::sim {

class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) {
    for (std::uint64_t& word : state_) word = SplitMix(seed);
  }

  std::uint64_t Next() {
    const std::uint64_t result = Rotate(state_[1] * 5, 7) * 9;
    const std::uint64_t shifted = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= shifted;
    state_[3] = Rotate(state_[3], 45);
    return result;
  }

  // Uniform in [0, bound); bound > 0. Draws again rather than favour the
  // low values.
  std::uint64_t Below(std::uint64_t bound) {
    // The same draws as below, without the divisions: most of a run's
    // choices have one candidate.
    if (bound == 1) {
      while (Next() == UINT64_MAX) {
      }
      return 0;
    }
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    std::uint64_t value = Next();
    while (value >= limit) value = Next();
    return value % bound;
  }

 private:
  static std::uint64_t SplitMix(std::uint64_t& seed) {
    std::uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  static std::uint64_t Rotate(std::uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
  }

  std::uint64_t state_[4];
};

}  // namespace zentrel::sim
