#include "link/json_number.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace flywild::json {
namespace {

// Far beyond any double's exponent, and far from overflowing int64 when a
// digit count is added.
constexpr std::int64_t magnitudeLimit = 1'000'000'000'000'000;

// A significand of this many decimal digits always fits 64 bits.
constexpr int maximumExactDigits = 19;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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

// Whether the eight bytes at text are all decimal digits.
bool isEightDigits(const char* text) {
  std::uint64_t word;
  std::memcpy(&word, text, 8);
  return ((word & 0xF0F0F0F0F0F0F0F0) |
          (((word + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) == 0x3333333333333333;
}

// The value of eight decimal digits, the first the most significant.
std::uint32_t eightDigitsValue(const char* text) {
  std::uint64_t word;
  std::memcpy(&word, text, 8);
  word = (word & 0x0F0F0F0F0F0F0F0F) * 2561 >> 8;
  word = (word & 0x00FF00FF00FF00FF) * 6553601 >> 16;
  return static_cast<std::uint32_t>((word & 0x0000FFFF0000FFFF) * 42949672960001 >> 32);
}

// A JSON number read as significand × 10^scale, exactly while digits is at
// most maximumExactDigits.
struct Decimal {
  std::uint64_t significand = 0;
  std::int64_t scale = 0;
  int digits = 0;  // significant digits read
  bool negative = false;
};

// Reads the digits at text into decimal's significand, up to end; returns
// where the digits stop.
const char* readDigits(const char* text, const char* end, Decimal& decimal) {
  while (end - text >= 8 && isEightDigits(text)) {
    if (decimal.digits + 8 <= maximumExactDigits) {
      decimal.significand = decimal.significand * 100'000'000 + eightDigitsValue(text);
    }
    decimal.digits += 8;
    text += 8;
  }
  for (; text != end && isDigit(*text); ++text) {
    if (++decimal.digits <= maximumExactDigits) {
      decimal.significand = decimal.significand * 10 + static_cast<std::uint64_t>(*text - '0');
    }
  }
  return text;
}

Decimal readDecimal(std::string_view number) {
  Decimal decimal;
  const char* at = number.data();
  const char* const end = at + number.size();
  decimal.negative = *at == '-';
  if (decimal.negative) ++at;
  if (*at == '0') {
    ++at;
  } else {
    at = readDigits(at, end, decimal);
  }
  // Beyond maximumExactDigits the significand is not exact and the scale
  // does not matter.
  std::int64_t scale = 0;
  if (at != end && *at == '.') {
    const char* const fraction = ++at;
    if (decimal.digits == 0) {
      while (at != end && *at == '0') ++at;
    }
    at = readDigits(at, end, decimal);
    scale = -(at - fraction);
  }
  if (at != end) scale += readExponent({at + 1, static_cast<std::size_t>(end - at - 1)});
  decimal.scale = scale;
  return decimal;
}

constexpr int largestExactPowerOfTen = 22;  // 10^22 is the last power of ten exact in a double

constexpr double powersOfTen[largestExactPowerOfTen + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Clinger's fast path: a significand up to 2^53 and a power of ten up to
// 10^22 are both exact in a double, so one multiplication or division
// rounds the value correctly.
std::optional<double> scaleExactly(const Decimal& decimal) {
  constexpr std::uint64_t largestExactInteger = std::uint64_t{1} << 53;
  if (decimal.significand > largestExactInteger || decimal.scale < -largestExactPowerOfTen ||
      decimal.scale > largestExactPowerOfTen) {
    return std::nullopt;
  }
  const double significand = static_cast<double>(decimal.significand);
  return decimal.scale < 0 ? significand / powersOfTen[-decimal.scale]
                           : significand * powersOfTen[decimal.scale];
}

// The same idea in x87 extended precision, whose 64-bit significand holds
// any 19-digit significand and 10^27 exactly: the one rounding of the
// quotient or product to 64 bits, followed by the rounding to 53 bits, gives
// the correctly rounded double unless the first rounding landed exactly on a
// midpoint between two doubles, which is then left to the general reader.
constexpr int largestExtendedPowerOfTen = 27;

bool hasExtendedPrecision() {
  if constexpr (std::numeric_limits<long double>::digits != 64) {
    return false;
  } else {
    // Emulators may compute long double in double precision.
    volatile long double one = 1;
    volatile long double sum = one + 0x1p-60L;
    return sum != one;
  }
}

std::optional<double> scaleInExtendedPrecision(const Decimal& decimal) {
  static const bool available = hasExtendedPrecision();
  if (!available || decimal.scale < -largestExtendedPowerOfTen ||
      decimal.scale > largestExtendedPowerOfTen) {
    return std::nullopt;
  }
  static constexpr long double powers[largestExtendedPowerOfTen + 1] = {
      1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
      1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
      1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
  const long double significand = static_cast<long double>(decimal.significand);
  const long double value = decimal.scale < 0 ? significand / powers[-decimal.scale]
                                              : significand * powers[decimal.scale];
  // The 64-bit significand sits in the value's first eight bytes; its low
  // eleven bits are what rounding to a double drops.
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  constexpr std::uint64_t droppedBits = 0x7FF;
  constexpr std::uint64_t midpoint = 0x400;
  if ((bits & droppedBits) == midpoint) return std::nullopt;
  return static_cast<double>(value);
}

std::optional<double> readAnyDouble(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc{}) return value;
  if (error != std::errc::result_out_of_range) return std::nullopt;
  // from_chars reports underflow and overflow alike; only overflow is out
  // of range for a double field.
  const std::optional<std::int64_t> magnitude = decimalMagnitude(number);
  if (!magnitude || *magnitude >= 0) return std::nullopt;
  return number[0] == '-' ? -0.0 : 0.0;
}

}  // namespace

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
  const std::int64_t position =
      integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
  return exponent + position;
}

std::optional<double> readDouble(std::string_view number) {
  const Decimal decimal = readDecimal(number);
  if (decimal.significand == 0 && decimal.digits == 0) return decimal.negative ? -0.0 : 0.0;
  if (decimal.digits <= maximumExactDigits) {
    std::optional<double> value = scaleExactly(decimal);
    if (!value) value = scaleInExtendedPrecision(decimal);
    if (value) return decimal.negative ? -*value : *value;
  }
  return readAnyDouble(number);
}

}  // namespace flywild::json
