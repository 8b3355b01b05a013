// Reading JSON numbers from their text into the record fields' types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace flywild::json {

// Reads the text of a well-formed JSON number as a double, correctly rounded.
// A number too small to represent reads as zero of its sign; one too large
// (it would round to infinity) reads as a quiet NaN, which no number reads
// as otherwise. nearby, when not zero, is an approximation of the value
// (such as a parser's own conversion) that speeds the reading up when it is
// within a few units in the last place; any value is safe. readable is how
// many bytes from number.data() may be read, if more than the number's own:
// the text is then read in words.
double readDouble(std::string_view number, double nearby = 0, std::size_t readable = 0);

// The decimal exponent of the first significant digit of a well-formed JSON
// number (2 for 123, -3 for 0.00123e0, 7 for 1.5e7), saturated far beyond
// the range of a double so that absurd exponents cannot overflow.
// Returns nothing for a number whose digits are all zero.
std::optional<std::int64_t> decimalMagnitude(std::string_view number);

}  // namespace flywild::json
