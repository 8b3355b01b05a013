#include "link/json_utf8.hpp"

#include <cstdint>
#include <cstring>

namespace flywild::json {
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

}  // namespace

bool isAscii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) & 0x80) return false;
  }
  return true;
}

std::size_t utf8Unit(std::string_view text, std::size_t at, bool& valid) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) {
    valid = true;
    return 1;
  }
  const LeadRule rule = leadRule(lead);
  valid = false;
  if (rule.length == 0) return 1;
  std::size_t length = 1;
  while (length < rule.length && at + length < text.size()) {
    const auto next = static_cast<std::uint8_t>(text[at + length]);
    const std::uint8_t low = length == 1 ? rule.secondLow : 0x80;
    const std::uint8_t high = length == 1 ? rule.secondHigh : 0xBF;
    if (next < low || next > high) return length;
    ++length;
  }
  valid = length == rule.length;
  return length;
}

void appendReplacingInvalidUtf8(std::string& out, std::string_view text) {
  if (isAscii(text)) {
    out.append(text);
    return;
  }
  std::size_t runStart = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    bool valid = false;
    const std::size_t length = utf8Unit(text, at, valid);
    if (!valid) {
      out.append(text.substr(runStart, at - runStart));
      out.append(replacementCharacter);
      runStart = at + length;
    }
    at += length;
  }
  out.append(text.substr(runStart));
}

}  // namespace flywild::json
