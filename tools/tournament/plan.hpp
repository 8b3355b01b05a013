// A tournament's plan: its entrants, and which of them meet in each game
// with which seed. Pure functions: the same settings give the same plan on
// every machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arena/players/command.hpp"

namespace flywild::tournament {

// A named command line that plays as one player; the command is given as a
// player's command to the arena (see arena/players/players.hpp). written is
// the command as the user wrote it, for the report; command is what runs
// (its program made absolute, "flyWild" replaced by the program's path).
struct Entrant {
  std::string name;
  std::string command;
  std::string written;

  friend bool operator==(const Entrant&, const Entrant&) = default;
};

// One swept option of the flyWild bot: its name (wandl, wandr, thrust, or
// wand for wandl and wandr together) and its values.
struct Sweep {
  std::string option;
  std::vector<int> values;

  friend bool operator==(const Sweep&, const Sweep&) = default;
};

// An entrant of a --entrant "NAME=COMMAND" option (written and command both
// COMMAND); absent, with error set, when the text has no '=' or either side
// is empty.
std::optional<Entrant> parseEntrant(std::string_view text, std::string& error);

// A sweep of a --sweep "OPTION=V1,V2,..." option; absent, with error set,
// for an unknown option, a value that is no integer, or none at all.
std::optional<Sweep> parseSweep(std::string_view text, std::string& error);

// One entrant per point of the grid of the sweeps, named by its values
// ("wandl6-thrust12"), with the command "<flyWild> -wandl 6 -thrust 12",
// written "flyWild -wandl 6 -thrust 12". The first sweep varies slowest.
std::vector<Entrant> sweepEntrants(const std::vector<Sweep>& sweeps, const std::string& flyWild);

// Entrants' programs are found as the arena finds its players'.
using arena::resolveProgram;

enum class Format {
  freeForAll,  // games of `players` entrants drawn from all
  duels,       // round-robin: every pair in turn
};

struct PlannedGame {
  int index = 0;              // 0-based; the game's folder and array task
  std::uint64_t seed = 0;     // the arena's --seed
  std::vector<int> entrants;  // indexes into the entrants, each at most once

  friend bool operator==(const PlannedGame&, const PlannedGame&) = default;
};

// The seed of game `index` of a tournament with this seed: fixed by the two
// alone, so any game can be run again by itself.
std::uint64_t gameSeed(std::uint64_t tournamentSeed, int index);

// `games` games among `entrants` entrants. Free-for-all: `players` per game
// (at most entrants), drawn so that every entrant plays about as often as
// every other and every pair meets about as often as every other pair.
// Duels: the pairs of a round-robin in turn, round after round.
std::vector<PlannedGame> planGames(int entrants, Format format, int players, int games,
                                   std::uint64_t seed);

}  // namespace flywild::tournament
