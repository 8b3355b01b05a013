// The command words of the game: what a player sends to the server, one per
// line, and what the server accepts.
#pragma once

#include <string_view>

namespace flywild::commands {

inline constexpr std::string_view accelerate = "ACCELERATE";
inline constexpr std::string_view left = "LEFT";
inline constexpr std::string_view right = "RIGHT";
inline constexpr std::string_view missile = "MISSILE";

}  // namespace flywild::commands
