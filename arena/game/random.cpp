/*
 * Each draw advances the caller's state in place, so the order of calls decides the values.
 */
#include "arena/game/random.hpp"

#include "support/random/splitmix.hpp"

namespace flywild::arena {

std::uint64_t nextBits(Random& random) { return splitMix64(random.state); }

double uniform(Random& random, double low, double high) {
  return low + (high - low) * unitInterval(nextBits(random));
}

}  // namespace flywild::arena
