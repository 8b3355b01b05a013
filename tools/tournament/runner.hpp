// Runs a tournament's games here: arena processes, a number at a time,
// each game retried once when its arena fails, with a progress line; stops
// cleanly when asked, and a later run resumes with the games not yet done.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/tournament/folder.hpp"

namespace flywild::tournament {

struct RunOptions {
  int jobs = 1;  // arenas at once
  // How long a game may take beyond its ticks at the tick rate before its
  // arena is stopped and the attempt counts as failed.
  std::chrono::seconds slack{120};
  // Asked between steps; true stops the run: running games are stopped and
  // dropped (their results removed), to be played by the next run.
  std::function<bool()> stopRequested;
  // Told each time a game ends, finished or failed for good.
  std::function<void(const std::string& line)> progress;
};

struct RunSummary {
  int alreadyDone = 0;              // finished before this run
  int finished = 0;                 // finished in this run
  int retried = 0;                  // attempts that failed and were tried again
  std::vector<MissingGame> failed;  // failed twice
  bool stopped = false;
};

// Plays every game of the plan that has no finished result in folder.
RunSummary runLocal(const TournamentPlan& plan, const std::filesystem::path& folder,
                    const RunOptions& options);

// Draws the report's plots with gnuplot; false with error set when gnuplot
// cannot be run or fails (its output is in plots/gnuplot.log).
bool drawPlots(const std::filesystem::path& folder, std::string& error);

// The progress line: a bar, games done of all, games per minute and the
// time left at that pace.
std::string progressLine(int done, int total, double minutes, int failed);

}  // namespace flywild::tournament
