// Reading JSON numbers from their text into the record fields' types.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace flywild::json {

// Reads the text of a well-formed JSON number as a double, correctly rounded.
// A number too small to represent reads as zero of its sign; one too large
// (it would round to infinity) reads as a quiet NaN, which no number reads
// as otherwise.
double readDouble(std::string_view number);

// The decimal exponent of the first significant digit of a well-formed JSON
// number (2 for 123, -3 for 0.00123e0, 7 for 1.5e7), saturated far beyond
// the range of a double so that absurd exponents cannot overflow.
// Returns nothing for a number whose digits are all zero.
std::optional<std::int64_t> decimalMagnitude(std::string_view number);

// The double nearest to significand * 10^exponent, ties to even, as readDouble
// reads that number, for the forms a short exact computation covers: an
// exponent from -19 to 19 and, for a positive one, a product below 2^64.
// Returns whether it covers the form, and then value holds that double;
// readDouble has to read any other (value is then left as it was).
inline bool decimalToDouble(std::uint64_t significand, int exponent, double& value);

// decimalToDouble for the forms its inline part leaves: a significand above
// 2^53 with a negative exponent, or a positive exponent.
bool decimalToDoubleBeyondFastPath(std::uint64_t significand, int exponent, double& value);

// 10^exponent, for an exponent from 0 to 19.
inline std::uint64_t powerOfTen(int exponent) {
  static constexpr std::uint64_t powers[] = {1,
                                             10,
                                             100,
                                             1000,
                                             10000,
                                             100000,
                                             1000000,
                                             10000000,
                                             100000000,
                                             1000000000,
                                             10000000000,
                                             100000000000,
                                             1000000000000,
                                             10000000000000,
                                             100000000000000,
                                             1000000000000000,
                                             10000000000000000,
                                             100000000000000000,
                                             1000000000000000000,
                                             10000000000000000000U};
  return powers[exponent];
}

// Powers of ten that are exact as doubles (5^22 < 2^53).
inline constexpr double exactDoublePowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool decimalToDouble(std::uint64_t significand, int exponent, double& value) {
  // Both operands exact, so one division rounds correctly.
  constexpr std::uint64_t largestExactInteger = std::uint64_t{1} << 53;
  constexpr int mostPlaces = 19;
  if (significand <= largestExactInteger && exponent < 0 && exponent >= -mostPlaces) {
    value = static_cast<double>(significand) / exactDoublePowersOfTen[-exponent];
    return true;
  }
  if (exponent == 0) {
    value = static_cast<double>(significand);
    return true;
  }
  return decimalToDoubleBeyondFastPath(significand, exponent, value);
}

}  // namespace flywild::json
