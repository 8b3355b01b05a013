// Unicode text: decoding UTF-8 one character at a time, and which
// characters print as themselves.
#pragma once

#include <cstddef>
#include <string_view>

namespace flywild::unicode {

// Whether every byte of text is below 0x80.
bool isAscii(std::string_view text);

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
