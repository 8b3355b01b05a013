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
// Returns nothing for any other, which readDouble then has to read.
std::optional<double> decimalToDouble(std::uint64_t significand, int exponent);

}  // namespace flywild::json
