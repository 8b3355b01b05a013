// The Slurm backend: a job-array script with one array task per game not
// yet finished, each playing its game as the local runner does (`tournament
// play-game`); and its submission.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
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

// Whether Slurm still has the job (pending, running or ending), asked with
// the program squeue, which writes its answer into slurmFolder; absent,
// with error set, when squeue cannot tell (it fails, or does not answer
// within timeout).
std::optional<bool> jobQueued(const std::string& job, const std::filesystem::path& slurmFolder,
                              std::chrono::milliseconds timeout, std::string& error,
                              const std::string& squeue = "squeue");

// The last batch of a paired test submitted to Slurm, kept in
// slurm/batch.json so that `tournament collect` submits the next one alike.
struct SlurmBatch {
  std::string job;
  std::vector<int> games;
  int pairs = 1;  // pairs per batch
  std::vector<std::string> sbatchOptions;

  friend bool operator==(const SlurmBatch&, const SlurmBatch&) = default;
};

// Writes folder/slurm/batch.json; false with error set.
bool writeBatch(const std::filesystem::path& folder, const SlurmBatch& batch, std::string& error);

// Reads folder/slurm/batch.json; absent when there is none, or with error
// set when it is bad.
std::optional<SlurmBatch> readBatch(const std::filesystem::path& folder, std::string& error);

}  // namespace flywild::tournament
