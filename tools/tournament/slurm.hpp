// The Slurm backend: a job-array script with one array task per game not
// yet finished, each running the game's arena command line (the local
// runner's) into the game's folder, retrying it once; and its submission.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/tournament/folder.hpp"

namespace flywild::tournament {

// The games of the plan with no finished result in folder.
std::vector<int> unfinishedGames(const TournamentPlan& plan, const std::filesystem::path& folder);

// "0-3,7,9-10" for the indexes, ascending.
std::string arrayRanges(const std::vector<int>& indexes);

// The job script for the given games. folder must be absolute, and the
// arena and the players' programs reachable under the same paths on every
// node; each sbatchOption becomes an "#SBATCH" line ("--partition=short").
std::string jobScript(const std::filesystem::path& folder, const std::vector<int>& games,
                      const std::vector<std::string>& sbatchOptions);

// Writes slurm/commands.txt (one arena command line per game, shell-quoted)
// and slurm/job.sh into folder; returns the script's path, or an empty
// path with error set.
std::filesystem::path writeJob(const TournamentPlan& plan, const std::filesystem::path& folder,
                               const std::vector<int>& games,
                               const std::vector<std::string>& sbatchOptions, std::string& error);

// Submits the script with sbatch; the job's id, or empty with error set.
std::string submit(const std::filesystem::path& script, std::string& error);

}  // namespace flywild::tournament
