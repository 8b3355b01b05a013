/*
 * Writes a decoded message as JSON by appending to a string the caller owns, without clearing it.
 * The message writer walks the state's lists and hands each entry to a ship or missile writer,
 * which in turn use the shared number, integer and string writers. Absent values become null at
 * each level, so the keys of a present object do not vary.
 */
#include "tools/statedump/message_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/text/unicode.hpp"

namespace flywild::statedump {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Bytes that print as themselves inside a string literal (ASCII only; the
// rest are checked as UTF-8).
bool printsPlain(unsigned char byte) {
  // Excludes control bytes, which JSON forbids unescaped in a string, and the two characters that
  // have a meaning there.
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

void appendEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\u00";
      out += hexDigits[byte >> 4];
      out += hexDigits[byte & 0xF];
  }
}

void appendInteger(std::string& out, std::int64_t value) {
  // The longest int64 takes 20 characters with its sign, so the conversion cannot run out of room
  // and its error code is not checked.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Leaves the object open, so that a missile can add its own fields; the caller must append the
// closing brace.
void appendEntityFields(std::string& out, const Entity& entity) {
  out += "{\"Energy\":";
  appendJsonNumber(out, entity.Energy);
  out += ",\"Rotation\":";
  appendJsonNumber(out, entity.Rotation);
  out += ",\"VelocityX\":";
  appendJsonNumber(out, entity.VelocityX);
  out += ",\"VelocityY\":";
  appendJsonNumber(out, entity.VelocityY);
  out += ",\"X\":";
  appendJsonNumber(out, entity.X);
  out += ",\"Y\":";
  appendJsonNumber(out, entity.Y);
  out += ",\"Id\":";
  appendInteger(out, entity.Id);
}

void appendShip(std::string& out, const std::optional<Player>& ship) {
  if (!ship) {
    out += "null";
    return;
  }
  appendEntityFields(out, *ship);
  out += '}';
}

void appendMissile(std::string& out, const std::optional<Missile>& missile) {
  if (!missile) {
    out += "null";
    return;
  }
  appendEntityFields(out, *missile);
  out += ",\"Owner\":";
  appendInteger(out, missile->Owner);
  out += ",\"Type\":";
  appendJsonString(out, missile->Type);
  out += '}';
}

// Calls appendEntry(out, entry) for each entry, with a comma before all but the first; an empty
// list prints as [].
template <class Entry, class AppendEntry>
void appendList(std::string& out, const std::vector<Entry>& list, AppendEntry appendEntry) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    appendEntry(out, list[i]);
  }
  out += ']';
}

}  // namespace

void appendJsonNumber(std::string& out, double value) {
  // JSON has no spelling for infinities or NaN, while to_chars would write "inf" or "nan".
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 are enough.
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    // Copies a run of plain bytes in one append and stops at the first byte that needs an escape
    // or a UTF-8 check.
    std::size_t plain = at;
    while (plain < text.size() && printsPlain(static_cast<unsigned char>(text[plain]))) ++plain;
    out.append(text.substr(at, plain - at));
    at = plain;
    if (at == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      appendEscape(out, byte);
      ++at;
      continue;
    }
    const unicode::Utf8Unit unit = unicode::decodeUtf8(text, at);
    if (unit.valid) {
      out.append(text.substr(at, unit.length));
    } else {
      out += "\\ufffd";
    }
    at += unit.length;
  }
  out += '"';
}

void appendMessageJson(std::string& out, const Message& message) {
  out += "{\"Gamestate\":";
  if (const GameState* state = message.Gamestate.get()) {
    out += "{\"Missiles\":";
    appendList(out, state->Missiles, appendMissile);
    out += ",\"Others\":";
    appendList(out, state->Others, appendShip);
    out += ",\"You\":";
    appendShip(out, state->You);
    out += '}';
  } else {
    out += "null";
  }
  out += ",\"Messagetype\":";
  appendJsonString(out, message.Messagetype);
  out += '}';
}

}  // namespace flywild::statedump
