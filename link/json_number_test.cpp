/*
 * Checks the conversion of decimal numbers to doubles down to the last bit. readDouble is held
 * against a table of hand-picked texts, and decimalToDouble against std::from_chars over a grid of
 * significands and exponents, including which forms it must decline. decimalMagnitude, which
 * readDouble uses to tell underflow from overflow, is tested on its own.
 */
#include "link/json_number.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace flywild::json {
namespace {

// Compared as doubles, -0.0 equals 0.0; comparing the bits makes a lost sign fail the test.
std::uint64_t bitsOf(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

TEST(ReadDouble, RoundsCorrectlyAndTellsUnderflowFromOverflow) {
  const double tooLarge = std::numeric_limits<double>::quiet_NaN();
  const std::string zeros(400, '0');
  // The smallest positive double is about 4.94e-324 and half of it about 2.47e-324, so 2.5e-324
  // rounds up to it while 2.4e-324 becomes zero.
  const struct {
    std::string text;
    double expected;
  } cases[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"-0.0e5", -0.0},
      {"0.1", 0.1},
      {"-12.5E-1", -1.25},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      // Exact midpoints between two doubles round to the even one.
      {"9007199254740993.0", 9007199254740992.0},
      {"9007199254740995.0", 9007199254740996.0},
      {"4503599627370496.5", 4503599627370496.0},
      {"4503599627370497.5", 4503599627370498.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", tooLarge},
      {"1e400", tooLarge},
      {"1" + zeros, tooLarge},
      {"1e99999999999999999999", tooLarge},
      {"4.9e-324", 4.9e-324},
      {"2.5e-324", 4.9e-324},
      {"2.4e-324", 0.0},
      {"-1e-400", -0.0},
      {"0." + zeros + "1", 0.0},
      {"-1e-99999999999999999999", -0.0},
      {"0e99999999999999999999", 0.0},
      {"1e0000000000000000002", 100.0},
  };
  for (const auto& c : cases) {
    const double read = readDouble(c.text);
    // NaN is unequal to itself, so these cases ask only whether the result is a NaN, not for a
    // given bit pattern.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(read)) << c.text << " read as " << read;
    } else {
      EXPECT_EQ(bitsOf(read), bitsOf(c.expected)) << c.text << " read as " << read;
    }
  }
}

// decimalToDouble against std::from_chars reading the same number written
// out, for every exponent it covers: random significands of every length,
// the largest, and exact ties between two doubles, which must round to even.
TEST(DecimalToDouble, RoundsAsFromCharsOrDeclines) {
  const auto fromChars = [](std::uint64_t significand, int exponent) {
    const std::string text = std::to_string(significand) + 'e' + std::to_string(exponent);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  };
  // The values around 2^53 straddle a switch of method: up to 2^53 a negative exponent takes one
  // floating-point division, and from 2^53 + 1 on it goes to decimalToDoubleBeyondFastPath.
  std::vector<std::uint64_t> significands = {1,
                                             9,
                                             10,
                                             (std::uint64_t{1} << 53) - 1,
                                             std::uint64_t{1} << 53,
                                             (std::uint64_t{1} << 53) + 1,
                                             std::numeric_limits<std::uint64_t>::max()};
  // (2^53 + 1) / 2 and its like are halfway between two doubles.
  for (const std::uint64_t odd :
       {(std::uint64_t{1} << 53) + 1, (std::uint64_t{1} << 53) + 3, (std::uint64_t{1} << 54) + 1}) {
    // For 2^53 + 1 this is the number 2^52 + 0.5. Doubles there lie 1 apart, so it is a tie and
    // must round to the even 2^52.
    significands.push_back(odd * 5);          // odd / 2 at exponent -1
    significands.push_back(odd * 25);         // odd / 4 at exponent -2
    significands.push_back(odd * 5 * 10000);  // odd / 2 at exponent -5
  }
  std::mt19937_64 random(20261217);
  // The shift of 0 to 63 bits spreads the values over all lengths; unshifted draws would nearly
  // all be close to 64 bits long. The fixed seed repeats the same values on each run.
  for (int i = 0; i < 20000; ++i) significands.push_back(random() >> (random() % 64));
  for (const std::uint64_t significand : significands) {
    for (int exponent = -19; exponent <= 19; ++exponent) {
      double value = 0;
      const bool covered = decimalToDouble(significand, exponent, value);
      const long double exact = static_cast<long double>(significand) * std::pow(10.0L, exponent);
      // For exponents from 0 up, the product must fit 64 bits: 1e19 is covered, but 10 at exponent
      // 19 is 1e20, past 2^64 (about 1.8e19), and must be declined.
      if (exponent >= 0 && exact >= 0x1p64L) {
        EXPECT_FALSE(covered) << significand << "e" << exponent;
        continue;
      }
      // ASSERT ends the test at the first mismatch, where EXPECT could print one for each of
      // several hundred thousand pairs.
      ASSERT_TRUE(covered) << significand << "e" << exponent;
      ASSERT_EQ(bitsOf(value), bitsOf(fromChars(significand, exponent)))
          << significand << "e" << exponent;
    }
  }
  double value = 0;
  // Even a significand of 1 is declined one step outside the range, since 10^19 is the largest
  // power of ten that fits 64 bits.
  EXPECT_FALSE(decimalToDouble(1, 20, value));
  EXPECT_FALSE(decimalToDouble(1, -20, value));
}

TEST(DecimalMagnitude, IsTheExponentOfTheFirstSignificantDigit) {
  EXPECT_EQ(decimalMagnitude("123"), 2);
  EXPECT_EQ(decimalMagnitude("-0.00123e0"), -3);
  EXPECT_EQ(decimalMagnitude("1.5e7"), 7);
  EXPECT_EQ(decimalMagnitude("0.0e5"), std::nullopt);
  // The exponent saturates at 10^15 while its digits are read, so it cannot overflow. The test
  // asks only for a value far outside a double's range and leaves the exact cap free.
  EXPECT_GT(decimalMagnitude("1e99999999999999999999999"), 1'000'000);
  EXPECT_LT(decimalMagnitude("1e-99999999999999999999999"), -1'000'000);
}

}  // namespace
}  // namespace flywild::json
