#include "link/json_number.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace flywild::json {
namespace {

std::uint64_t bitsOf(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

TEST(ReadDouble, RoundsCorrectlyAndTellsUnderflowFromOverflow) {
  const double tooLarge = std::numeric_limits<double>::quiet_NaN();
  const std::string zeros(400, '0');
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
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(read)) << c.text << " read as " << read;
    } else {
      EXPECT_EQ(bitsOf(read), bitsOf(c.expected)) << c.text << " read as " << read;
    }
  }
}

// Random decimals of the shapes servers write, read with candidates good
// and bad and with text after the number readable, agree with from_chars.
TEST(ReadDouble, AgreesWithFromCharsWhateverTheCandidate) {
  std::mt19937_64 random(20261216);
  const auto digits = [&](std::uint64_t count) {
    std::string text;
    for (std::uint64_t i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
    return text;
  };
  char buffer[64];
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    switch (round % 4) {
      case 0: {  // a double printed in full, in either notation
        const double value =
            std::ldexp(static_cast<double>(random() >> 11), -53 - int(random() % 80));
        std::snprintf(buffer, sizeof buffer, round % 8 == 0 ? "%.*E" : "%.*g",
                      14 + int(random() % 6), value);
        text = buffer;
        break;
      }
      case 1:  // a short decimal
        text = std::to_string(random() % 1000) + "." + digits(1 + random() % 6);
        break;
      case 2:  // a fraction with leading zeros and many digits
        text = "0." + std::string(random() % 8, '0') + digits(1 + random() % 24);
        break;
      default:  // an integer part, a fraction and an exponent
        text = std::to_string(1 + random() % 99999) + "." + digits(1 + random() % 18) + "e" +
               (random() % 2 ? "-" : "") + std::to_string(random() % 40);
    }
    if (random() % 2) text.insert(0, "-");
    double expected = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), expected).ec != std::errc{})
      continue;
    const std::string followed = text + "}],\"X\":99999999";
    for (const std::int64_t step : {0, 1, -1, 3, -40}) {
      const double nearby = std::bit_cast<double>(bitsOf(expected) + step);
      for (const double candidate : {nearby, -nearby, 0.0}) {
        const double read = readDouble(std::string_view(followed).substr(0, text.size()), candidate,
                                       random() % 2 ? followed.size() : text.size());
        ASSERT_EQ(bitsOf(read), bitsOf(expected)) << text << " with candidate " << candidate;
      }
    }
  }
}

TEST(DecimalMagnitude, IsTheExponentOfTheFirstSignificantDigit) {
  EXPECT_EQ(decimalMagnitude("123"), 2);
  EXPECT_EQ(decimalMagnitude("-0.00123e0"), -3);
  EXPECT_EQ(decimalMagnitude("1.5e7"), 7);
  EXPECT_EQ(decimalMagnitude("0.0e5"), std::nullopt);
  EXPECT_GT(decimalMagnitude("1e99999999999999999999999"), 1'000'000);
  EXPECT_LT(decimalMagnitude("1e-99999999999999999999999"), -1'000'000);
}

}  // namespace
}  // namespace flywild::json
