// The arena's pseudo-random source: SplitMix64, fixed by its definition, so
// that one seed gives the same draws on every machine and build.
#pragma once

#include <cstdint>

namespace flywild::arena {

// SplitMix64 (Steele, Lea and Flood): the state advances by the golden-ratio
// increment 0x9E3779B97F4A7C15 and each output is the state passed through
// the fixed mixing function. Plain value: copying it copies the sequence.
struct Random {
  std::uint64_t state = 0;

  friend bool operator==(const Random&, const Random&) = default;
};

// The next 64 random bits; advances random.
std::uint64_t nextBits(Random& random);

// A uniform double in [low, high): the top 53 bits of nextBits scaled to
// [0, 1), then low + (high - low) * that.
double uniform(Random& random, double low, double high);

}  // namespace flywild::arena
