// Unicode text: decoding UTF-8 one character at a time, and which
// characters print as themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace flywild::unicode {

// Whether every byte of text is below 0x80.
inline bool isAscii(std::string_view text) {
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

// One unit of UTF-8 text: a well-formed character, or else the maximal
// ill-formed subpart at that place (at least one byte), which stands for one
// U+FFFD under the usual replacement practice. Overlong forms, surrogates and
// code points above U+10FFFF are ill-formed.
struct Utf8Unit {
  std::size_t length;  // in bytes, at least 1
  bool valid;          // a well-formed character
  char32_t codePoint;  // the character when valid, U+FFFD otherwise
};

// The unit that starts at text[at]; requires at < text.size().
Utf8Unit decodeUtf8(std::string_view text, std::size_t at);

// Whether the code point is printable: a letter, mark, number, punctuation or
// symbol (general categories L, M, N, P and S, as of Unicode 14.0) or the
// ASCII space. Other spaces, controls, format characters, surrogates, private
// use and unassigned code points are not.
bool isPrintable(char32_t codePoint);

}  // namespace flywild::unicode
