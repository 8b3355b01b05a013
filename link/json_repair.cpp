#include "link/json_repair.hpp"

#include <cstddef>
#include <optional>

#include "link/json_number.hpp"

namespace flywild::json {
namespace {

// The exponent length from which the parser gives up on a number.
constexpr std::size_t longExponentDigits = 10;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape at text[at], or -1 when there is none.
int unicodeEscapeAt(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Length of the number-like run at text[at]: digits, signs, points, exponents.
std::size_t numberRunLength(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size()) {
    const char c = text[end];
    if (!isDigit(c) && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') break;
    ++end;
  }
  return end - at;
}

// Whether run is a JSON number, by the grammar
// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, and where its
// exponent digits start (run.size() when it has none).
bool isJsonNumber(std::string_view run, std::size_t& exponentDigits) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < run.size() && isDigit(run[at])) ++at;
    return at - start;
  };
  if (at < run.size() && run[at] == '-') ++at;
  if (at < run.size() && run[at] == '0') {
    ++at;
  } else if (digits() == 0) {
    return false;
  }
  if (at < run.size() && run[at] == '.') {
    ++at;
    if (digits() == 0) return false;
  }
  exponentDigits = run.size();
  if (at < run.size() && (run[at] == 'e' || run[at] == 'E')) {
    ++at;
    if (at < run.size() && (run[at] == '+' || run[at] == '-')) ++at;
    exponentDigits = at;
    if (digits() == 0) return false;
  }
  return at == run.size();
}

// The short equivalent of a number with an absurd exponent, or nothing when
// the number's exponent is short enough for the parser.
std::optional<std::string_view> shortNumber(std::string_view run) {
  std::size_t exponentDigits = 0;
  if (!isJsonNumber(run, exponentDigits)) return std::nullopt;
  std::size_t significant = exponentDigits;
  while (significant < run.size() && run[significant] == '0') ++significant;
  if (run.size() - significant < longExponentDigits) return std::nullopt;
  const bool negative = run[0] == '-';
  const std::optional<std::int64_t> magnitude = decimalMagnitude(run);
  if (!magnitude) return negative ? "-0e0" : "0e0";
  if (*magnitude >= 0) return negative ? "-1e400" : "1e400";
  return negative ? "-1e-400" : "1e-400";
}

}  // namespace

bool rewriteForParser(std::string_view text, std::string& out) {
  out.clear();
  bool rewritten = false;
  bool inString = false;
  std::size_t copied = 0;  // text before this index is already in out
  const auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    out.append(text.substr(copied, at - copied));
    out.append(with);
    copied = at + length;
    rewritten = true;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (inString) {
      if (c == '"') {
        inString = false;
        ++at;
      } else if (c != '\\') {
        ++at;
      } else {
        const int unit = unicodeEscapeAt(text, at);
        if (isHighSurrogate(unit) && isLowSurrogate(unicodeEscapeAt(text, at + 6))) {
          at += 12;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
          replace(at, 6, "\\ufffd");
          at += 6;
        } else {
          at += unit < 0 ? 2 : 6;
        }
      }
    } else if (c == '"') {
      inString = true;
      ++at;
    } else if (c == '-' || isDigit(c)) {
      const std::size_t length = numberRunLength(text, at);
      if (const auto replacement = shortNumber(text.substr(at, length))) {
        replace(at, length, *replacement);
      }
      at += length;
    } else {
      ++at;
    }
  }
  if (rewritten) out.append(text.substr(copied));
  return rewritten;
}

}  // namespace flywild::json
