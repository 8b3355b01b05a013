#include "pilot/random.hpp"

#include <bit>

#include "support/random/splitmix.hpp"

namespace flywild {

Random::Random(std::uint64_t seed) {
  for (std::uint64_t& word : state_) word = splitMix64(seed);
}

std::uint64_t Random::next() {
  const std::uint64_t result = std::rotl(state_[1] * 5, 7) * 9;
  const std::uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = std::rotl(state_[3], 45);
  return result;
}

std::int64_t Random::below(std::int64_t n) {
  ++draws_;
  const auto bound = static_cast<std::uint64_t>(n);
  // 2^64 mod bound, computed in 64 bits: (2^64 - bound) mod bound. Outputs
  // from there up fill a whole number of runs of 0..bound-1.
  const std::uint64_t threshold = (std::uint64_t{0} - bound) % bound;
  for (;;) {
    const std::uint64_t x = next();
    if (x >= threshold) return static_cast<std::int64_t>(x % bound);
  }
}

Random& pilotRandom() {
  static Random random;
  return random;
}

}  // namespace flywild
