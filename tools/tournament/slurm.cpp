#include "tools/tournament/slurm.hpp"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <fstream>
#include <iterator>

#include "support/io/read_file.hpp"
#include "support/io/replace_file.hpp"
#include "support/process/process.hpp"

namespace flywild::tournament {

namespace fs = std::filesystem;

std::vector<int> unfinishedGames(const TournamentPlan& plan, const fs::path& folder) {
  std::vector<int> games;
  for (const PlannedGame& game : plan.games) {
    std::string reason;
    if (!finishedResult(plan, game, folder, reason)) games.push_back(game.index);
  }
  return games;
}

std::string arrayRanges(const std::vector<int>& indexes) {
  std::string text;
  for (std::size_t i = 0; i < indexes.size();) {
    std::size_t last = i;
    while (last + 1 < indexes.size() && indexes[last + 1] == indexes[last] + 1) ++last;
    if (!text.empty()) text += ',';
    text +=
        last == i ? fmt::format("{}", indexes[i]) : fmt::format("{}-{}", indexes[i], indexes[last]);
    i = last + 1;
  }
  return text;
}

std::string shellWord(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string jobScript(const fs::path& tournament, const fs::path& folder,
                      const std::vector<int>& games,
                      const std::vector<std::string>& sbatchOptions) {
  std::string script = "#!/bin/bash\n";
  script += "#SBATCH --job-name=tournament\n";
  script += fmt::format("#SBATCH --array={}\n", arrayRanges(games));
  script += fmt::format("#SBATCH --output={}/slurm/task-%a.out\n", folder.string());
  script += "#SBATCH --ntasks=1\n#SBATCH --cpus-per-task=1\n";
  for (const std::string& option : sbatchOptions) script += fmt::format("#SBATCH {}\n", option);
  script += fmt::format(
      "# One array task per game, played as a local run plays it: tournament\n"
      "# play-game runs the game's arena (no shell in between) into the game's\n"
      "# folder and tries a failed attempt once more.\n"
      "set -u\n"
      "folder={}\n"
      "game=$SLURM_ARRAY_TASK_ID\n"
      "here=$folder/games/$(printf %04d \"$game\")\n"
      "mkdir -p \"$here\" || exit 1\n"
      ": > \"$here/arena.log\" || exit 1\n"
      "exec {} play-game \"$folder\" \"$game\" >> \"$here/arena.log\" 2>&1\n",
      shellWord(folder.string()), shellWord(tournament.string()));
  return script;
}

fs::path writeJob(const fs::path& tournament, const TournamentPlan& plan, const fs::path& folder,
                  const std::vector<int>& games, const std::vector<std::string>& sbatchOptions,
                  std::string& error) {
  const fs::path slurm = folder / "slurm";
  std::error_code code;
  fs::create_directories(slurm, code);
  if (code) {
    error = fmt::format("cannot make {}: {}", slurm.string(), code.message());
    return {};
  }
  std::string commands;
  for (const PlannedGame& game : plan.games) {
    std::string line;
    for (const std::string& word : arenaCommand(plan, game, folder)) {
      line += (line.empty() ? "" : " ") + shellWord(word);
    }
    commands += line + '\n';
  }
  fs::path script = slurm / "job.sh";
  if (!replaceFile(slurm / "commands.txt", commands, error) ||
      !replaceFile(script, jobScript(tournament, folder, games, sbatchOptions), error)) {
    return {};
  }
  return script;
}

std::string submit(const fs::path& script, std::chrono::milliseconds timeout, std::string& error,
                   const std::string& sbatch) {
  // The answer goes to a file, read once sbatch has ended: a hung sbatch is
  // stopped at the time-out instead of being read from for ever.
  const fs::path answer = script.parent_path() / "sbatch.out";
  ChildStreams streams;
  streams.output = ChildStream::file(answer.string());
  streams.error = ChildStream::sameAsOutput();
  std::optional<Process> submitting =
      Process::start({sbatch, "--parsable", script.string()}, streams, error);
  if (!submitting) return {};
  std::optional<ChildEnd> end = submitting->waitFor(timeout);
  const bool answered = end.has_value();
  if (!answered) end = submitting->stop(std::chrono::seconds(5));
  std::string readError;  // no answer file: sbatch said nothing
  std::string text = readFile(answer, readError).value_or("");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!answered) {
    error = fmt::format("sbatch did not answer within {} s and was stopped; its output: {}",
                        std::chrono::duration_cast<std::chrono::seconds>(timeout).count(),
                        text.empty() ? "none" : text);
    return {};
  }
  if (!end->success() || text.empty()) {
    error = fmt::format("sbatch {}: {}", describe(*end), text);
    return {};
  }
  // --parsable prints "JOBID" or "JOBID;CLUSTER".
  return text.substr(0, text.find(';'));
}

bool writeBatch(const fs::path& folder, const SlurmBatch& batch, std::string& error) {
  namespace json = boost::json;
  const json::object object{
      {"Job", batch.job},
      {"Games", json::array(batch.games.begin(), batch.games.end())},
      {"Pairs", batch.pairs},
      {"SbatchOptions", json::array(batch.sbatchOptions.begin(), batch.sbatchOptions.end())}};
  return replaceFile(folder / "slurm" / "batch.json", json::serialize(object) + '\n', error);
}

std::optional<SlurmBatch> readBatch(const fs::path& folder, std::string& error) {
  namespace json = boost::json;
  const fs::path path = folder / "slurm" / "batch.json";
  std::string readError;  // no batch file: no batch was submitted
  const std::optional<std::string> read = readFile(path, readError);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  std::error_code code;
  const json::value value = json::parse(text, code);
  try {
    if (code) throw std::invalid_argument(code.message());
    SlurmBatch batch;
    batch.job = std::string(value.at("Job").as_string());
    batch.games = json::value_to<std::vector<int>>(value.at("Games"));
    batch.pairs = json::value_to<int>(value.at("Pairs"));
    batch.sbatchOptions = json::value_to<std::vector<std::string>>(value.at("SbatchOptions"));
    return batch;
  } catch (const std::exception& bad) {
    // Boost.JSON's accessors throw for a missing key or a value of the
    // wrong kind.
    error = fmt::format("{} is bad: {}", path.string(), bad.what());
    return std::nullopt;
  }
}

}  // namespace flywild::tournament
