// The decoder's record fields and how keys name them. Internal to the
// decoder (link/parse.cpp); split out because the matching rules stand alone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace flywild::parse_fields {

// Words are read from text with the first byte lowest.
static_assert(std::endian::native == std::endian::little);

// The records' fields, as named by the keys of the server's JSON.
enum class Field : std::uint8_t {
  None,  // a key of no field: its value is skipped
  Gamestate,
  Messagetype,
  Missiles,
  Others,
  You,
  Energy,
  Rotation,
  VelocityX,
  VelocityY,
  X,
  Y,
  Id,
  Owner,
  Type,
};

// The bytes of text that a comparison ignoring ASCII case looks at, with
// every letter in lower case: for eight letters or more the first and the
// last eight as two words, for four to seven the first and last four, for
// fewer the first, middle and last one.
struct CaseFoldedWords {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
};

// Reads size bytes of text at at into a word, the first byte lowest.
constexpr std::uint64_t wordAt(const char* at, std::size_t size) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < size; ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
  }
  return word;
}

// OR-ing 0x20 into every byte lowers a letter and changes no other byte
// into a letter.
inline constexpr std::uint64_t lowerCaseBits = 0x2020202020202020;

constexpr CaseFoldedWords caseFoldedWords(const char* text, std::size_t size) {
  if (size >= 8)
    return {wordAt(text, 8) | lowerCaseBits, wordAt(text + size - 8, 8) | lowerCaseBits};
  if (size >= 4) {
    return {wordAt(text, 4) | (lowerCaseBits >> 32),
            wordAt(text + size - 4, 4) | (lowerCaseBits >> 32)};
  }
  if (size == 0) return {};
  const std::uint64_t spread =
      wordAt(text, 1) | wordAt(text + size / 2, 1) << 8 | wordAt(text + size - 1, 1) << 16;
  return {spread | (lowerCaseBits >> 40), 0};
}

struct FieldName {
  constexpr FieldName(std::string_view fieldName, Field fieldNamed)
      : name(fieldName),
        field(fieldNamed),
        folded(caseFoldedWords(fieldName.data(), fieldName.size())) {}

  std::string_view name;  // letters only
  Field field;
  CaseFoldedWords folded;  // of name
};

inline constexpr FieldName messageFields[] = {
    {"Gamestate", Field::Gamestate},
    {"Messagetype", Field::Messagetype},
};
inline constexpr FieldName gameStateFields[] = {
    {"Missiles", Field::Missiles},
    {"Others", Field::Others},
    {"You", Field::You},
};
inline constexpr FieldName missileFields[] = {
    {"Energy", Field::Energy},
    {"Rotation", Field::Rotation},
    {"VelocityX", Field::VelocityX},
    {"VelocityY", Field::VelocityY},
    {"X", Field::X},
    {"Y", Field::Y},
    {"Id", Field::Id},
    {"Owner", Field::Owner},
    {"Type", Field::Type},
};
// A ship has the missile's fields but its last two.
inline constexpr std::span<const FieldName> shipFields(missileFields, std::size(missileFields) - 2);

inline std::uint64_t load8(const char* text) {
  std::uint64_t word = 0;
  std::memcpy(&word, text, sizeof word);
  return word;
}

inline std::uint32_t load4(const char* text) {
  std::uint32_t word = 0;
  std::memcpy(&word, text, sizeof word);
  return word;
}

// Whether key equals field's name when ASCII letter case is ignored. Names
// are all letters, so comparing the case-folded words of both decides; the
// words may overlap, and the comparison has no loop.
inline bool namesIgnoringAsciiCase(std::string_view key, const FieldName& field) {
  const std::size_t size = key.size();
  if (size != field.name.size()) return false;
  const char* const k = key.data();
  if (size >= 8) {
    return (((load8(k) | lowerCaseBits) ^ field.folded.head) |
            ((load8(k + size - 8) | lowerCaseBits) ^ field.folded.tail)) == 0;
  }
  if (size >= 4) {
    constexpr auto lower = static_cast<std::uint32_t>(lowerCaseBits);
    return (((load4(k) | lower) ^ field.folded.head) |
            ((load4(k + size - 4) | lower) ^ field.folded.tail)) == 0;
  }
  const auto byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
  const std::uint64_t spread = byte(k[0]) | byte(k[size / 2]) << 8 | byte(k[size - 1]) << 16;
  return (spread | (lowerCaseBits >> 40)) == field.folded.head;
}

// Whether key names the field called name when letter case is ignored, key
// holding characters beyond ASCII. The only such characters whose simple
// case folding is an ASCII letter count: U+017F (long s) for s and U+212A
// (Kelvin sign) for k.
bool equalsIgnoringUnicodeCase(std::string_view key, std::string_view name);

// The index in fields of the one key names, or fields.size() for none: the
// field whose name equals the key, failing that the one equal ignoring case.
// No two fields of a record are equal ignoring case, so the first field
// equal ignoring case is the answer either way.
std::size_t fieldIndex(std::string_view key, std::span<const FieldName> fields);

}  // namespace flywild::parse_fields
