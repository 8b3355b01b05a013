// SplitMix64 (Steele, Lea and Flood): a tiny pseudo-random generator whose
// output is fixed by its definition, so one seed gives the same numbers on
// every machine and build. Used where a fixed, reproducible sequence is the
// point (seeding, the arena's game, generated benchmark lines); not for the
// channels' tie-breaking.
#pragma once

#include <cstdint>

namespace flywild {

// Advances state by the golden-ratio increment and returns the next 64 bits:
// the new state passed through the fixed mixing function.
inline std::uint64_t splitMix64(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15u;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// A double in [0, 1) from the top 53 of 64 random bits.
inline double unitInterval(std::uint64_t bits) {
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

}  // namespace flywild
