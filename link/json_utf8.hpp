// UTF-8 in decoded JSON text: ill-formed parts become U+FFFD. The decoding
// itself is support/text/unicode.hpp's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/text/unicode.hpp"

namespace flywild::json {

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Appends text to out with every ill-formed subpart replaced by U+FFFD.
void appendReplacingInvalidUtf8(std::string& out, std::string_view text);

}  // namespace flywild::json
