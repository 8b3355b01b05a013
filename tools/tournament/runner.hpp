// Runs a tournament's games here: one `tournament play-game FOLDER N`
// process per game (see play.hpp), a number at a time, with a progress
// line; stops cleanly when asked, or when an entrant (or the arena) fails
// its first games alike, and a later run resumes with the games not yet
// done.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/tournament/folder.hpp"

namespace flywild::tournament {

struct RunOptions {
  // The command that plays one game, to which the folder and the game's
  // number are added: {tournament program, "play-game"}.
  std::vector<std::string> playGame;
  int jobs = 1;  // games at once
  // Asked between steps; true stops the run: running games are stopped and
  // dropped (their results removed), to be played by the next run.
  std::function<bool()> stopRequested;
  // Told each time a game ends, finished or failed for good.
  std::function<void(const std::string& line)> progress;
  // Asked before each game is started, in the plan's order; false leaves it
  // and those after it unplayed for now, and the run ends once the games
  // already running have ended (unless a later answer is true again).
  // Absent: every game is played.
  std::function<bool(const PlannedGame& game)> mayStart;
  // Told of each game that finished in this run, after its result is whole.
  std::function<void(const PlannedGame& game)> finished;
};

// Failed games alike, before the first game that an entrant (or, for the
// arena, any entrant) finished, that stop the run: whatever fails them
// will fail the rest.
inline constexpr int failuresThatStop = 2;

struct RunSummary {
  int alreadyDone = 0;              // finished before this run
  int finished = 0;                 // finished in this run
  std::vector<MissingGame> failed;  // failed for good
  bool stopped = false;             // asked to stop, or broken (below)
  // When the run stopped because its first games failed alike: what
  // failed them ("mine: never registered (exited 2) in games 0 and 1; see
  // ..."); empty otherwise.
  std::string broken;
};

// Plays every game of the plan that has no finished result in folder
// (absolute), in the plan's order, as far as mayStart lets it.
RunSummary runLocal(const TournamentPlan& plan, const std::filesystem::path& folder,
                    const RunOptions& options);

// Draws the report's plots with gnuplot; false with error set when gnuplot
// cannot be run or fails (its output is in plots/gnuplot.log).
bool drawPlots(const std::filesystem::path& folder, std::string& error);

// The progress line: a bar, games done of all, games per minute and the
// time left at that pace.
std::string progressLine(int done, int total, double minutes, int failed);

}  // namespace flywild::tournament
