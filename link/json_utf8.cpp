/*
 * Appends valid text in whole runs, flushing a run only at an invalid unit or the end.
 */
#include "link/json_utf8.hpp"

namespace flywild::json {

void appendReplacingInvalidUtf8(std::string& out, std::string_view text) {
  if (unicode::isAscii(text)) {
    out.append(text);
    return;
  }
  std::size_t runStart = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const unicode::Utf8Unit unit = unicode::decodeUtf8(text, at);
    if (!unit.valid) {
      out.append(text.substr(runStart, at - runStart));
      out.append(replacementCharacter);
      runStart = at + unit.length;
    }
    at += unit.length;
  }
  // Appends nothing if text ends in an invalid unit, since runStart then equals its size.
  out.append(text.substr(runStart));
}

}  // namespace flywild::json
