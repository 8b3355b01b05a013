/*
 * Steps a 64-bit state and mixes it into random bits (SplitMix64), so equal states give equal
 * sequences, and scales those bits into a range.
 */
#include "arena/random.hpp"

namespace flywild::arena {

std::uint64_t nextBits(Random& random) {
  random.state += 0x9E3779B97F4A7C15u;
  std::uint64_t z = random.state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

double uniform(Random& random, double low, double high) {
  // Keeps 53 bits, which a double holds exactly, so unit stays below 1.
  const double unit = static_cast<double>(nextBits(random) >> 11) * 0x1.0p-53;
  return low + (high - low) * unit;
}

}  // namespace flywild::arena
