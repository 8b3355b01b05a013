// A tournament's folder: the plan, each game's folder with the arena's
// output and result, and the merged results. The local runner, the Slurm
// tasks and `collect` all go through these functions, so that a game runs
// with the same arena command line wherever it runs.
//
//   plan.json              the settings, the entrants and every game
//   games/0007/            one folder per game: arena.log (the arena's own
//                          output), logs/ (the players'), result.json and,
//                          with records, record.jsonl; failure.txt when it
//                          failed for good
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
#include "tools/tournament/sprt.hpp"
#include "tools/tournament/tune.hpp"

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
  // The arena's sandbox options for every game ("--no-sandbox", or
  // "--sandbox" and its limits); empty in plans from before the sandbox,
  // whose games ran unconfined.
  std::vector<std::string> sandbox;
  // A sequential test between entrant 0 (the base) and 1 (the test), the
  // others a fixed field, played in pairs of games (see paired.hpp); absent
  // for a tournament.
  std::optional<SprtSettings> sprt;
  // Tuning: entrant 0 plays each pair's point minus, entrant 1 its point
  // plus (see tune.hpp), their commands made from tune->command by the
  // points in the folder's tune/pairs.jsonl; the others a fixed field.
  // Played in pairs as the sequential test is.
  std::optional<TuneSettings> tune;
  std::vector<PlannedGame> games;

  friend bool operator==(const TournamentPlan&, const TournamentPlan&) = default;
};

// What differs between two plans, one line per setting ("--ticks 500, not
// 3000"), the wanted one's first; empty when they are the same.
std::vector<std::string> planDifferences(const TournamentPlan& folders,
                                         const TournamentPlan& wanted);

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

// A game's result if its folder holds a whole one of its seed and the
// planned number of ticks; absent with the reason otherwise.
std::optional<arena::GameResult> readResult(const TournamentPlan& plan, const PlannedGame& game,
                                            const std::filesystem::path& folder,
                                            std::string& reason);

// An entrant of a game whose program never registered, so that it did not
// play: how its program ended ("never registered (exited 2)").
struct AbsentEntrant {
  int entrant = 0;
  std::string how;

  friend bool operator==(const AbsentEntrant&, const AbsentEntrant&) = default;
};

// The entrants of game that did not play in result, in seat order.
std::vector<AbsentEntrant> absentEntrants(const TournamentPlan& plan, const PlannedGame& game,
                                          const arena::GameResult& result);

// A game's result if it is finished: a whole result (readResult) in which
// every entrant played. Absent with the reason otherwise ("mine never
// registered (exited 2)", or what the game's failure.txt says when there
// is no result).
std::optional<arena::GameResult> finishedResult(const TournamentPlan& plan, const PlannedGame& game,
                                                const std::filesystem::path& folder,
                                                std::string& reason);

using arena::lastLine;

// The file in which `tournament play-game` leaves why a game failed for
// good.
std::filesystem::path failureFile(const std::filesystem::path& folder, int index);

struct FinishedGame {
  int index = 0;
  arena::GameResult result;
};

struct MissingGame {
  int index = 0;
  std::string reason;
  std::filesystem::path log;          // what to read about it
  std::vector<AbsentEntrant> absent;  // when its result shows entrants that did not play
};

struct Collected {
  std::vector<FinishedGame> finished;
  std::vector<MissingGame> missing;
};

// A game that is not finished, for the reason given: its log (the arena's,
// or its Slurm task's) and the entrants its result shows did not play.
MissingGame missingGame(const TournamentPlan& plan, const PlannedGame& game,
                        const std::filesystem::path& folder, std::string reason);

// Every game of the plan, finished or missing; reads only, so it is safe
// while games still run.
Collected collect(const TournamentPlan& plan, const std::filesystem::path& folder);

// The finished games as the ratings take them: each player matched to its
// entrant by name.
std::vector<Outcome> outcomes(const TournamentPlan& plan, const Collected& collected);

// An entrant with no finished game: it is not rated. how says why, from
// the games in which it did not play (or that none of its games finished),
// log is where to read more (its own log of the first such game).
struct UnplayedEntrant {
  int entrant = 0;
  std::string how;
  std::vector<int> games;  // the games in which it did not play
  std::filesystem::path log;
};
std::vector<UnplayedEntrant> unplayedEntrants(const TournamentPlan& plan,
                                              const std::filesystem::path& folder,
                                              const Collected& collected);

// The ratings of the entrants that played a finished game, rated among
// themselves (so the scale's mean 0 is theirs); an entrant that never
// played has 0 games and NaN for every estimate and share.
Ratings ratePlayed(const TournamentPlan& plan, const Collected& collected, int rounds);

// Writes results.jsonl and games.csv from the finished games; false with
// error set.
bool writeResults(const std::filesystem::path& folder, const Collected& collected,
                  std::string& error);

}  // namespace flywild::tournament
