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

struct FieldName {
  std::string_view name;  // letters only
  Field field;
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
  std::uint64_t word;
  std::memcpy(&word, text, sizeof word);
  return word;
}

inline std::uint32_t load4(const char* text) {
  std::uint32_t word;
  std::memcpy(&word, text, sizeof word);
  return word;
}

// Whether key, as long as name, equals it when ASCII letter case is ignored.
// Names are all letters, and c | 0x20 maps only a letter's two cases to the
// same lower-case letter. The bytes are compared in two words that may
// overlap, so the comparison has no loop.
inline bool equalsIgnoringAsciiCase(std::string_view key, std::string_view name) {
  const std::size_t size = name.size();
  const char* const k = key.data();
  const char* const n = name.data();
  if (size >= 8) {
    constexpr std::uint64_t lower = 0x2020202020202020;
    return ((load8(k) | lower) == (load8(n) | lower)) &
           ((load8(k + size - 8) | lower) == (load8(n + size - 8) | lower));
  }
  if (size >= 4) {
    constexpr std::uint32_t lower = 0x20202020;
    return ((load4(k) | lower) == (load4(n) | lower)) &
           ((load4(k + size - 4) | lower) == (load4(n + size - 4) | lower));
  }
  const auto same = [&](std::size_t i) { return (k[i] | 0x20) == (n[i] | 0x20); };
  return same(0) & same(size / 2) & same(size - 1);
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
