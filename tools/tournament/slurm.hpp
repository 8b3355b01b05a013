// The Slurm backend: a job-array script with one array task per game not
// yet finished, each playing its game as the local runner does (`tournament
// play-game`); and its submission.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/tournament/folder.hpp"

namespace flywild::tournament {

// The games of the plan with no finished result in folder.
std::vector<int> unfinishedGames(const TournamentPlan& plan, const std::filesystem::path& folder);

// "0-3,7,9-10" for the indexes, ascending.
std::string arrayRanges(const std::vector<int>& indexes);

// word in single quotes, as a shell takes it literally.
std::string shellWord(std::string_view word);

// The job script for the given games: each array task runs `tournament
// play-game FOLDER N` (tournament being the program given) into the game's
// folder, as the local runner does. folder must be absolute, and the
// tournament, the arena and the players' programs reachable under the
// same paths on every node; each sbatchOption becomes an "#SBATCH" line
// ("--partition=short").
std::string jobScript(const std::filesystem::path& tournament, const std::filesystem::path& folder,
                      const std::vector<int>& games, const std::vector<std::string>& sbatchOptions);

// Writes slurm/job.sh and slurm/commands.txt (each game's arena command
// line, shell-quoted, to play a game by hand) into folder; returns the
// script's path, or an empty path with error set (with its cause).
std::filesystem::path writeJob(const std::filesystem::path& tournament, const TournamentPlan& plan,
                               const std::filesystem::path& folder, const std::vector<int>& games,
                               const std::vector<std::string>& sbatchOptions, std::string& error);

// How long sbatch may take to answer.
inline constexpr std::chrono::seconds sbatchTimeout{60};

// Submits the script with the program sbatch; the job's id, or empty with
// error set. An sbatch that has not ended after timeout is stopped.
std::string submit(const std::filesystem::path& script, std::chrono::milliseconds timeout,
                   std::string& error, const std::string& sbatch = "sbatch");

}  // namespace flywild::tournament
