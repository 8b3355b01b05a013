#include "link/json_number.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace flywild::json {
namespace {

// Words are read from text with the first byte lowest.
static_assert(std::endian::native == std::endian::little);

// Far beyond any double's exponent, and far from overflowing int64 when a
// digit count is added.
constexpr std::int64_t magnitudeLimit = 1'000'000'000'000'000;

// A significand of this many decimal digits always fits 64 bits.
constexpr int maximumExactDigits = 19;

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

constexpr std::uint64_t powersOfTenExactly[maximumExactDigits + 1] = {
    1ULL,
    10ULL,
    100ULL,
    1000ULL,
    10000ULL,
    100000ULL,
    1000000ULL,
    10000000ULL,
    100000000ULL,
    1000000000ULL,
    10000000000ULL,
    100000000000ULL,
    1000000000000ULL,
    10000000000000ULL,
    100000000000000ULL,
    1000000000000000ULL,
    10000000000000000ULL,
    100000000000000000ULL,
    1000000000000000000ULL,
    10000000000000000000ULL,
};

std::uint64_t load8(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, 8);
  return word;
}

// Eight bytes of text from at, of which those from readableEnd on read as
// zero bytes.
std::uint64_t loadWord(const char* at, const char* readableEnd) {
  std::uint64_t word = 0;
  if (readableEnd - at >= 8) {
    std::memcpy(&word, at, 8);
  } else {
    std::memcpy(&word, at, static_cast<std::size_t>(readableEnd - at));
  }
  return word;
}

// Of the eight bytes of word, how many leading ones are decimal digits. For
// ASCII bytes (or zero bytes) b, b + 0x46 sets the high bit from '9' + 1 on
// and b + 0x50 leaves it clear below '0'; no byte carries into the next.
int leadingDigits(std::uint64_t word) {
  constexpr std::uint64_t highs = 0x8080808080808080;
  const std::uint64_t nonDigits =
      ((word + 0x4646464646464646) | ~(word + 0x5050505050505050)) & highs;
  return nonDigits == 0 ? 8 : std::countr_zero(nonDigits) / 8;
}

// The value of the digits in the first count bytes of word (1 to 8), the
// first the most significant: they are moved to the top of the word, where
// zero bytes in front of them count as leading zeros.
std::uint64_t digitsValue(std::uint64_t word, int count) {
  word <<= 8 * (8 - count);
  word = (word & 0x0F0F0F0F0F0F0F0F) * 2561 >> 8;
  word = (word & 0x00FF00FF00FF00FF) * 6553601 >> 16;
  return (word & 0x0000FFFF0000FFFF) * 42949672960001 >> 32;
}

// How many of the first count bytes of word are '0' before any other.
int leadingZeroDigits(std::uint64_t word, int count) {
  const std::uint64_t others = word ^ 0x3030303030303030;
  const int zeros = others == 0 ? 8 : std::countr_zero(others) / 8;
  return zeros < count ? zeros : count;
}

// A JSON number read as significand × 10^scale, exactly while digits is at
// most maximumExactDigits.
struct Decimal {
  std::uint64_t significand = 0;
  std::int64_t scale = 0;
  int digits = 0;  // significant digits read
  bool negative = false;
};

// Adds the first count digits of word (1 to 8) to decimal's significand.
void accumulate(Decimal& decimal, std::uint64_t word, int count) {
  const int significant = decimal.significand == 0 ? count - leadingZeroDigits(word, count) : count;
  if (decimal.digits + significant <= maximumExactDigits) {
    decimal.significand =
        decimal.significand * powersOfTenExactly[count] + digitsValue(word, count);
  }
  decimal.digits += significant;
}

// Reads the run of digits at text, ending by end at the latest, into
// decimal's significand, eight at a time; returns where the run stops.
// Bytes up to readableEnd may be read beyond end.
const char* readDigits(const char* text, const char* end, const char* readableEnd,
                       Decimal& decimal) {
  const auto available = [&](int offset) { return static_cast<int>(end - text) - offset; };
  if (readableEnd - text >= 24) {
    // The usual run of up to 24 digits from three words read at once, so
    // that no read waits for the count of the one before.
    const std::uint64_t words[3] = {load8(text), load8(text + 8), load8(text + 16)};
    for (int i = 0; i < 3; ++i) {
      const int offset = 8 * i;
      const int count = std::min(leadingDigits(words[i]), available(offset));
      if (count > 0) accumulate(decimal, words[i], count);
      if (count < 8) return text + offset + count;
    }
    text += 24;
  }
  for (;;) {
    const std::uint64_t word = loadWord(text, readableEnd);
    const int count = std::min(leadingDigits(word), available(0));
    if (count > 0) accumulate(decimal, word, count);
    if (count < 8) return text + count;
    text += 8;
  }
}

Decimal readDecimal(std::string_view number, const char* readableEnd) {
  Decimal decimal;
  const char* at = number.data();
  const char* const end = at + number.size();
  decimal.negative = *at == '-';
  if (decimal.negative) ++at;
  at = readDigits(at, end, readableEnd, decimal);
  // Beyond maximumExactDigits the significand is not exact and the scale
  // does not matter.
  std::int64_t scale = 0;
  if (at != end && *at == '.') {
    const char* const fraction = ++at;
    at = readDigits(at, end, readableEnd, decimal);
    scale = -(at - fraction);
  }
  if (at != end) {
    ++at;  // e or E
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    const auto length = static_cast<int>(end - at);
    const std::int64_t exponent =
        length <= 8 ? static_cast<std::int64_t>(digitsValue(loadWord(at, readableEnd), length))
                    : readExponent({at, end});
    scale += negative ? -exponent : exponent;
  }
  decimal.scale = scale;
  return decimal;
}

// What the readers return for a number too large for a double.
constexpr double notRead = std::numeric_limits<double>::quiet_NaN();

constexpr int largestExactPowerOfTen = 22;  // 10^22 is the last power of ten exact in a double

constexpr double powersOfTen[largestExactPowerOfTen + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Clinger's fast path: a significand up to 2^53 and a power of ten up to
// 10^22 are both exact in a double, so one multiplication or division
// rounds the value correctly. notRead for any other decimal.
double scaleExactly(const Decimal& decimal) {
  constexpr std::uint64_t largestExactInteger = std::uint64_t{1} << 53;
  if (decimal.significand > largestExactInteger || decimal.scale < -largestExactPowerOfTen ||
      decimal.scale > largestExactPowerOfTen) {
    return notRead;
  }
  const double significand = static_cast<double>(decimal.significand);
  return decimal.scale < 0 ? significand / powersOfTen[-decimal.scale]
                           : significand * powersOfTen[decimal.scale];
}

// Beyond Clinger's range, a candidate computed in double arithmetic is
// within a few units in the last place of the true value, and exact integer
// comparisons with the midpoints next to the candidate find the correctly
// rounded double. The integers stay below 2^127 while the power of ten is at
// most 10^27: the significand is below 2^64 and 5^27 below 2^63.
constexpr int largestCheckedPowerOfTen = 27;

__extension__ typedef unsigned __int128 Wide;
__extension__ typedef __int128 SignedWide;

constexpr std::uint64_t powersOfFive[largestCheckedPowerOfTen + 1] = {
    1ULL,
    5ULL,
    25ULL,
    125ULL,
    625ULL,
    3125ULL,
    15625ULL,
    78125ULL,
    390625ULL,
    1953125ULL,
    9765625ULL,
    48828125ULL,
    244140625ULL,
    1220703125ULL,
    6103515625ULL,
    30517578125ULL,
    152587890625ULL,
    762939453125ULL,
    3814697265625ULL,
    19073486328125ULL,
    95367431640625ULL,
    476837158203125ULL,
    2384185791015625ULL,
    11920928955078125ULL,
    59604644775390625ULL,
    298023223876953125ULL,
    1490116119384765625ULL,
    7450580596923828125ULL,
};

int leadingZeros(Wide value) {
  const auto high = static_cast<std::uint64_t>(value >> 64);
  if (high != 0) return std::countl_zero(high);
  return 64 + std::countl_zero(static_cast<std::uint64_t>(value));
}

// The sign of left × 2^shift − right, for shift >= 0.
int compareShifted(Wide left, int shift, Wide right) {
  if (left == 0) return right == 0 ? 0 : -1;
  if (shift > leadingZeros(left)) return 1;  // left × 2^shift >= 2^128 > right
  const Wide shifted = left << shift;
  return shifted < right ? -1 : shifted > right ? 1 : 0;
}

// The sign of left × 2^leftExponent − right × 2^rightExponent.
int compareScaled(Wide left, int leftExponent, Wide right, int rightExponent) {
  if (leftExponent >= rightExponent)
    return compareShifted(left, leftExponent - rightExponent, right);
  return -compareShifted(right, rightExponent - leftExponent, left);
}

// The sign of the decimal's magnitude minus the midpoint between the
// positive normal double below and the next double up.
int compareWithMidpointAbove(const Decimal& decimal, double below) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(below);
  constexpr std::uint64_t fractionBits = (std::uint64_t{1} << 52) - 1;
  const std::uint64_t significand = (bits & fractionBits) | (std::uint64_t{1} << 52);
  const int exponent = static_cast<int>(bits >> 52) - 1075;  // below = significand × 2^exponent
  // The midpoint is (2 × significand + 1) × 2^(exponent - 1).
  const Wide midpoint = Wide{2} * significand + 1;
  if (decimal.scale >= 0) {
    const Wide value = Wide{decimal.significand} * powersOfFive[decimal.scale];
    return compareScaled(value, static_cast<int>(decimal.scale), midpoint, exponent - 1);
  }
  // Both sides multiplied by 5^-scale.
  const auto power = static_cast<int>(-decimal.scale);
  return compareScaled(Wide{decimal.significand}, -power, midpoint * powersOfFive[power],
                       exponent - 1);
}

double nextUp(double value) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) + 1);
}

double nextDown(double value) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) - 1);
}

bool hasEvenSignificand(double value) {
  return (std::bit_cast<std::uint64_t>(value) & 1) == 0;
}

bool isPositiveNormal(double value) {
  return std::isnormal(value) && value > 0;
}

// The usual case in one comparison: a decimal with a fraction, whose
// candidate c = C × 2^E is not a power of two, lies between the midpoints
// (2C ± 1) × 2^(E-1) around c exactly when m × 2^(1-E-k) lies within
// 5^k of 2C × 5^k, for m / 10^k the decimal. Returns the correctly rounded
// magnitude, or notRead when this shortcut does not decide.
double checkQuickly(const Decimal& decimal, double candidate) {
  if (decimal.scale >= 0) return notRead;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(candidate);
  constexpr std::uint64_t fractionBits = (std::uint64_t{1} << 52) - 1;
  if ((bits & fractionBits) == 0) return notRead;
  const std::uint64_t significand = (bits & fractionBits) | (std::uint64_t{1} << 52);
  const int exponent = static_cast<int>(bits >> 52) - 1075;
  const auto power = static_cast<int>(-decimal.scale);
  const int shift = 1 - exponent - power;
  if (shift < 0 || shift > 63) return notRead;
  const Wide value = Wide{decimal.significand} << shift;
  const Wide fivePower = powersOfFive[power];
  const Wide center = Wide{significand} * 2 * fivePower;
  // |value - center| without a branch on the sign, which is a coin toss.
  const auto difference = static_cast<SignedWide>(value - center);
  const SignedWide sign = difference >> 127;  // all ones when negative
  const auto distance = static_cast<Wide>((difference ^ sign) - sign);
  if (distance < fivePower) return candidate;
  if (distance == fivePower) {  // a tie: the even neighbour
    if (hasEvenSignificand(candidate)) return candidate;
    return sign == 0 ? nextUp(candidate) : nextDown(candidate);
  }
  // One step off, as a parser's own conversion often is: the neighbour's
  // interval is 2 × 5^k further along, the same width while the neighbour
  // is not a power of two either.
  constexpr std::uint64_t lowest = (std::uint64_t{1} << 52) + 1;
  constexpr std::uint64_t highest = (std::uint64_t{1} << 53) - 2;
  if (distance < 3 * fivePower && significand > lowest && significand < highest) {
    return sign == 0 ? nextUp(candidate) : nextDown(candidate);
  }
  return notRead;
}

// The candidate when none is given: at most three roundings away from the
// value.
double approximate(const Decimal& decimal) {
  double candidate = static_cast<double>(decimal.significand);
  std::int64_t scale = decimal.scale;
  for (; scale > largestExactPowerOfTen; scale -= largestExactPowerOfTen) {
    candidate *= powersOfTen[largestExactPowerOfTen];
  }
  for (; scale < -largestExactPowerOfTen; scale += largestExactPowerOfTen) {
    candidate /= powersOfTen[largestExactPowerOfTen];
  }
  return scale < 0 ? candidate / powersOfTen[-scale] : candidate * powersOfTen[scale];
}

// The correctly rounded magnitude of the decimal, found from a candidate
// near it (nearby's magnitude when that is a normal double, else one of its
// own); notRead when the decimal is out of this method's range.
double scaleAndCheck(const Decimal& decimal, double nearby) {
  if (decimal.scale < -largestCheckedPowerOfTen || decimal.scale > largestCheckedPowerOfTen) {
    return notRead;
  }
  double candidate = std::fabs(nearby);
  if (!isPositiveNormal(candidate)) candidate = approximate(decimal);
  if (const double checked = checkQuickly(decimal, candidate); !std::isnan(checked)) return checked;
  // Values from 1e-27 to 1e46 are normal doubles; a good candidate is at
  // most a few steps away, a poor one is given up on.
  constexpr int steps = 8;
  for (int step = 0; step < steps; ++step) {
    const int aboveUpper = compareWithMidpointAbove(decimal, candidate);
    if (aboveUpper > 0) {
      candidate = nextUp(candidate);
      continue;
    }
    if (aboveUpper == 0) return hasEvenSignificand(candidate) ? candidate : nextUp(candidate);
    const double lower = nextDown(candidate);
    const int aboveLower = compareWithMidpointAbove(decimal, lower);
    if (aboveLower < 0) {
      candidate = lower;
      continue;
    }
    if (aboveLower == 0) return hasEvenSignificand(candidate) ? candidate : lower;
    return candidate;
  }
  return notRead;
}

double readAnyDouble(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc{}) return value;
  if (error != std::errc::result_out_of_range) return notRead;
  // from_chars reports underflow and overflow alike; only overflow is out
  // of range for a double field.
  const std::optional<std::int64_t> magnitude = decimalMagnitude(number);
  if (!magnitude || *magnitude >= 0) return notRead;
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
  const std::int64_t position = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
  return exponent + position;
}

double readDouble(std::string_view number, double nearby, std::size_t readable) {
  const Decimal decimal =
      readDecimal(number, number.data() + (readable > number.size() ? readable : number.size()));
  if (decimal.significand == 0 && decimal.digits == 0) return decimal.negative ? -0.0 : 0.0;
  if (decimal.digits <= maximumExactDigits) {
    double value = nearby == 0 ? scaleExactly(decimal) : notRead;
    if (std::isnan(value)) value = scaleAndCheck(decimal, nearby);
    if (!std::isnan(value)) return decimal.negative ? -value : value;
  }
  return readAnyDouble(number);
}

}  // namespace flywild::json
