#include "tools/tournament/runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace flywild::tournament {
namespace {

namespace fs = std::filesystem;

// A stand-in for the arena: a script that takes the arena's options, notes
// "start SEED" and "done SEED" in a journal, and writes a result that ranks
// the players in seat order. Games of a seed listed in failOnce fail on
// their first attempt; those in failAlways on every attempt.
class FakeArena : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("runner-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    plan_.entrants = {{"a", "x"}, {"b", "x"}, {"c", "x"}, {"d", "x"}};
    plan_.players = 2;
    plan_.ticks = 10;
    plan_.tickRate = 100;
    plan_.seed = 5;
    plan_.games = planGames(4, Format::freeForAll, 2, 8, 5);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void makeArena(const std::vector<std::uint64_t>& failOnce,
                 const std::vector<std::uint64_t>& failAlways, double seconds = 0) {
    plan_.arena = folder_ / "fake-arena";
    std::ofstream script(plan_.arena);
    script << "#!/bin/bash\nplayers=()\n"
              "while [ $# -gt 0 ]; do\n  case $1 in\n"
              "    --seed) seed=$2; shift;;\n    --ticks) ticks=$2; shift;;\n"
              "    --tick-rate) rate=$2; shift;;\n    --result) result=$2; shift;;\n"
              "    --player) players+=(\"${2%%=*}\"); shift;;\n  esac\n  shift\ndone\n"
           << "journal=" << (folder_ / "journal").string() << "\n"
           << "echo \"start $seed\" >> \"$journal\"\n";
    for (const std::uint64_t seed : failOnce) {
      script << "if [ $seed = " << seed << " ] && [ ! -e \"$result.failed\" ]; then touch "
             << "\"$result.failed\"; exit 3; fi\n";
    }
    for (const std::uint64_t seed : failAlways) {
      script << "if [ $seed = " << seed << " ]; then echo broken; exit 4; fi\n";
    }
    script << "sleep " << seconds << "\n"
           << "list=; rank=1\nfor name in \"${players[@]}\"; do\n"
              "  list=\"$list${list:+,}{\\\"Name\\\":\\\"$name\\\",\\\"Command\\\":\\\"x\\\","
              "\\\"Rank\\\":$rank,\\\"Kills\\\":0,\\\"Deaths\\\":0,\\\"Energy\\\":0,"
              "\\\"End\\\":\\\"clean\\\",\\\"ExitStatus\\\":0,\\\"Signal\\\":null,\\\"Lines\\\":0,"
              "\\\"Commands\\\":0,\\\"UnknownLines\\\":0,\\\"DroppedStates\\\":0}\"\n"
              "  rank=$((rank + 1))\ndone\n"
              "echo \"{\\\"Seed\\\":$seed,\\\"TickRate\\\":$rate,\\\"Ticks\\\":$ticks,"
              "\\\"Players\\\":[$list]}\" > \"$result\"\n"
              "echo \"done $seed\" >> \"$journal\"\n";
    script.close();
    fs::permissions(plan_.arena, fs::perms::owner_all);
  }

  // How often each seed's game was started and finished, from the journal.
  std::map<std::string, std::map<std::uint64_t, int>> journal() const {
    std::map<std::string, std::map<std::uint64_t, int>> counts;
    std::ifstream in(folder_ / "journal");
    std::string what;
    std::uint64_t seed = 0;
    while (in >> what >> seed) counts[what][seed] += 1;
    return counts;
  }

  fs::path folder_;
  TournamentPlan plan_;
};

TEST_F(FakeArena, AFailedArenaIsTriedOnceMoreThenReported) {
  const std::uint64_t flaky = plan_.games[1].seed;
  const std::uint64_t broken = plan_.games[4].seed;
  makeArena({flaky}, {broken});
  RunOptions options;
  options.jobs = 2;
  const RunSummary summary = runLocal(plan_, folder_, options);

  EXPECT_EQ(summary.finished, 7);
  EXPECT_EQ(summary.retried, 2);  // the flaky game once, the broken one once
  ASSERT_EQ(summary.failed.size(), 1u);
  EXPECT_EQ(summary.failed[0].index, 4);
  EXPECT_NE(summary.failed[0].reason.find("exited 4"), std::string::npos)
      << summary.failed[0].reason;
  std::ifstream log(summary.failed[0].log);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("broken"), std::string::npos) << "the arena's output is kept";
  EXPECT_EQ(journal()["start"][flaky], 2);
  EXPECT_EQ(journal()["start"][broken], 2);
  EXPECT_EQ(collect(plan_, folder_).missing.size(), 1u);
}

TEST_F(FakeArena, AStoppedRunResumesWithoutPlayingAGameTwiceOrLosingOne) {
  makeArena({}, {}, 0.3);
  int ended = 0;
  RunOptions stopping;
  stopping.jobs = 2;
  stopping.progress = [&ended](const std::string&) { ++ended; };
  // The first progress call comes before any game ends.
  stopping.stopRequested = [&ended] { return ended > 3; };
  const RunSummary first = runLocal(plan_, folder_, stopping);
  EXPECT_TRUE(first.stopped);
  EXPECT_GE(first.finished, 3);
  EXPECT_LT(first.finished, 8);

  RunOptions rest;
  rest.jobs = 2;
  const RunSummary second = runLocal(plan_, folder_, rest);
  EXPECT_FALSE(second.stopped);
  EXPECT_EQ(second.alreadyDone, first.finished);
  EXPECT_EQ(first.finished + second.finished, 8);
  const auto counts = journal();
  for (const PlannedGame& game : plan_.games) {
    EXPECT_EQ(counts.at("done").count(game.seed) ? counts.at("done").at(game.seed) : 0, 1)
        << "game " << game.index;
  }
  EXPECT_TRUE(collect(plan_, folder_).missing.empty());
}

TEST(ProgressLine, ShowsTheShareDoneThePaceAndTheTimeLeft) {
  EXPECT_EQ(progressLine(0, 10, 0, 0), "[                        ] 0/10 games");
  EXPECT_EQ(progressLine(4, 10, 2, 1),
            "[#########               ] 4/10 games  2.0 games/min  3m left  1 failed");
}

}  // namespace
}  // namespace flywild::tournament
