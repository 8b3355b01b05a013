#include "tools/tournament/paired.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>

namespace flywild::tournament {
namespace {

TournamentPlan pairedPlan(int pairs) {
  TournamentPlan plan;
  plan.arena = "/bin/arena";
  plan.entrants = {{"base", "b", "b"}, {"test", "t", "t"}, {"field", "f", "f"}};
  plan.players = 3;
  plan.seed = 9;
  plan.sprt = SprtSettings{0, 50, 0.05, 0.05};
  plan.games = planPairs(3, pairs, plan.seed);
  return plan;
}

// The --player values of an arena command line, in order.
std::vector<std::string> players(const std::vector<std::string>& command) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i + 1 < command.size(); ++i) {
    if (command[i] == "--player") found.push_back(command[i + 1]);
  }
  return found;
}

std::string seedOf(const std::vector<std::string>& command) {
  return *(std::find(command.begin(), command.end(), "--seed") + 1);
}

// The two games of a pair reach the arena with one seed, base and test in
// swapped seats and the field where it was; pairs differ in seed.
TEST(PairedGames, SwapSeatsUnderOneSeed) {
  const TournamentPlan plan = pairedPlan(3);
  ASSERT_EQ(plan.games.size(), 6u);
  for (std::size_t pair = 0; pair < 3; ++pair) {
    const std::vector<std::string> first = arenaCommand(plan, plan.games[2 * pair], "/t");
    const std::vector<std::string> second = arenaCommand(plan, plan.games[2 * pair + 1], "/t");
    EXPECT_EQ(seedOf(first), seedOf(second));
    EXPECT_EQ(players(first), (std::vector<std::string>{"base=b", "test=t", "field=f"}));
    EXPECT_EQ(players(second), (std::vector<std::string>{"test=t", "base=b", "field=f"}));
  }
  EXPECT_NE(plan.games[0].seed, plan.games[2].seed);
  EXPECT_NE(plan.games[2].seed, plan.games[4].seed);
}

arena::PlayerResult player(std::string name, std::optional<int> rank) {
  arena::PlayerResult made;
  made.name = std::move(name);
  made.command = "x";
  made.rank = rank;
  return made;
}

arena::GameResult ranked(std::optional<int> base, std::optional<int> test) {
  arena::GameResult result;
  result.players = {player("field", 1), player("base", base), player("test", test)};
  return result;
}

// A game scores the test's rank against the base's (the field's does not
// count); a pair scores the sum of its games' halves.
TEST(PairedGames, ScoreEachGameAndPair) {
  const TournamentPlan plan = pairedPlan(1);
  struct Case {
    std::optional<int> base, test, halves;
  };
  const Case cases[] = {
      {3, 2, 2}, {2, 2, 1}, {2, 3, 0}, {1, 4, 0}, {std::nullopt, 1, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(testHalves(plan, ranked(c.base, c.test)), c.halves)
        << c.base.value_or(-1) << " " << c.test.value_or(-1);
  }
  // Every pair of game scores, given in either order, lands on its
  // pentanomial count once.
  for (int first = 0; first <= 2; ++first) {
    for (int second = 0; second <= 2; ++second) {
      PairTally tally(4);
      EXPECT_FALSE(tally.add(3, first));
      EXPECT_FALSE(tally.add(3, first)) << "a game counts once";
      EXPECT_TRUE(tally.add(2, second));
      EXPECT_FALSE(tally.add(0, 2));
      Pentanomial wanted = noPairs;
      wanted[static_cast<std::size_t>(first) + static_cast<std::size_t>(second)] = 1;
      EXPECT_EQ(tally.counts(), wanted);
      EXPECT_EQ(tally.pairs(), 1);
    }
  }
}

// Once a bound is crossed no new pair starts, but the second game of one
// begun does.
TEST(PairedGames, AVerdictStartsNoNewPair) {
  const TournamentPlan plan = pairedPlan(2);
  SprtState open;
  SprtState decided;
  decided.verdict = SprtVerdict::h1;
  EXPECT_TRUE(mayStartPaired(open, plan.games[2]));
  EXPECT_FALSE(mayStartPaired(decided, plan.games[2]));
  EXPECT_TRUE(mayStartPaired(decided, plan.games[3]));
}

// sprt.json holds the verdict, the LLR and its bounds, pairs and games, the
// counts and the Elo estimate, with null for an infinite bound; only whole
// pairs count.
TEST(PairedGames, SprtJsonSaysWhereTheTestStands) {
  const TournamentPlan plan = pairedPlan(30);
  Collected collected;
  for (int game = 0; game < 51; ++game) {
    collected.finished.push_back({game, ranked(3, 2)});  // the test above the base
  }
  const SprtProgress progress = sprtProgress(plan, collected);
  EXPECT_EQ(progress.pairs, 25);
  EXPECT_EQ(progress.llrs.size(), 25u);
  const boost::json::value json = boost::json::parse(sprtText(plan, progress, true));
  EXPECT_EQ(json.at("Verdict"), "H1");
  EXPECT_EQ(json.at("Done"), true);
  EXPECT_EQ(json.at("Pairs"), 25);
  EXPECT_EQ(json.at("Games"), 50);
  EXPECT_EQ(json.at("FinishedGames"), 51);
  EXPECT_EQ(json.at("MaxGames"), 60);
  EXPECT_EQ(json.at("Pentanomial"), boost::json::parse("[0,0,0,0,25]"));
  EXPECT_GE(json.at("Llr").as_double(), json.at("Upper").as_double());
  EXPECT_NEAR(json.at("Upper").as_double(), std::log(0.95 / 0.05), 1e-12);
  EXPECT_NEAR(json.at("Lower").as_double(), std::log(0.05 / 0.95), 1e-12);
  // Every pair won: still a finite estimate, above 0 with confidence.
  EXPECT_GT(json.at("Elo").at("Low").as_double(), 0);
  EXPECT_GT(json.at("Elo").at("High").as_double(), json.at("Elo").at("Value").as_double());
  EXPECT_EQ(json.at("Base"), "base");

  // Half the pairs won, half drawn: a finite estimate inside its interval.
  Collected mixed;
  for (int game = 0; game < 8; ++game) {
    mixed.finished.push_back({game, game < 4 ? ranked(3, 2) : ranked(2, 2)});
  }
  const boost::json::value some =
      boost::json::parse(sprtText(plan, sprtProgress(plan, mixed), false));
  EXPECT_EQ(some.at("Pentanomial"), boost::json::parse("[0,0,2,0,2]"));
  const double elo = some.at("Elo").at("Value").as_double();
  EXPECT_NEAR(elo, eloOfScore(0.75), 1e-9);
  EXPECT_LT(some.at("Elo").at("Low").as_double(), elo);
  EXPECT_GT(some.at("Elo").at("High").as_double(), elo);
  EXPECT_EQ(some.at("Done"), false);
}

// Pairs whose games always split (the seat, not the candidate, decides)
// have no variance of their own, where unpaired games would.
TEST(PairedGames, MeasuresWhatPairingBuys) {
  const TournamentPlan plan = pairedPlan(4);
  Collected split;
  for (int game = 0; game < 8; ++game) {
    split.finished.push_back({game, game % 2 == 0 ? ranked(2, 1) : ranked(1, 2)});
  }
  const SprtProgress progress = sprtProgress(plan, split);
  EXPECT_EQ(progress.counts, (Pentanomial{0, 0, 4, 0, 0}));
  EXPECT_DOUBLE_EQ(progress.pairVariance, 0);
  EXPECT_DOUBLE_EQ(progress.unpairedVariance, 8 * 0.25 / 7 / 2);
}

// The sequential test's settings survive the plan file, and a resume with
// other settings is told each one that differs.
TEST(PairedGames, ThePlanKeepsTheTestsSettings) {
  const TournamentPlan plan = pairedPlan(5);
  std::string error;
  const std::optional<TournamentPlan> read = parsePlan(planText(plan), error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, plan);

  TournamentPlan other = plan;
  other.sprt = SprtSettings{0, 20, 0.1, 0.05};
  other.games = planPairs(3, 4, plan.seed);
  EXPECT_EQ(planDifferences(plan, other),
            (std::vector<std::string>{"--max-games 8, not 10", "--sprt 0,20, not 0,50",
                                      "--alpha 0.1, not 0.05"}));
}

}  // namespace
}  // namespace flywild::tournament
