// A tournament's folder: the plan, each game's folder with the arena's
// output and result, and the merged results. The local runner, the Slurm
// tasks and `collect` all go through these functions, so that a game runs
// with the same arena command line wherever it runs.
//
//   plan.json              the settings, the entrants and every game
//   games/0007/            one folder per game: arena.log (the arena's own
//                          output), logs/ (the players'), result.json and,
//                          with records, record.jsonl
//   results.jsonl          one line per finished game, in game order
//   games.csv              one row per player per finished game
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arena/record/result.hpp"
#include "tools/tournament/plan.hpp"
#include "tools/tournament/ratings.hpp"

namespace flywild::tournament {

struct TournamentPlan {
  std::filesystem::path arena;  // the arena program
  std::vector<Entrant> entrants;
  std::vector<Sweep> sweeps;  // when the entrants are a sweep's grid, in its order
  Format format = Format::freeForAll;
  int players = 4;  // per free-for-all game
  std::int64_t ticks = 3000;
  int tickRate = 300;
  std::uint64_t seed = 1;
  bool records = false;
  std::vector<PlannedGame> games;

  friend bool operator==(const TournamentPlan&, const TournamentPlan&) = default;
};

// The plan as JSON text, and back; absent with error set for text that is
// no plan.
std::string planText(const TournamentPlan& plan);
std::optional<TournamentPlan> parsePlan(std::string_view text, std::string& error);

// Writes plan.json into folder (made when missing); false with error set.
bool writePlan(const std::filesystem::path& folder, const TournamentPlan& plan, std::string& error);

// Reads folder/plan.json; absent with error set when it is missing or bad.
std::optional<TournamentPlan> readPlan(const std::filesystem::path& folder, std::string& error);

// folder/games/NNNN (four digits at least).
std::filesystem::path gameFolder(const std::filesystem::path& folder, int index);

// The arena's command line for one game: headless, any free port, the
// plan's ticks, tick rate and the game's seed, its entrants as players, its
// logs, result (and record) in the game's folder.
std::vector<std::string> arenaCommand(const TournamentPlan& plan, const PlannedGame& game,
                                      const std::filesystem::path& folder);

// A game's result if its folder holds a whole one that belongs to it (its
// seed and the planned number of ticks); absent with the reason otherwise.
std::optional<arena::GameResult> finishedResult(const TournamentPlan& plan, const PlannedGame& game,
                                                const std::filesystem::path& folder,
                                                std::string& reason);

struct FinishedGame {
  int index = 0;
  arena::GameResult result;
};

struct MissingGame {
  int index = 0;
  std::string reason;
  std::filesystem::path log;  // what to read about it
};

struct Collected {
  std::vector<FinishedGame> finished;
  std::vector<MissingGame> missing;
};

// Every game of the plan, finished or missing; reads only, so it is safe
// while games still run.
Collected collect(const TournamentPlan& plan, const std::filesystem::path& folder);

// The finished games as the ratings take them: each player matched to its
// entrant by name; a player that never registered ranks last, tied.
std::vector<Outcome> outcomes(const TournamentPlan& plan, const Collected& collected);

// Writes results.jsonl and games.csv from the finished games; false with
// error set.
bool writeResults(const std::filesystem::path& folder, const Collected& collected,
                  std::string& error);

}  // namespace flywild::tournament
