// A tuning run's folder: the points of each pair (tune/pairs.jsonl), the
// pairs' scores from their finished games, and what the run found
// (tune.json, tune.csv and the plots' data). The local runner and the
// Slurm batches go through these functions alike.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/tournament/folder.hpp"
#include "tools/tournament/tune.hpp"

namespace flywild::tournament {

// plus's mean score of each pair whose two games finished.
std::map<int, double> tuneScores(const TournamentPlan& plan, const Collected& collected);

// Whether a pair's games have both ended, finished or failed for good.
bool pairEnded(const TournamentPlan& plan, const std::filesystem::path& folder, int pair);

// Gives each of `wanted` (pair numbers) that has no points yet its points
// around θ of the pairs scored so far, and writes the folder's pairs file
// when any was added. false with error set when it cannot be read or
// written.
bool proposePairs(const TournamentPlan& plan, const std::filesystem::path& folder,
                  const Collected& collected, const std::vector<int>& wanted, std::string& error);

// The run's state by the folder's finished games.
struct TuneState {
  TuneProgress progress;
  int finishedGames = 0;
  bool done = false;  // every planned pair ended
};
TuneState tuneState(const TournamentPlan& plan, const std::filesystem::path& folder,
                    const Collected& collected, std::string& error);

// Writes tune.json, tune.csv and plots/tune.dat; false with error set.
bool writeTune(const std::filesystem::path& folder, const TournamentPlan& plan,
               const TuneState& state, std::string& error);

// The gnuplot lines that draw tune.png (every parameter's θ as a share of
// its range, against games) and tune-elo.png (the estimated strength).
std::string tunePlots(const std::filesystem::path& folder, const TournamentPlan& plan);

// A sentence for people: "Tuned 3 parameters in 100 pairs (200 games):
// wandl 6, wandr 9, thrust 14; about +120 Elo over the start." or that the
// run goes on.
std::string tuneSentence(const TournamentPlan& plan, const TuneState& state);

}  // namespace flywild::tournament
