// The ranking of the players, for the live view and the final table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arena/game/game.hpp"

namespace flywild::arena {

struct ScoreRow {
  int rank = 0;  // equal kills and deaths share a rank
  std::int64_t id = 0;
  std::string name;
  std::int64_t kills = 0;
  std::int64_t deaths = 0;
  double energy = 0;  // 0 unless alive
  ShipState state = ShipState::alive;
  std::int64_t respawnInTicks = 0;  // while respawning
  std::string command;              // the player's program, when the arena started it
};

// Every player that has been in the game, ranked by kills (more first),
// then deaths (fewer first), then name.
std::vector<ScoreRow> scoreboard(const World& world);

// The state column: "alive", "respawn in 1.2s", "left".
std::string stateText(const ScoreRow& row, int tickRate);

// The energy column: the whole units of a living ship's energy, else "-".
std::string energyText(const ScoreRow& row);

// The scoreboard as a plain text table with a heading line, one line per
// player, each ended by a line feed; with a command column when a row has
// a command.
std::string scoreTable(const std::vector<ScoreRow>& rows, int tickRate);

// The line under the final table, ended by a line feed: "shots S  hits H
// swallowed by the well W  out of energy E".
std::string totalsLine(const Totals& totals);

}  // namespace flywild::arena
