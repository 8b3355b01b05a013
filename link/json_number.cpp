#include "link/json_number.hpp"

#include <bit>
#include <charconv>
#include <limits>
#include <system_error>

namespace flywild::json {
namespace {

// Far beyond any double's exponent, and far from overflowing int64 when a
// digit count is added.
constexpr std::int64_t magnitudeLimit = 1'000'000'000'000'000;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::int64_t readExponent(std::string_view text) {
  bool negative = false;
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  std::int64_t value = 0;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > magnitudeLimit) value = magnitudeLimit;
  }
  return negative ? -value : value;
}

__extension__ typedef unsigned __int128 Wide;

// Powers of ten that are exact in 64 bits.
constexpr std::uint64_t powersOfTen[] = {1,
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
constexpr int largestPowerOfTen = 19;

// Powers of ten that are exact as doubles (5^22 < 2^53).
constexpr double exactDoublePowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr std::uint64_t largestExactInteger = std::uint64_t{1} << 53;

// significand / 10^places rounded to nearest, ties to even, for a nonzero
// significand and places from 1 to 19. The quotient is taken in integers with
// 64 significant bits and its remainder, which decide the rounding to 53 bits
// exactly.
double dividedByPowerOfTen(std::uint64_t significand, int places) {
  const std::uint64_t divisor = powersOfTen[places];
  // A shift that puts the quotient in [2^62, 2^64); the numerator's upper
  // half stays below the divisor, so the quotient fits 64 bits.
  int shift = 63 - static_cast<int>(std::bit_width(significand)) +
              static_cast<int>(std::bit_width(divisor));
  Wide numerator = Wide{significand} << shift;
  auto quotient = static_cast<std::uint64_t>(numerator / divisor);
  if (quotient < (std::uint64_t{1} << 63)) {
    ++shift;
    numerator <<= 1;
    quotient = static_cast<std::uint64_t>(numerator / divisor);
  }
  const bool inexact = numerator - Wide{quotient} * divisor != 0;
  std::uint64_t mantissa = quotient >> 11;  // 53 bits
  const std::uint64_t dropped = quotient & 0x7FF;
  constexpr std::uint64_t half = 0x400;
  if (dropped > half || (dropped == half && (inexact || (mantissa & 1) != 0))) ++mantissa;
  // The value is mantissa * 2^(11 - shift), normal for every input here.
  int binaryExponent = 52 + 11 - shift;
  if (mantissa == largestExactInteger) {
    mantissa >>= 1;
    ++binaryExponent;
  }
  constexpr std::uint64_t fractionBits = largestExactInteger / 2 - 1;
  return std::bit_cast<double>(static_cast<std::uint64_t>(binaryExponent + 1023) << 52 |
                               (mantissa & fractionBits));
}

}  // namespace

std::optional<double> decimalToDouble(std::uint64_t significand, int exponent) {
  if (significand == 0) return 0.0;
  if (exponent >= 0) {
    if (exponent > largestPowerOfTen) return std::nullopt;
    const Wide product = Wide{significand} * powersOfTen[exponent];
    if (product >> 64 != 0) return std::nullopt;
    return static_cast<double>(static_cast<std::uint64_t>(product));
  }
  const int places = -exponent;
  if (places > largestPowerOfTen) return std::nullopt;
  // Both operands exact, so one division rounds correctly.
  if (significand <= largestExactInteger) {
    return static_cast<double>(significand) / exactDoublePowersOfTen[places];
  }
  return dividedByPowerOfTen(significand, places);
}

std::optional<std::int64_t> decimalMagnitude(std::string_view number) {
  std::size_t at = number.empty() || number[0] != '-' ? 0 : 1;
  std::int64_t integerDigits = 0;  // significant digits before the point
  std::int64_t leadingFractionZeros = 0;
  bool found = false;
  for (; at < number.size() && isDigit(number[at]); ++at) {
    if (found || number[at] != '0') {
      found = true;
      ++integerDigits;
    }
  }
  if (at < number.size() && number[at] == '.') {
    for (++at; at < number.size() && isDigit(number[at]); ++at) {
      if (!found) {
        if (number[at] == '0') {
          ++leadingFractionZeros;
        } else {
          found = true;
        }
      }
    }
  }
  if (!found) return std::nullopt;
  std::int64_t exponent = 0;
  if (at < number.size() && (number[at] == 'e' || number[at] == 'E')) {
    exponent = readExponent(number.substr(at + 1));
  }
  const std::int64_t position = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
  return exponent + position;
}

double readDouble(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc{}) return value;
  // from_chars reports underflow and overflow alike; only overflow is out of
  // range for a double field.
  const std::optional<std::int64_t> magnitude = decimalMagnitude(number);
  if (error != std::errc::result_out_of_range || !magnitude || *magnitude >= 0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return number[0] == '-' ? -0.0 : 0.0;
}

}  // namespace flywild::json
