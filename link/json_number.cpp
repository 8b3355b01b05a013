#include "link/json_number.hpp"

#include <array>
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

constexpr int largestPowerOfTen = 19;

constexpr std::uint64_t largestExactInteger = std::uint64_t{1} << 53;

// significand / 10^places rounded to nearest, ties to even, for a nonzero
// significand and places from 1 to 19. The quotient is taken in integers with
// 64 significant bits and its remainder, which decide the rounding to 53 bits
// exactly.
double dividedByPowerOfTen(std::uint64_t significand, int places) {
  const std::uint64_t divisor = powerOfTen(places);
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

// 5^-places scaled into [2^127, 2^128) and truncated: floor(2^(127 + b) /
// 5^places), where b is the bit width of 5^places. Entry 0 is unused.
struct ReciprocalOfFive {
  Wide scaled = 0;
  int width = 0;  // b
};

constexpr ReciprocalOfFive reciprocalOfFive(int places) {
  std::uint64_t power = 1;
  for (int i = 0; i < places; ++i) power *= 5;
  const int width = static_cast<int>(std::bit_width(power));
  // Long division of 2^(127 + width) by power, one bit at a time.
  Wide quotient = 0;
  std::uint64_t remainder = 0;
  for (int bit = 127 + width; bit >= 0; --bit) {
    remainder = 2 * remainder + (bit == 127 + width ? 1 : 0);
    quotient <<= 1;
    if (remainder >= power) {
      remainder -= power;
      quotient |= 1;
    }
  }
  return {quotient, width};
}

constexpr auto reciprocalsOfFive = [] {
  std::array<ReciprocalOfFive, largestPowerOfTen + 1> table{};
  for (int places = 1; places <= largestPowerOfTen; ++places) {
    table[static_cast<std::size_t>(places)] = reciprocalOfFive(places);
  }
  return table;
}();

// significand / 10^places as dividedByPowerOfTen gives it, by two
// multiplications instead of a division, for a nonzero significand and places
// from 1 to 19; nothing in the one case the product cannot decide.
//
// With w the significand shifted to fill 64 bits and T its table entry, the
// exact product V = w * 5^-places * 2^(127 + b) lies strictly between
// P = w * T and P + w, because T falls short of the exact scaled reciprocal
// (never a power of two) by less than one. U, the top 128 of P's 192 bits,
// then has V >> 64 at U or U + 1. Of U's bits below its 53 leading ones
// (the mantissa M), the rest R decides: R >= half puts V above the halfway
// point, so V rounds to M + 1 (or, past M's end by less than two units of
// U, is M + 1 and a little, which rounds to it too); R + 2 <= half keeps V
// below it, rounding to M; at R = half - 1 the product cannot tell.
bool multipliedByReciprocal(std::uint64_t significand, int places, double& value) {
  const ReciprocalOfFive& reciprocal = reciprocalsOfFive[static_cast<std::size_t>(places)];
  const int leadingZeros = std::countl_zero(significand);
  const std::uint64_t w = significand << leadingZeros;
  const auto high = static_cast<std::uint64_t>(reciprocal.scaled >> 64);
  const auto low = static_cast<std::uint64_t>(reciprocal.scaled);
  const Wide upper = Wide{w} * high + ((Wide{w} * low) >> 64);
  const int top = (upper >> 127) != 0 ? 127 : 126;  // U's leading bit
  const int restBits = top - 52;
  const Wide half = Wide{1} << (restBits - 1);
  const Wide rest = upper & ((Wide{1} << restBits) - 1);
  auto mantissa = static_cast<std::uint64_t>(upper >> restBits);
  if (rest >= half) {
    ++mantissa;
  } else if (rest + 2 > half) {
    return false;
  }
  // V = upper * 2^64 = mantissa * 2^(restBits + 64), and the value is
  // V * 2^-(leadingZeros + places + 127 + b).
  int binaryExponent = 52 + restBits + 64 - leadingZeros - places - 127 - reciprocal.width;
  if (mantissa == largestExactInteger) {
    mantissa >>= 1;
    ++binaryExponent;
  }
  constexpr std::uint64_t fractionBits = largestExactInteger / 2 - 1;
  value = std::bit_cast<double>(static_cast<std::uint64_t>(binaryExponent + 1023) << 52 |
                                (mantissa & fractionBits));
  return true;
}

}  // namespace

bool decimalToDoubleBeyondFastPath(std::uint64_t significand, int exponent, double& value) {
  if (significand == 0) {
    value = 0.0;
    return true;
  }
  if (exponent >= 0) {
    if (exponent > largestPowerOfTen) return false;
    const Wide product = Wide{significand} * powerOfTen(exponent);
    if (product >> 64 != 0) return false;
    value = static_cast<double>(static_cast<std::uint64_t>(product));
    return true;
  }
  const int places = -exponent;
  if (places > largestPowerOfTen) return false;
  if (!multipliedByReciprocal(significand, places, value)) {
    value = dividedByPowerOfTen(significand, places);
  }
  return true;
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
