// The sequential test and tuning as a user runs them, with a stand-in
// arena whose games are decided by the players' commands: the stop rule,
// sprt.json, tune.json, resuming after a stop, the plan check and the
// Slurm batches.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/io/read_file.hpp"
#include "support/process/process.hpp"

namespace flywild::tournament {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string readText(const fs::path& path) {
  std::string error;
  return flywild::readFile(path, error).value_or("");
}

std::vector<std::string> readLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void makeScript(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// A stand-in for the arena: each player's strength is the last word of its
// command ("true 2"); the stronger ranks above, equals share a rank. Each
// game adds "SEED NAME NAME..." (its players in seat order) to a journal
// when it ends, after a pause of DELAY seconds (the environment's
// FAKE_ARENA_DELAY, 0 by default).
class PairedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("paired-main-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    arena_ = folder_ / "fake-arena";
    makeScript(arena_,
               "#!/bin/bash\nnames=(); strengths=()\n"
               "while [ $# -gt 0 ]; do\n  case $1 in\n"
               "    --seed) seed=$2; shift;;\n    --ticks) ticks=$2; shift;;\n"
               "    --tick-rate) rate=$2; shift;;\n    --result) result=$2; shift;;\n"
               "    --player) names+=(\"${2%%=*}\"); strengths+=(\"${2##* }\"); shift;;\n"
               "  esac\n  shift\ndone\n"
               "sleep \"${FAKE_ARENA_DELAY:-0}\"\n"
               "list=\n"
               "for i in \"${!names[@]}\"; do\n  rank=1\n"
               "  for j in \"${!names[@]}\"; do\n"
               "    if [ \"${strengths[$j]}\" -gt \"${strengths[$i]}\" ]; then "
               "rank=$((rank + 1)); fi\n  done\n"
               "  list=\"$list${list:+,}{\\\"Name\\\":\\\"${names[$i]}\\\",\\\"Command\\\":"
               "\\\"x\\\",\\\"Rank\\\":$rank,\\\"Kills\\\":0,\\\"Deaths\\\":0,"
               "\\\"Energy\\\":0,\\\"End\\\":\\\"clean\\\",\\\"ExitStatus\\\":0,"
               "\\\"Signal\\\":null,\\\"Lines\\\":0,\\\"Commands\\\":0,"
               "\\\"UnknownLines\\\":0,\\\"DroppedStates\\\":0}\"\ndone\n"
               "echo \"{\\\"Seed\\\":$seed,\\\"TickRate\\\":$rate,\\\"Ticks\\\":$ticks,"
               "\\\"Players\\\":[$list]}\" > \"$result\"\n"
               "echo \"$seed ${names[*]}\" >> " +
                   (folder_ / "journal").string() + "\n");
  }
  void TearDown() override {
    if (path_) ::setenv("PATH", path_->c_str(), 1);
    fs::remove_all(folder_);
  }

  std::vector<std::string> command(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {TOURNAMENT_BINARY, "--arena", arena_.string(), "--ticks", "10"});
    return arguments;
  }

  struct Ended {
    int status = -1;
    std::string output;
    std::string error;
  };

  Ended finish(Process& tournament) {
    const std::optional<ChildEnd> end = tournament.waitFor(std::chrono::minutes(3));
    Ended done;
    done.status = end && end->exited ? end->code : -1;
    done.output = readText(folder_ / "stdout");
    done.error = readText(folder_ / "stderr");
    return done;
  }

  // Puts stand-ins for sbatch and squeue into a folder of their own and
  // that folder first in PATH (TearDown puts PATH back). sbatch numbers the
  // jobs 41, 42, ..., adds each array's ranges to the file "batches" and
  // starts the array's tasks at once, except the first task of job 41 when
  // skipFirstTask is set (as if it was stopped before its game ended);
  // squeue lists a job while a task it started runs.
  void standInSlurm(bool skipFirstTask) {
    const fs::path bin = folder_ / "bin";
    fs::create_directories(bin);
    const std::string batches = (folder_ / "batches").string();
    const std::string tasks = (folder_ / "tasks-").string();
    makeScript(bin / "sbatch",
               "#!/bin/bash\nscript=$2\n"
               "array=$(sed -n 's/^#SBATCH --array=//p' \"$script\")\n"
               "echo \"$array\" >> " +
                   batches + "\njob=4$(wc -l < " + batches + ")\n" +
                   "IFS=, read -ra parts <<< \"$array\"\n"
                   "for part in \"${parts[@]}\"; do\n"
                   "  for ((i = ${part%-*}; i <= ${part#*-}; i++)); do\n" +
                   (skipFirstTask ? "    [[ $job == 41 && $i == 0 ]] && continue\n" : "") +
                   "    SLURM_ARRAY_TASK_ID=$i bash \"$script\" < /dev/null > /dev/null 2>&1 &\n"
                   "    echo $! >> " +
                   tasks +
                   "$job\n"
                   "  done\ndone\necho $job\n");
    makeScript(bin / "squeue",
               "#!/bin/bash\njob=$3\n"
               "while read -r pid; do kill -0 \"$pid\" 2>/dev/null && { echo \"$job\"; exit 0; }\n"
               "done < " +
                   tasks +
                   "$job\n"
                   "echo 'slurm_load_jobs error: Invalid job id specified'; exit 1\n");
    path_ = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + *path_).c_str(), 1);
  }

  std::optional<Process> start(const std::vector<std::string>& arguments) {
    const ChildStreams streams{ChildStream::null(),
                               ChildStream::file((folder_ / "stdout").string()),
                               ChildStream::file((folder_ / "stderr").string())};
    std::string error;
    std::optional<Process> started = Process::start(command(arguments), streams, error);
    EXPECT_TRUE(started) << error;
    return started;
  }

  Ended run(const std::vector<std::string>& arguments) {
    std::optional<Process> tournament = start(arguments);
    if (!tournament) return {};
    return finish(*tournament);
  }

  json::value tuneJson(const std::string& out) {
    std::error_code code;
    json::value value = json::parse(readText(fs::path(out) / "tune.json"), code);
    EXPECT_FALSE(code) << readText(fs::path(out) / "tune.json");
    return code ? json::value(json::object{{"Done", false}}) : value;
  }

  json::value sprtJson(const std::string& out) {
    std::error_code code;
    json::value value = json::parse(readText(fs::path(out) / "sprt.json"), code);
    EXPECT_FALSE(code) << readText(fs::path(out) / "sprt.json");
    return value;
  }

  // Games per seed from the journal: the seat orders they were played in.
  std::map<std::string, std::vector<std::string>> gamesBySeed() {
    std::map<std::string, std::vector<std::string>> games;
    for (const std::string& line : readLines(folder_ / "journal")) {
      const std::size_t space = line.find(' ');
      games[line.substr(0, space)].push_back(line.substr(space + 1));
    }
    return games;
  }

  fs::path folder_;
  std::optional<std::string> path_;  // PATH before standInSlurm
  fs::path arena_;
};

// The test stops at the bound its games point to, having played whole
// pairs only: each pair one seed, base and test swapped, the field in its
// seat; or, where nothing separates them, at the cap without a verdict.
TEST_F(PairedProgram, StopsAtTheBoundOrTheCapInWholePairs) {
  struct Case {
    std::string test;
    std::string sprt;
    std::string verdict;
    std::size_t pentanomial;  // the one score every pair gets
    bool capped;
  };
  const Case cases[] = {
      // Wide bounds, so that three pairs decide.
      {"true 2", "-200,200", "H1", 4, false},   // the test always ranks above
      {"true 0", "-200,200", "H0", 0, false},   // always below
      {"true 1", "-200,200", "none", 2, true},  // always the same rank: the LLR stays 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    fs::remove(folder_ / "journal");
    const std::string out = (folder_ / ("run-" + c.verdict)).string();
    const Ended done = run({"--out", out, "--seed", "3", "--jobs", "2", "--sprt", c.sprt,
                            "--max-games", "10", "--entrant", "test=" + c.test, "--entrant",
                            "base=true 1", "--opponent", "field=true 1"});
    EXPECT_EQ(done.status, 0) << done.error;
    const json::value sprt = sprtJson(out);
    EXPECT_EQ(sprt.at("Verdict"), c.verdict.c_str());
    EXPECT_EQ(sprt.at("Done"), true);
    const std::int64_t pairs = sprt.at("Pairs").as_int64();
    EXPECT_EQ(sprt.at("Pentanomial").as_array()[c.pentanomial], pairs);
    EXPECT_EQ(sprt.at("Games"), 2 * pairs);
    EXPECT_EQ(sprt.at("FinishedGames"), 2 * pairs) << "no game beyond whole pairs";
    if (c.capped) {
      EXPECT_EQ(pairs, 5);
      EXPECT_NE(done.output.find("No verdict: the cap of 10 games was reached"), std::string::npos)
          << done.output;
    } else {
      EXPECT_LT(pairs, 5) << "the bound ends the test before the cap";
      EXPECT_NE(done.output.find(c.verdict + " accepted after"), std::string::npos) << done.output;
    }
    const auto games = gamesBySeed();
    EXPECT_EQ(static_cast<std::int64_t>(games.size()), pairs);
    for (const auto& [seed, orders] : games) {
      EXPECT_EQ(orders.size(), 2u) << seed;
      EXPECT_NE(std::find(orders.begin(), orders.end(), "base test field"), orders.end()) << seed;
      EXPECT_NE(std::find(orders.begin(), orders.end(), "test base field"), orders.end()) << seed;
    }
    EXPECT_TRUE(fs::exists(fs::path(out) / "plots" / "llr.dat"));
    EXPECT_NE(readText(fs::path(out) / "report.md").find("## Sequential test"), std::string::npos);
  }
}

// Ctrl-C stops the test; the same folder goes on from the pairs it
// finished, plays no game twice and refuses other settings.
TEST_F(PairedProgram, ResumesAfterAStopAndChecksThePlan) {
  const std::string out = (folder_ / "run").string();
  const std::vector<std::string> options = {"--out",     out,           "--seed",    "5",
                                            "--jobs",    "2",           "--sprt",    "-200,200",
                                            "--entrant", "base=true 1", "--entrant", "test=true 2"};
  ::setenv("FAKE_ARENA_DELAY", "0.2", 1);
  std::optional<Process> tournament = start(options);
  ASSERT_TRUE(tournament);
  // Stops it once two games have ended.
  for (int i = 0; i < 600 && readLines(folder_ / "journal").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(readLines(folder_ / "journal").size(), 2u);
  ::kill(tournament->pid(), SIGINT);
  const Ended stopped = finish(*tournament);
  ::unsetenv("FAKE_ARENA_DELAY");
  EXPECT_EQ(stopped.status, 1) << stopped.error;
  EXPECT_NE(stopped.error.find("tournament: stopped;"), std::string::npos) << stopped.error;
  EXPECT_EQ(sprtJson(out).at("Done"), false);

  for (const auto& [changed, difference] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--sprt", "0,20"}, "  --sprt 0,20, not -200,200\n"},
           {{"--alpha", "0.1"}, "  --alpha 0.1, not 0.05\n"},
           {{"--max-games", "100"}, "  --max-games 100, not 2000\n"},
           {{"--opponent", "field=true 1"}, "  entrants base=true 1, test=true 2, field=true 1"}}) {
    std::vector<std::string> arguments = {"--out", out};
    arguments.insert(arguments.end(), changed.begin(), changed.end());
    const Ended refused = run(arguments);
    EXPECT_EQ(refused.status, 2) << refused.error;
    EXPECT_NE(refused.error.find(difference), std::string::npos) << refused.error;
  }

  const Ended resumed = run({"--out", out});
  EXPECT_EQ(resumed.status, 0) << resumed.error;
  EXPECT_NE(resumed.output.find("resuming"), std::string::npos);
  const json::value sprt = sprtJson(out);
  EXPECT_EQ(sprt.at("Verdict"), "H1");
  EXPECT_EQ(sprt.at("FinishedGames"), 2 * sprt.at("Pairs").as_int64());
  for (const auto& [seed, orders] : gamesBySeed()) {
    EXPECT_EQ(orders.size(), 2u) << "seed " << seed << " played once per seat";
  }
}

TEST_F(PairedProgram, RefusesOptionsThatDoNotGoWithTheTest) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--opponent", "x=true 1", "--entrant", "a=true 1", "--entrant", "b=true 1"},
       "tournament: --opponent: goes with --sprt ELO0,ELO1 or --tune only"},
      {{"--sprt", "0,50", "--games", "10", "--entrant", "base=true 1", "--entrant", "test=true 1"},
       "tournament: --games: does not go with --sprt"},
      {{"--sprt", "50,0", "--entrant", "base=true 1", "--entrant", "test=true 1"},
       "tournament: --sprt: ELO0 must be below ELO1"},
      {{"--sprt", "0;50", "--entrant", "base=true 1", "--entrant", "test=true 1"},
       "tournament: --sprt: '0;50' is not ELO0,ELO1"},
      {{"--sprt", "0,50", "--entrant", "base=true 1", "--entrant", "new=true 1"},
       "tournament: --entrant: --sprt needs --entrant base=COMMAND and --entrant test=COMMAND; "
       "test is missing"},
  };
  for (const auto& [arguments, message] : cases) {
    std::vector<std::string> all = arguments;
    all.insert(all.begin(), {"--out", (folder_ / "refused").string()});
    const Ended done = run(all);
    EXPECT_EQ(done.status, 2) << done.error;
    EXPECT_EQ(done.error.rfind(message, 0), 0u) << done.error;
    EXPECT_FALSE(fs::exists(folder_ / "refused" / "plan.json"));
  }
}

// On Slurm each step submits a batch of --jobs pairs as one job array once
// the last batch has ended; `collect` takes the next step. The stand-in
// sbatch starts the array's tasks and answers at once.
TEST_F(PairedProgram, PlaysBatchesOfPairsOnSlurm) {
  standInSlurm(false);
  const std::string out = (folder_ / "run").string();
  const Ended first =
      run({"--out", out, "--seed", "7", "--backend", "slurm", "--jobs", "2", "--sprt", "-200,200",
           "--entrant", "base=true 1", "--entrant", "test=true 2"});
  EXPECT_EQ(first.status, 0) << first.error;
  EXPECT_NE(first.output.find("submitted job 41 (pairs 0 to 1)"), std::string::npos)
      << first.output;
  for (int i = 0; i < 300 && !sprtJson(out).at("Done").as_bool(); ++i) {
    const Ended step = run({"collect", out});
    ASSERT_EQ(step.status, 0) << step.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const json::value sprt = sprtJson(out);
  EXPECT_EQ(sprt.at("Verdict"), "H1");
  const std::vector<std::string> batches = readLines(folder_ / "batches");
  ASSERT_GE(batches.size(), 2u);
  EXPECT_EQ(batches[0], "0-3");
  EXPECT_EQ(batches[1], "4-7");
  EXPECT_EQ(sprt.at("Pairs"), 2 * static_cast<std::int64_t>(batches.size()));
  // Once the test is done, collect submits nothing more.
  const Ended after = run({"collect", out});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(readLines(folder_ / "batches").size(), batches.size());
}

// A batch whose job ended while some of its games have no result (a task
// stopped at its time limit, a node lost): the next step plays those games
// again, beside the next pairs, and the test goes on to its verdict. The
// stand-in sbatch never starts the first batch's first task; the stand-in
// squeue lists a job while a task it started runs.
TEST_F(PairedProgram, PlaysAgainTheGamesOfAStoppedTask) {
  standInSlurm(true);
  const std::string out = (folder_ / "run").string();
  const Ended first =
      run({"--out", out, "--seed", "7", "--backend", "slurm", "--jobs", "2", "--sprt", "-200,200",
           "--entrant", "base=true 1", "--entrant", "test=true 2"});
  EXPECT_EQ(first.status, 0) << first.error;
  std::string said;
  for (int i = 0; i < 300 && !sprtJson(out).at("Done").as_bool(); ++i) {
    const Ended step = run({"collect", out});
    ASSERT_EQ(step.status, 0) << step.error;
    said += step.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(sprtJson(out).at("Verdict"), "H1");
  EXPECT_NE(said.find("1 of the last batch's games ended without a result (job 41)"),
            std::string::npos)
      << said;
  const std::vector<std::string> submitted = readLines(folder_ / "batches");
  ASSERT_GE(submitted.size(), 2u);
  EXPECT_EQ(submitted[0], "0-3");
  // Game 0 alone (game 1, its pair's other, has its result) and one pair.
  EXPECT_EQ(submitted[1], "0,4-5");
}

// Tuning an entrant whose strength is its parameter (the stand-in arena
// ranks by the command's last word): the point climbs to the top of the
// range. Ctrl-C stops it; the same folder goes on with the pairs' recorded
// points, plays no game twice and refuses other settings.
TEST_F(PairedProgram, TunesHereAndResumesAfterAStop) {
  const std::string out = (folder_ / "tune").string();
  ::setenv("FAKE_ARENA_DELAY", "0.2", 1);
  std::optional<Process> tournament =
      start({"--out", out, "--seed", "3", "--jobs", "2", "--max-games", "40", "--tune", "x=0..20",
             "--entrant", "bot=true {x}"});
  ASSERT_TRUE(tournament);
  for (int i = 0; i < 600 && readLines(folder_ / "journal").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(readLines(folder_ / "journal").size(), 2u);
  ::kill(tournament->pid(), SIGINT);
  const Ended stopped = finish(*tournament);
  ::unsetenv("FAKE_ARENA_DELAY");
  EXPECT_EQ(stopped.status, 1) << stopped.error;
  EXPECT_NE(stopped.error.find("tournament: stopped;"), std::string::npos) << stopped.error;
  EXPECT_EQ(tuneJson(out).at("Done"), false);

  for (const auto& [changed, difference] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--tune", "x=0..30"}, "  --tune x=0..30:1 on "},
           {{"--max-games", "20"}, "  --max-games 20, not 40\n"}}) {
    std::vector<std::string> arguments = {"--out", out};
    arguments.insert(arguments.end(), changed.begin(), changed.end());
    const Ended refused = run(arguments);
    EXPECT_EQ(refused.status, 2) << refused.error;
    EXPECT_NE(refused.error.find(difference), std::string::npos) << refused.error;
  }

  const Ended resumed = run({"--out", out});
  EXPECT_EQ(resumed.status, 0) << resumed.error;
  EXPECT_NE(resumed.output.find("resuming"), std::string::npos);
  const json::value tune = tuneJson(out);
  EXPECT_EQ(tune.at("Done"), true);
  EXPECT_EQ(tune.at("Games"), 40);
  EXPECT_EQ(tune.at("Pairs"), 20);
  EXPECT_EQ(tune.at("Best").at("x"), 20);
  EXPECT_NE(tune.at("Command").as_string().find("true 20"), json::string::npos);
  EXPECT_EQ(readLines(fs::path(out) / "tune.csv").size(), 21u);
  EXPECT_TRUE(fs::exists(fs::path(out) / "tune.png"));
  const auto games = gamesBySeed();
  EXPECT_EQ(games.size(), 20u);
  for (const auto& [seed, orders] : games) {
    ASSERT_EQ(orders.size(), 2u) << "seed " << seed << " played once per seat";
    EXPECT_EQ(orders[0] == "minus plus" ? "plus minus" : "minus plus", orders[1]);
  }
}

TEST_F(PairedProgram, RefusesBadTuning) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--tune", "x=5..1", "--entrant", "bot=true {x}"},
       "tournament: --tune: 'x=5..1': LOW must be below HIGH"},
      {{"--tune", "x=0..5:0", "--entrant", "bot=true {x}"},
       "tournament: --tune: 'x=0..5:0': STEP must be above 0"},
      {{"--tune", "x=0..5", "--entrant", "bot=true {x} {y}"},
       "tournament: --tune: the placeholder {y} in"},
      {{"--tune", "x=0..5", "--entrant", "bot=true 1"},
       "tournament: --tune: x is neither a placeholder {x}"},
      {{"--tune", "wandl=1..30", "--entrant", "bot=true 1"},
       "tournament: --tune: wandl is no placeholder {wandl}"},
      {{"--tune", "x=0..5", "--tune", "x=1..2", "--entrant", "bot=true {x}"},
       "tournament: --tune: x is tuned twice"},
      {{"--tune", "x=0..5", "--entrant", "a=true {x}", "--entrant", "b=true 1"},
       "tournament: --entrant: --tune takes one entrant"},
      {{"--tune", "x=0..5", "--entrant", "bot=true {x}", "--games", "10"},
       "tournament: --games: does not go with --tune"},
      {{"--tune", "x=0..5", "--entrant", "bot=true {x}", "--sprt", "0,50"},
       "tournament: --sprt: does not go with --tune"},
  };
  for (const auto& [arguments, message] : cases) {
    std::vector<std::string> all = arguments;
    all.insert(all.begin(), {"--out", (folder_ / "refused").string()});
    const Ended done = run(all);
    EXPECT_EQ(done.status, 2) << done.error;
    EXPECT_EQ(done.error.rfind(message, 0), 0u) << done.error;
    EXPECT_FALSE(fs::exists(folder_ / "refused" / "plan.json"));
  }
}

// Tuning on Slurm: each batch's pairs take their points from the pairs
// scored before it, and collect goes on until the budget is spent.
TEST_F(PairedProgram, TunesInBatchesOnSlurm) {
  standInSlurm(false);
  const std::string out = (folder_ / "run").string();
  const Ended first = run({"--out", out, "--seed", "7", "--backend", "slurm", "--jobs", "2",
                           "--max-games", "12", "--tune", "x=0..10", "--entrant", "bot=true {x}"});
  EXPECT_EQ(first.status, 0) << first.error;
  EXPECT_NE(first.output.find("submitted job 41 (pairs 0 to 1)"), std::string::npos)
      << first.output;
  for (int i = 0; i < 300 && !tuneJson(out).at("Done").as_bool(); ++i) {
    const Ended step = run({"collect", out});
    ASSERT_EQ(step.status, 0) << step.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const json::value tune = tuneJson(out);
  EXPECT_EQ(tune.at("Pairs"), 6);
  EXPECT_EQ(readLines(folder_ / "batches"), (std::vector<std::string>{"0-3", "4-7", "8-11"}));
  // The pairs of one batch share their starting point; the next batch's
  // is that point moved by the batch's scores.
  const std::vector<std::string> points = readLines(fs::path(out) / "tune" / "pairs.jsonl");
  ASSERT_EQ(points.size(), 6u);
  const auto theta = [&points](std::size_t pair) {
    return json::parse(points[pair]).at("Theta").at(0).to_number<double>();
  };
  EXPECT_EQ(theta(0), theta(1));
  EXPECT_GT(theta(2), theta(1));
  EXPECT_EQ(theta(2), theta(3));
  EXPECT_GT(tune.at("Best").at("x").as_int64(), 5);
}

}  // namespace
}  // namespace flywild::tournament
