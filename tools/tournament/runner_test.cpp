/*
 * Runs runLocal and the Slurm functions against real child processes, with shell scripts in place
 * of the arena and sbatch. The fixture sets up an eight-game plan in a folder of its own.
 * makeArena then writes the script and saves the plan, so it has to come before any run. What
 * happened is read back from the returned summary, from the journals the script appends to, and
 * from collect on the same folder. Two tests at the end need no fixture: one for Slurm's failure
 * messages, one for the progress line.
 */
#include "tools/tournament/runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "support/process/process.hpp"
#include "tools/tournament/play.hpp"
#include "tools/tournament/slurm.hpp"

namespace flywild::tournament {
namespace {

namespace fs = std::filesystem;

// A stand-in for the arena, run through `tournament play-game` as a real
// run does: a script that takes the arena's options, notes "start SEED" and
// "done SEED" in a journal and each --player value in another, and writes a
// result that ranks the players in seat order. Games of a seed listed in
// failOnce fail on their first attempt; those in failAlways on every
// attempt; a player named in neverRegisters is in the result as a program
// that exited 2 without registering.
class FakeArena : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart; within one process the
    // tests share this name, so what an earlier one left is removed first.
    folder_ = fs::path(::testing::TempDir()) / ("runner-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    plan_.entrants = {{"a", "x", "x"}, {"b", "x", "x"}, {"c", "x", "x"}, {"d", "x", "x"}};
    plan_.players = 2;
    plan_.ticks = 10;
    plan_.tickRate = 100;
    plan_.seed = 5;
    // Eight games of two seats among four entrants; the totals expected below (7 and 1, or 8 over
    // two runs) rest on this count.
    plan_.games = planGames(4, Format::freeForAll, 2, 8, 5);
    run_.playGame = {TOURNAMENT_BINARY, "play-game"};
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Writes the script, then the plan that names it. The order of the script's steps matters to the
  // tests: "start" is noted before a listed seed can fail, so failed attempts count as starts,
  // while "done" comes only after the result is written.
  void makeArena(const std::vector<std::uint64_t>& failOnce,
                 const std::vector<std::uint64_t>& failAlways, double seconds = 0,
                 const std::string& neverRegisters = "") {
    plan_.arena = folder_ / "fake-arena";
    std::ofstream script(plan_.arena);
    script << "#!/bin/bash\nplayers=()\n"
              "while [ $# -gt 0 ]; do\n  case $1 in\n"
              "    --seed) seed=$2; shift;;\n    --ticks) ticks=$2; shift;;\n"
              "    --tick-rate) rate=$2; shift;;\n    --result) result=$2; shift;;\n"
              "    --player) players+=(\"${2%%=*}\"); printf '%s\\n' \"$2\" >> "
           << (folder_ / "players").string() << "; shift;;\n  esac\n  shift\ndone\n"
           << "journal=" << (folder_ / "journal").string() << "\n"
           << "echo \"start $seed\" >> \"$journal\"\n";
    // The marker file beside the result is what one attempt leaves for the next: the first finds
    // none, makes it and exits 3, the second finds it and plays on.
    for (const std::uint64_t seed : failOnce) {
      script << "if [ $seed = " << seed << " ] && [ ! -e \"$result.failed\" ]; then touch "
             << "\"$result.failed\"; exit 3; fi\n";
    }
    for (const std::uint64_t seed : failAlways) {
      script << "if [ $seed = " << seed << " ]; then echo broken; exit 4; fi\n";
    }
    // The sleep keeps games running long enough for a test to stop them midway. In the loop,
    // ${list:+,} puts a comma before each player but the first, and the rank rises for every seat,
    // including one that never registers and gets null instead.
    script << "sleep " << seconds << "\n"
           << "list=; rank=1\nfor name in \"${players[@]}\"; do\n"
              "  if [ \"$name\" = '"
           << neverRegisters
           << "' ]; then r=null; s=2; else r=$rank; s=0; fi\n"
              "  list=\"$list${list:+,}{\\\"Name\\\":\\\"$name\\\",\\\"Command\\\":\\\"x\\\","
              "\\\"Rank\\\":$r,\\\"Kills\\\":0,\\\"Deaths\\\":0,\\\"Energy\\\":0,"
              "\\\"End\\\":\\\"clean\\\",\\\"ExitStatus\\\":$s,\\\"Signal\\\":null,\\\"Lines\\\":0,"
              "\\\"Commands\\\":0,\\\"UnknownLines\\\":0,\\\"DroppedStates\\\":0}\"\n"
              "  rank=$((rank + 1))\ndone\n"
              "echo \"{\\\"Seed\\\":$seed,\\\"TickRate\\\":$rate,\\\"Ticks\\\":$ticks,"
              "\\\"Players\\\":[$list]}\" > \"$result\"\n"
              "echo \"done $seed\" >> \"$journal\"\n";
    // Flushes the script and gives up the write handle before a game process tries to run it.
    script.close();
    fs::permissions(plan_.arena, fs::perms::owner_all);
    // A game process is given only the folder and the game's number, so the plan has to be on
    // disk, complete with the arena's path set above.
    std::string error;
    ASSERT_TRUE(writePlan(folder_, plan_, error)) << error;
  }

  std::vector<std::string> playersJournal() const {
    std::vector<std::string> lines;
    std::ifstream in(folder_ / "players");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // How often each seed's game was started and finished, from the journal.
  std::map<std::string, std::map<std::uint64_t, int>> journal() const {
    // A word or seed not met before starts at zero, so two "start" lines for one seed give
    // counts["start"][seed] == 2. Without a journal file the map is empty.
    std::map<std::string, std::map<std::uint64_t, int>> counts;
    std::ifstream in(folder_ / "journal");
    std::string what;
    std::uint64_t seed = 0;
    while (in >> what >> seed) counts[what][seed] += 1;
    return counts;
  }

  fs::path folder_;
  // Changes a test makes to the plan must come before makeArena, which saves it; later ones would
  // reach runLocal but not the game processes.
  TournamentPlan plan_;
  RunOptions run_;
};

// Game 1 fails once and then succeeds, game 4 fails on both attempts: seven of the eight finish
// and one is reported.
TEST_F(FakeArena, AFailedArenaIsTriedOnceMoreThenReported) {
  const std::uint64_t flaky = plan_.games[1].seed;
  const std::uint64_t broken = plan_.games[4].seed;
  makeArena({flaky}, {broken});
  run_.jobs = 2;
  const RunSummary summary = runLocal(plan_, folder_, run_);

  EXPECT_EQ(summary.finished, 7);
  // One game failed for good is fewer than failuresThatStop, so the run goes on to the end.
  EXPECT_TRUE(summary.broken.empty()) << summary.broken;
  ASSERT_EQ(summary.failed.size(), 1u);
  EXPECT_EQ(summary.failed[0].index, 4);
  EXPECT_NE(summary.failed[0].reason.find("exited 4"), std::string::npos)
      << summary.failed[0].reason;
  std::ifstream log(summary.failed[0].log);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("broken"), std::string::npos) << "the arena's output is kept";
  // Both seeds show two starts, for different reasons: a failure and then a success here, two
  // failures for the broken one.
  EXPECT_EQ(journal()["start"][flaky], 2);
  EXPECT_EQ(journal()["start"][broken], 2);
  EXPECT_EQ(collect(plan_, folder_).missing.size(), 1u);
}

TEST_F(FakeArena, AStoppedRunResumesWithoutPlayingAGameTwiceOrLosingOne) {
  makeArena({}, {}, 0.3);
  int ended = 0;
  RunOptions stopping = run_;
  stopping.jobs = 2;
  stopping.progress = [&ended](const std::string&) { ++ended; };
  // The first progress call comes before any game ends.
  stopping.stopRequested = [&ended] { return ended > 3; };
  const RunSummary first = runLocal(plan_, folder_, stopping);
  EXPECT_TRUE(first.stopped);
  // The count passes 3 at the fourth progress call; the first of those came before any game ended,
  // so at least three games have ended by then.
  EXPECT_GE(first.finished, 3);
  EXPECT_LT(first.finished, 8);

  RunOptions rest = run_;
  rest.jobs = 2;
  const RunSummary second = runLocal(plan_, folder_, rest);
  EXPECT_FALSE(second.stopped);
  // Games stopped midway must not count as done here, or they would never be played.
  EXPECT_EQ(second.alreadyDone, first.finished);
  EXPECT_EQ(first.finished + second.finished, 8);
  const auto counts = journal();
  for (const PlannedGame& game : plan_.games) {
    // A count of 0 would be a lost game, 2 one played again after it had finished. The map is
    // const, so a missing seed is looked up with count and at, as operator[] would insert.
    EXPECT_EQ(counts.at("done").count(game.seed) ? counts.at("done").at(game.seed) : 0, 1)
        << "game " << game.index;
  }
  EXPECT_TRUE(collect(plan_, folder_).missing.empty());
}

// An entrant whose program never registers, and an arena that fails every
// game, stop the run after their first games instead of failing them all.
TEST_F(FakeArena, AnEntrantThatNeverPlaysStopsTheRunEarly) {
  // The arena itself exits normally in this test and writes a result; it is d's null rank and exit
  // status 2 in that result that make the game fail.
  makeArena({}, {}, 0, "d");
  const RunSummary summary = runLocal(plan_, folder_, run_);
  EXPECT_TRUE(summary.stopped);
  EXPECT_NE(
      summary.broken.find("entrant d never registered (exited 2) in each of its games so far"),
      std::string::npos)
      << summary.broken;
  ASSERT_EQ(summary.failed.size(), static_cast<std::size_t>(failuresThatStop));
  for (const MissingGame& game : summary.failed) {
    EXPECT_EQ(game.absent, (std::vector<AbsentEntrant>{{3, "never registered (exited 2)"}}));
  }
  // Games without d finished; of d's, only the first two were played (twice each).
  const Collected collected = collect(plan_, folder_);
  // Results in which d is absent must not be collected as finished, though their files were
  // written.
  EXPECT_EQ(collected.finished.size(), static_cast<std::size_t>(summary.finished));
  const std::vector<UnplayedEntrant> unplayed = unplayedEntrants(plan_, folder_, collected);
  ASSERT_FALSE(unplayed.empty());
  // Entrant 3 is d, the last of the plan. Others may be listed before it, since the stopped run
  // can leave them without a game too.
  EXPECT_EQ(unplayed.back().entrant, 3);
  EXPECT_EQ(unplayed.back().games.size(), static_cast<std::size_t>(failuresThatStop));
  const Ratings ratings = ratePlayed(plan_, collected, 20);
  // With no finished game d has no rating at all, which shows as NaN rather than as some middling
  // value.
  EXPECT_EQ(ratings.entrants[3].games, 0);
  EXPECT_TRUE(std::isnan(ratings.entrants[3].rating.value));
  for (const FinishedGame& game : collected.finished) {
    for (const int entrant : plan_.games[static_cast<std::size_t>(game.index)].entrants) {
      EXPECT_GT(ratings.entrants[static_cast<std::size_t>(entrant)].games, 0);
    }
  }
  int dStarted = 0;
  for (const PlannedGame& game : plan_.games) {
    if (std::find(game.entrants.begin(), game.entrants.end(), 3) == game.entrants.end()) continue;
    dStarted += journal()["start"].count(game.seed) ? journal()["start"][game.seed] : 0;
  }
  // Each of d's games that was tried was started attemptsPerGame times; a higher count would mean
  // that a further game of d's was begun after the run should have stopped.
  EXPECT_EQ(dStarted, failuresThatStop * attemptsPerGame);
}

TEST_F(FakeArena, AnArenaThatFailsEveryGameStopsTheRunEarly) {
  std::vector<std::uint64_t> all;
  for (const PlannedGame& game : plan_.games) all.push_back(game.seed);
  makeArena({}, all);
  const RunSummary summary = runLocal(plan_, folder_, run_);
  EXPECT_TRUE(summary.stopped);
  EXPECT_NE(summary.broken.find("its first games (0 and 1) all failed alike: the arena exited 4: "
                                "broken"),
            std::string::npos)
      << summary.broken;
  // The map has one key per seed, so this counts games, not attempts: only games 0 and 1 were ever
  // started. The default of one job at a time keeps a third from being under way.
  EXPECT_EQ(journal()["start"].size(), 2u);
}

// The local runner and a Slurm task play a game through the same command,
// which hands the arena the planned words as they are: nothing expands
// braces, quotes or dollars on the way.
TEST_F(FakeArena, LocalAndSlurmGamesGetThePlannedWords) {
  for (Entrant& entrant : plan_.entrants) entrant.command = "bot x{1,2} 'a b' $HOME";
  // Two games are enough, one for each way of playing; both changes come before makeArena so that
  // the saved plan has them.
  plan_.games.resize(2);
  makeArena({}, {});
  std::string error;
  const fs::path script = writeJob(TOURNAMENT_BINARY, plan_, folder_, {1}, {}, error);
  ASSERT_FALSE(script.empty()) << error;
  // Bash takes the #SBATCH lines as comments, so the job script runs without Slurm once the
  // variable that names its array task is set.
  std::optional<Process> task =
      Process::start({"env", "SLURM_ARRAY_TASK_ID=1", "bash", script.string()}, {}, error);
  ASSERT_TRUE(task) << error;
  const std::optional<ChildEnd> end = task->waitFor(std::chrono::seconds(120));
  ASSERT_TRUE(end && end->success());
  EXPECT_EQ(runLocal(plan_, folder_, run_).finished, 1) << "game 0 is left for the local run";

  std::vector<std::string> wanted;
  // The journal is in the order of play: the Slurm task's game 1 came first, then game 0 from the
  // local run.
  for (const int index : {1, 0}) {
    const std::vector<std::string> command =
        arenaCommand(plan_, plan_.games[static_cast<std::size_t>(index)], folder_);
    for (std::size_t i = 0; i + 1 < command.size(); ++i) {
      if (command[i] == "--player") wanted.push_back(command[i + 1]);
    }
  }
  EXPECT_EQ(playersJournal(), wanted);
  // Cuts off the name up to the first "=". The list above comes from arenaCommand, so this ties it
  // to the command as written: an expanded x{1,2} would read x1 x2.
  EXPECT_EQ(wanted.front().substr(wanted.front().find('=') + 1), "bot x{1,2} 'a b' $HOME");
  EXPECT_TRUE(collect(plan_, folder_).missing.empty());
}

TEST(Slurm, AHungSbatchIsStoppedAndAFolderThatCannotBeMadeIsReported) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("slurm-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path sbatch = folder / "sbatch";
  // The exec makes the sleep take the shell's place, so the process that submit stops is the one
  // that hangs, with no child left behind it.
  std::ofstream(sbatch) << "#!/bin/sh\necho queued\nexec sleep 600\n";
  fs::permissions(sbatch, fs::perms::owner_all);
  std::string error;
  EXPECT_EQ(submit(folder / "job.sh", std::chrono::milliseconds(300), error, sbatch.string()), "");
  // The 300 ms time-out is cut to whole seconds in the message, hence "0 s"; "queued" shows that
  // output from before the hang is kept.
  EXPECT_NE(error.find("sbatch did not answer within 0 s and was stopped; its output: queued"),
            std::string::npos)
      << error;

  // A plain file stands where the folder should be, so no slurm directory can be made below it.
  std::ofstream(folder / "file") << "x";
  TournamentPlan plan;
  error.clear();
  EXPECT_TRUE(writeJob("/bin/tournament", plan, folder / "file", {0}, {}, error).empty());
  EXPECT_NE(error.find("cannot make " + (folder / "file" / "slurm").string() + ": "),
            std::string::npos)
      << error;
  fs::remove_all(folder);
}

TEST(ProgressLine, ShowsTheShareDoneThePaceAndTheTimeLeft) {
  EXPECT_EQ(progressLine(0, 10, 0, 0), "[                        ] 0/10 games");
  // The bar has 24 cells: 4 of 10 games fill 9.6, rounded down to 9. Four games in 2 minutes make
  // 2.0 a minute, and the 6 left take 3 minutes.
  EXPECT_EQ(progressLine(4, 10, 2, 1),
            "[#########               ] 4/10 games  2.0 games/min  3m left  1 failed");
}

}  // namespace
}  // namespace flywild::tournament
