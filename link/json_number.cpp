#include "link/json_number.hpp"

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
