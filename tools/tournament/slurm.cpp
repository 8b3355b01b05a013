#include "tools/tournament/slurm.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "arena/players/command.hpp"
#include "support/process.hpp"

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

std::string jobScript(const fs::path& folder, const std::vector<int>& games,
                      const std::vector<std::string>& sbatchOptions) {
  const std::string quoted = arena::joinCommand({folder.string()});
  std::string script = "#!/bin/bash\n";
  script += "#SBATCH --job-name=tournament\n";
  script += fmt::format("#SBATCH --array={}\n", arrayRanges(games));
  script += fmt::format("#SBATCH --output={}/slurm/task-%a.out\n", folder.string());
  script += "#SBATCH --ntasks=1\n#SBATCH --cpus-per-task=1\n";
  for (const std::string& option : sbatchOptions) script += fmt::format("#SBATCH {}\n", option);
  script += fmt::format(
      "# One array task per game: the game's arena command line, as a local run\n"
      "# runs it, into the game's folder; a failed attempt is tried once more.\n"
      "set -u\n"
      "folder={}\n"
      "game=$SLURM_ARRAY_TASK_ID\n"
      "here=$folder/games/$(printf %04d \"$game\")\n"
      "command=$(sed -n \"$((game + 1))p\" \"$folder/slurm/commands.txt\")\n"
      "mkdir -p \"$here\"\n"
      ": > \"$here/arena.log\"\n"
      "for attempt in 1 2; do\n"
      "  rm -f \"$here/result.json\"\n"
      "  if eval \"$command\" >> \"$here/arena.log\" 2>&1 && [ -s \"$here/result.json\" ]; then\n"
      "    exit 0\n"
      "  fi\n"
      "  echo \"game $game: attempt $attempt failed, see $here/arena.log\" >&2\n"
      "done\n"
      "exit 1\n",
      quoted);
  return script;
}

fs::path writeJob(const TournamentPlan& plan, const fs::path& folder, const std::vector<int>& games,
                  const std::vector<std::string>& sbatchOptions, std::string& error) {
  const fs::path slurm = folder / "slurm";
  std::error_code code;
  fs::create_directories(slurm, code);
  std::string commands;
  for (const PlannedGame& game : plan.games) {
    commands += arena::joinCommand(arenaCommand(plan, game, folder)) + '\n';
  }
  fs::path script = slurm / "job.sh";
  std::ofstream commandFile(slurm / "commands.txt", std::ios::trunc);
  commandFile << commands;
  std::ofstream scriptFile(script, std::ios::trunc);
  scriptFile << jobScript(folder, games, sbatchOptions);
  commandFile.flush();
  scriptFile.flush();
  if (!commandFile || !scriptFile) {
    error = fmt::format("cannot write the job into {}", slurm.string());
    return {};
  }
  return script;
}

std::string submit(const fs::path& script, std::string& error) {
  ChildStreams streams;
  streams.output = ChildStream::pipe();
  streams.error = ChildStream::sameAsOutput();
  std::optional<Process> sbatch =
      Process::start({"sbatch", "--parsable", script.string()}, streams, error);
  if (!sbatch) return {};
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(sbatch->stream(1), buffer, sizeof buffer)) > 0 ||
         (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  std::optional<ChildEnd> waited = sbatch->waitFor(std::chrono::minutes(1));
  const ChildEnd end = waited ? *waited : sbatch->stop(std::chrono::seconds(5));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!end.success() || text.empty()) {
    error = fmt::format("sbatch {}: {}", describe(end), text);
    return {};
  }
  // --parsable prints "JOBID" or "JOBID;CLUSTER".
  return text.substr(0, text.find(';'));
}

}  // namespace flywild::tournament
