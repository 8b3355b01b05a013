// The pilot's pseudo-random source. Its sequence is fixed by its definition
// below, so every run on every machine draws the same numbers.
//
// Algorithm: xoshiro256** (Blackman and Vigna, 2018) whose 256-bit state is
// filled by four outputs of splitmix64 started at kSeed. A bounded draw
// below(n) takes 64-bit outputs x and rejects those below 2^64 mod n; the
// accepted x, taken modulo n, is uniform over 0..n-1 with no modulo bias.
#pragma once

#include <array>
#include <cstdint>

namespace flywild {

class Random {
 public:
  // The fixed seed of the process-wide generator: "flyWild" in ASCII.
  static constexpr std::uint64_t kSeed = 0x666c7957696c64;

  // A generator at the start of the sequence for seed. Never seeded from the
  // clock or from entropy.
  explicit Random(std::uint64_t seed = kSeed);

  // The next 64 bits of the sequence.
  std::uint64_t next();

  // A number uniform over 0 to n - 1. Requires n > 0. Consumes one output of
  // next() or, rarely for large n, more.
  std::int64_t below(std::int64_t n);

  // How many bounded draws this generator has made; lets a caller check that
  // no draw was made where none may be.
  std::uint64_t draws() const { return draws_; }

  friend bool operator==(const Random&, const Random&) = default;

 private:
  std::array<std::uint64_t, 4> state_;
  std::uint64_t draws_ = 0;
};

// The one generator of the process, at the start of the kSeed sequence when
// first used. Only the pilot thread draws from it; it is not safe to use from
// two threads.
Random& pilotRandom();

}  // namespace flywild
