#include "link/json_number.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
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
