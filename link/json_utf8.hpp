// UTF-8 in decoded JSON text: ill-formed parts become U+FFFD. The decoding
// itself is support/unicode.hpp's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/unicode.hpp"

namespace flywild::json {

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Length in bytes of the UTF-8 unit that starts at text[at] (at < text.size());
// sets valid when it is a well-formed character (unicode::decodeUtf8).
inline std::size_t utf8Unit(std::string_view text, std::size_t at, bool& valid) {
  const unicode::Utf8Unit unit = unicode::decodeUtf8(text, at);
  valid = unit.valid;
  return unit.length;
}

// Appends text to out with every ill-formed subpart replaced by U+FFFD.
void appendReplacingInvalidUtf8(std::string& out, std::string_view text);

}  // namespace flywild::json
