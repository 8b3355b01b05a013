#include "support/text/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace flywild::unicode {
namespace {

// The accepted range of the second byte after each lead byte; every later
// byte of a sequence lies in 80..BF.
struct LeadRule {
  std::uint8_t length;  // 0: not a lead byte
  std::uint8_t secondLow;
  std::uint8_t secondHigh;
};

constexpr LeadRule leadRule(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

constexpr char32_t kReplacement = 0xFFFD;

struct PrintableRange {
  char32_t first;
  char32_t last;
};

#include "support/text/unicode_printable.inc"

}  // namespace

Utf8Unit decodeUtf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) return {1, true, lead};
  const LeadRule rule = leadRule(lead);
  if (rule.length == 0) return {1, false, kReplacement};
  // The lead byte keeps 7 - length bits of the code point.
  char32_t codePoint = lead & (0x7Fu >> rule.length);
  std::size_t length = 1;
  while (length < rule.length && at + length < text.size()) {
    const auto next = static_cast<std::uint8_t>(text[at + length]);
    const std::uint8_t low = length == 1 ? rule.secondLow : 0x80;
    const std::uint8_t high = length == 1 ? rule.secondHigh : 0xBF;
    if (next < low || next > high) return {length, false, kReplacement};
    codePoint = (codePoint << 6) | (next & 0x3Fu);
    ++length;
  }
  if (length < rule.length) return {length, false, kReplacement};
  return {length, true, codePoint};
}

bool isPrintable(char32_t codePoint) {
  // The first range that ends at or after the code point holds it, if any.
  const auto* range =
      std::lower_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), codePoint,
                       [](const PrintableRange& r, char32_t c) { return r.last < c; });
  return range != std::end(kPrintableRanges) && range->first <= codePoint;
}

}  // namespace flywild::unicode
