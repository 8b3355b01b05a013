// The result of a game: one JSON object with the seed, the tick rate, the
// ticks played and, per player, its score, how its program ended and what
// it cost, and how it kept up with the server. The arena writes it to its
// --result file and as the record's last line; the tournament reads it back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arena/game/game.hpp"
#include "arena/players/players.hpp"
#include "arena/server/server.hpp"

namespace flywild::arena {

// How a player's program ended, or for a player the arena did not start,
// how it stood at the end. As text in the result:
inline constexpr std::string_view endClean = "clean";      // exited 0 after the game
inline constexpr std::string_view endExited = "exited";    // exited with another status
inline constexpr std::string_view endCrashed = "crashed";  // a signal ended it
inline constexpr std::string_view endNeverRegistered = "never registered";
inline constexpr std::string_view endKilled = "killed at the end";  // ended by the arena
inline constexpr std::string_view endLimit =
    "stopped by a limit";                                      // by the sandbox; EndText says which
inline constexpr std::string_view endConnected = "connected";  // not started here; still there
inline constexpr std::string_view endLeft = "left";            // not started here; gone before
// and for a program the sandbox stopped, describeEnd's text: "stopped by
// the memory limit", "stopped by the CPU limit (SIGXCPU)".

// The version of the result written by resultLine. Version 1 (no
// "Version" key) had no reaction times, states sent, end text or usage;
// parseResult reads both and refuses newer ones.
inline constexpr int resultVersion = 2;

struct PlayerResult {
  std::string name;
  std::optional<std::string> command;  // absent for a player the arena did not start
  std::optional<int> rank;             // absent for one that never registered
  std::int64_t kills = 0;
  std::int64_t deaths = 0;
  double energy = 0;  // at the end; 0 unless alive
  std::string end;    // one of the end* texts above
  std::optional<int> exitStatus;
  std::optional<int> signal;
  std::optional<std::string> endText;  // describeEnd's words; absent for a program not started here
  std::optional<ChildUsage> usage;     // absent when not started here, or not known
  PlayerTraffic traffic;               // reaction count 0: none measured

  friend bool operator==(const PlayerResult&, const PlayerResult&) = default;
};

struct GameResult {
  std::uint64_t seed = 0;
  int tickRate = 0;
  std::int64_t ticks = 0;             // ticks played
  std::vector<PlayerResult> players;  // in rank order; those that never registered last

  friend bool operator==(const GameResult&, const GameResult&) = default;
};

// The result of the game that ended in world: every player of the
// scoreboard, matched by name to the programs the arena started (started
// and ends in the same order), and every started program that never
// registered under its name.
GameResult gameResult(const World& world, std::uint64_t seed, int tickRate,
                      const std::vector<StartedPlayer>& started,
                      const std::vector<ProgramEnd>& ends,
                      const std::map<std::int64_t, PlayerTraffic>& traffic);

// The result as one JSON line, ended by a line feed.
std::string resultLine(const GameResult& result);

// The players' figures so far as one line for the live web view, ended by
// a line feed: {"Figures":[...]}, per player its "Id", "Name" and the
// figure keys of the result (states, lines, drops, reaction).
std::string liveFiguresLine(const std::map<std::int64_t, PlayerTraffic>& traffic);

// A result read back from its JSON text (surrounding blanks allowed);
// absent, with error set, when the text is no complete result.
std::optional<GameResult> parseResult(std::string_view text, std::string& error);

// Writes the result line to path through a temporary file beside it and a
// rename, so that path holds either nothing or the whole result. False,
// with error set, when it cannot be written.
bool writeResultFile(const std::filesystem::path& path, const GameResult& result,
                     std::string& error);

}  // namespace flywild::arena
