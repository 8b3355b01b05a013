// The record's format: its name and version, and the keys of its lines, as
// its writer (state_json), its reader (arena/record) and the web page (which
// gets them as the JavaScript module /record_format.js from the web server)
// all take them. Changing what a line holds means a new recordVersion.
#pragma once

#include <array>
#include <string_view>

namespace flywild::arena {

// The header's "Format": what tells a record from any other JSON lines.
inline constexpr std::string_view recordFormatName = "arena record";

// The version of the record format written by recordHeader and recordLine;
// readers refuse any other.
inline constexpr int recordVersion = 1;

// The keys of the record's lines.
namespace recordKey {
// The header, the first line.
inline constexpr std::string_view format = "Format";
inline constexpr std::string_view version = "Version";
inline constexpr std::string_view seed = "Seed";
inline constexpr std::string_view tickRate = "TickRate";
inline constexpr std::string_view rules = "Rules";
inline constexpr std::string_view players = "Players";
// Each tick's line.
inline constexpr std::string_view tick = "Tick";
inline constexpr std::string_view input = "Input";
inline constexpr std::string_view ships = "Ships";
inline constexpr std::string_view missiles = "Missiles";
inline constexpr std::string_view events = "Events";
inline constexpr std::string_view totals = "Totals";
inline constexpr std::string_view nextMissileId = "NextMissileId";
inline constexpr std::string_view random = "Random";
// The last line, when the game ended with a result.
inline constexpr std::string_view result = "Result";
// No record line: the live web view's message of the players' figures so
// far, {"Figures":[...]}, each player as the result has it (with its Id).
inline constexpr std::string_view figures = "Figures";
}  // namespace recordKey

// The keys of a tick's line that show the tick: the page needs these to
// draw it; the rest (the input, the generator) serve a replay's checks.
inline constexpr std::array<std::string_view, 5> recordShownTickKeys = {
    recordKey::tick, recordKey::ships, recordKey::missiles, recordKey::events, recordKey::totals};

}  // namespace flywild::arena
