// UTF-8 checking for decoded JSON text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace flywild::json {

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Whether every byte of text is below 0x80.
bool isAscii(std::string_view text);

// Length in bytes of the UTF-8 unit that starts at text[at] (at < text.size()).
// Sets valid when it is a well-formed character; otherwise the unit is the
// maximal ill-formed subpart there (at least one byte), which stands for one
// U+FFFD under the usual replacement practice.
std::size_t utf8Unit(std::string_view text, std::size_t at, bool& valid);

// Appends text to out with every ill-formed subpart replaced by U+FFFD.
void appendReplacingInvalidUtf8(std::string& out, std::string_view text);

}  // namespace flywild::json
