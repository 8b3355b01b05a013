// Plays one game of a tournament into its folder: the one way a game is
// played, by the local runner (through `tournament play-game FOLDER N`, one
// process per game) and by a Slurm array task (the same command). The
// arena's command line is run as a word vector, never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tools/tournament/folder.hpp"

namespace flywild::tournament {

// Attempts at a game before it is given up: a failed attempt is tried once
// more.
inline constexpr int attemptsPerGame = 2;

struct PlayOptions {
  // How long a game may take beyond its ticks at the tick rate before its
  // arena is stopped and the attempt counts as failed.
  std::chrono::seconds slack{120};
  // Asked while the arena runs; true stops it and ends the play, its
  // result removed.
  std::function<bool()> stopRequested;
  // Told of each failed attempt.
  std::function<void(const std::string& line)> tell;
};

struct Played {
  bool finished = false;
  bool stopped = false;
  int attempts = 0;
  std::string reason;  // why the last attempt failed
};

// A tuning plan with entrants 0 and 1 given the commands of pair's
// points minus and plus (from the folder's tune/pairs.jsonl); absent with
// error set when the folder holds no points for the pair.
std::optional<TournamentPlan> tunedPlan(const TournamentPlan& plan,
                                        const std::filesystem::path& folder, int pair,
                                        std::string& error);

// Plays game `index` of the plan in folder (an absolute path, which the
// game's files are named by): runs the arena with its output appended to
// the game's arena.log and checks its result (finishedResult), up to
// attemptsPerGame times. A game that fails for good gets its failure.txt
// with the reason; the last attempt's result stays, for what it shows of
// the players.
Played playGame(const TournamentPlan& plan, const std::filesystem::path& folder, int index,
                const PlayOptions& options);

}  // namespace flywild::tournament
