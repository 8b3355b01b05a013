/*
 * Turns the unplayed games of a plan into a Slurm job array and talks to Slurm through its
 * command-line programs. The game numbers serve directly as array task ids, so a task finds its
 * game without a lookup table. writeJob makes the folder's slurm directory and puts the script
 * there; submit and jobQueued have their program's answer written to a file and read it from
 * there, both through ask. writeBatch and readBatch keep a submitted batch between runs of the
 * program. Failures come back as an empty or absent value with the cause in error.
 */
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

// Keeps the plan's order, which arrayRanges relies on to find runs of neighbours. Why a game is
// unfinished is not passed on.
std::vector<int> unfinishedGames(const TournamentPlan& plan, const fs::path& folder) {
  std::vector<int> games;
  for (const PlannedGame& game : plan.games) {
    std::string reason;
    if (!finishedResult(plan, game, folder, reason)) games.push_back(game.index);
  }
  return games;
}

// Takes one run of consecutive indexes per round: for 0,1,2,3,7 the first round stretches last
// from 0 to 3 and adds "0-3", the next starts at 7 and adds ",7". No indexes give an empty text.
std::string arrayRanges(const std::vector<int>& indexes) {
  std::string text;
  for (std::size_t i = 0; i < indexes.size();) {
    std::size_t last = i;
    while (last + 1 < indexes.size() && indexes[last + 1] == indexes[last] + 1) ++last;
    if (!text.empty()) text += ',';
    text +=
        last == i ? fmt::format("{}", indexes[i]) : fmt::format("{}-{}", indexes[i], indexes[last]);
    // last is never below i, so each round moves on by at least one index.
    i = last + 1;
  }
  return text;
}

// Nothing can be escaped inside single quotes, so a quote in the word closes the quoting, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. An empty word becomes '', which the
// shell still counts as a word.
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
  // The array's ids are the games' own numbers, which is why the script can use
  // SLURM_ARRAY_TASK_ID as the game.
  script += fmt::format("#SBATCH --array={}\n", arrayRanges(games));
  script += fmt::format("#SBATCH --output={}/slurm/task-%a.out\n", folder.string());
  script += "#SBATCH --ntasks=1\n#SBATCH --cpus-per-task=1\n";
  // sbatch reads #SBATCH lines only up to the first command, so the caller's options have to go in
  // before the script's body.
  for (const std::string& option : sbatchOptions) script += fmt::format("#SBATCH {}\n", option);
  // Braces are fmt's placeholders here, so the shell variables are written without them. Game 7
  // gets games/0007. The log is emptied first and then appended to, so it holds this task's output
  // alone. With exec, play-game takes the shell's place, and its exit status becomes the task's.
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
  // A directory that is already there is no error, so a job can be written again into the same
  // folder.
  fs::create_directories(slurm, code);
  if (code) {
    error = fmt::format("cannot make {}: {}", slurm.string(), code.message());
    return {};
  }
  std::string commands;
  // Lists every game of the plan, not just those in games, one line each in the plan's order.
  for (const PlannedGame& game : plan.games) {
    std::string line;
    for (const std::string& word : arenaCommand(plan, game, folder)) {
      line += (line.empty() ? "" : " ") + shellWord(word);
    }
    commands += line + '\n';
  }
  fs::path script = slurm / "job.sh";
  // The script comes second, so it is not replaced when the commands could not be written.
  if (!replaceFile(slurm / "commands.txt", commands, error) ||
      !replaceFile(script, jobScript(tournament, folder, games, sbatchOptions), error)) {
    return {};
  }
  return script;
}

namespace {

// What a Slurm command said, and how it ended.
struct Answer {
  ChildEnd end;
  std::string text;  // its output and errors, without trailing blanks
};

// Runs argv with its output and errors into the file answer, read once it
// has ended: a hung command is stopped at the time-out instead of being
// read from for ever. Absent, with error set, when it cannot start or does
// not end in time.
std::optional<Answer> ask(const std::vector<std::string>& argv, const fs::path& answer,
                          std::chrono::milliseconds timeout, std::string& error) {
  ChildStreams streams;
  streams.output = ChildStream::file(answer.string());
  streams.error = ChildStream::sameAsOutput();
  std::optional<Process> asked = Process::start(argv, streams, error);
  if (!asked) return std::nullopt;
  std::optional<ChildEnd> end = asked->waitFor(timeout);
  const bool answered = end.has_value();
  // The program is stopped before its file is read, so the text holds whatever it wrote up to
  // then.
  if (!answered) end = asked->stop(std::chrono::seconds(5));
  std::string readError;  // no answer file: it said nothing
  std::string text = readFile(answer, readError).value_or("");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // What a hung program had said goes into the error, as it often tells why it hangs. The time-out
  // is cut to whole seconds, so one below a second reads as 0.
  if (!answered) {
    error = fmt::format("{} did not answer within {} s and was stopped; its output: {}",
                        fs::path(argv.front()).filename().string(),
                        std::chrono::duration_cast<std::chrono::seconds>(timeout).count(),
                        text.empty() ? "none" : text);
    return std::nullopt;
  }
  return Answer{*end, std::move(text)};
}

}  // namespace

// The answer is kept as sbatch.out beside the script. A text of "123;west" gives "123"; without a
// semicolon find returns npos and substr keeps the whole text.
std::string submit(const fs::path& script, std::chrono::milliseconds timeout, std::string& error,
                   const std::string& sbatch) {
  const std::optional<Answer> answer = ask({sbatch, "--parsable", script.string()},
                                           script.parent_path() / "sbatch.out", timeout, error);
  if (!answer) return {};
  // A success that printed nothing counts as a failure too, since there is no id by which to ask
  // for the job later.
  if (!answer->end.success() || answer->text.empty()) {
    error = fmt::format("sbatch {}: {}", describe(answer->end), answer->text);
    return {};
  }
  // --parsable prints "JOBID" or "JOBID;CLUSTER".
  return answer->text.substr(0, answer->text.find(';'));
}

std::optional<bool> jobQueued(const std::string& job, const fs::path& slurmFolder,
                              std::chrono::milliseconds timeout, std::string& error,
                              const std::string& squeue) {
  // Without the header line, an empty answer means that no such job is listed, which the test on
  // the text below depends on.
  const std::optional<Answer> answer = ask({squeue, "--noheader", "--jobs", job, "--format", "%i"},
                                           slurmFolder / "squeue.out", timeout, error);
  if (!answer) return std::nullopt;
  // A job that has ended is listed no more; once Slurm has forgotten it,
  // squeue calls its id invalid.
  if (answer->end.success()) return !answer->text.empty();
  if (answer->text.find("Invalid job id") != std::string::npos) return false;
  error = fmt::format("squeue {}: {}", describe(answer->end), answer->text);
  return std::nullopt;
}

bool writeBatch(const fs::path& folder, const SlurmBatch& batch, std::string& error) {
  namespace json = boost::json;
  // The keys must stay the same as those readBatch looks up, or it will refuse the file as bad.
  const json::object object{
      {"Job", batch.job},
      {"Games", json::array(batch.games.begin(), batch.games.end())},
      {"Pairs", batch.pairs},
      {"SbatchOptions", json::array(batch.sbatchOptions.begin(), batch.sbatchOptions.end())}};
  return replaceFile(folder / "slurm" / "batch.json", json::serialize(object) + '\n', error);
}

// A caller tells "no batch" from "bad batch" by error alone. It is left untouched when there is no
// file, so it should be empty before the call.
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
    // Text that is not JSON is reported through code, not thrown; throwing it here sends it
    // through the same handler as a missing key, so both name the file in the error.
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
