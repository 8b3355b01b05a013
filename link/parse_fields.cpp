/*
 * Matches a JSON key to a record's field in two passes, the slower one run only for keys with
 * bytes beyond ASCII.
 */
#include "link/parse_fields.hpp"

#include "support/text/unicode.hpp"

namespace flywild::parse_fields {

bool equalsIgnoringUnicodeCase(std::string_view key, std::string_view name) {
  std::size_t at = 0;
  for (const char letter : name) {
    if (at == key.size()) return false;
    const int lower = letter | 0x20;
    if ((key[at] | 0x20) == lower) {
      ++at;
    } else if (lower == 's' && key.substr(at, 2) == "\xC5\xBF") {
      // One letter of the name uses up two key bytes here, so the lengths may differ and at moves
      // apart from the name's position.
      at += 2;
    } else if (lower == 'k' && key.substr(at, 3) == "\xE2\x84\xAA") {
      at += 3;
    } else {
      return false;
    }
  }
  // Key bytes left over mean no match.
  return at == key.size();
}

std::size_t fieldIndex(std::string_view key, std::span<const FieldName> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (namesIgnoringAsciiCase(key, fields[i])) return i;
  }
  if (unicode::isAscii(key)) return fields.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (equalsIgnoringUnicodeCase(key, fields[i].name)) return i;
  }
  return fields.size();
}

}  // namespace flywild::parse_fields
