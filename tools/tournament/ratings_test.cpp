#include "tools/tournament/ratings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "support/random/splitmix.hpp"

namespace flywild::tournament {
namespace {

constexpr double eloScale = 400 / 2.302585092994046;

// Games of four drawn from six entrants whose true strengths are known: the
// ranking of each game follows the Plackett-Luce model (first place drawn
// in proportion to strength, then second among the rest, ...), under which
// the chance that one entrant ranks above another is the Bradley-Terry one.
// Kills follow the strength too, so that their means have a known order.
struct Synthetic {
  std::vector<double> truth;  // Elo scale, mean 0
  std::vector<Outcome> outcomes;
};

Synthetic synthetic(int games, std::uint64_t seed) {
  const std::vector<double> logStrength = {-1.2, -0.6, -0.1, 0.3, 0.5, 1.1};
  Synthetic made;
  const double mean = std::accumulate(logStrength.begin(), logStrength.end(), 0.0) / 6;
  for (const double value : logStrength) made.truth.push_back(eloScale * (value - mean));
  std::uint64_t random = seed;
  for (int game = 0; game < games; ++game) {
    std::vector<int> pool = {0, 1, 2, 3, 4, 5};
    for (std::size_t i = pool.size() - 1; i > 0; --i) {
      std::swap(pool[i], pool[splitMix64(random) % (i + 1)]);
    }
    pool.resize(4);
    Outcome outcome;
    int rank = 1;
    while (!pool.empty()) {
      double total = 0;
      for (const int entrant : pool)
        total += std::exp(logStrength[static_cast<std::size_t>(entrant)]);
      double draw = unitInterval(splitMix64(random)) * total;
      std::size_t pick = 0;
      while (pick + 1 < pool.size() &&
             (draw -= std::exp(logStrength[static_cast<std::size_t>(pool[pick])])) > 0) {
        ++pick;
      }
      const int entrant = pool[pick];
      pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(pick));
      outcome.entrants.push_back(entrant);
      outcome.ranks.push_back(rank++);
      outcome.kills.push_back(5 - outcome.ranks.back() + entrant % 2);
      outcome.deaths.push_back(outcome.ranks.back());
    }
    made.outcomes.push_back(std::move(outcome));
  }
  return made;
}

TEST(Ratings, RecoverTheOrderOfKnownStrengths) {
  const Synthetic games = synthetic(800, 11);
  const Ratings ratings = rate(games.outcomes, 6, 200, 5);
  ASSERT_EQ(ratings.entrants.size(), 6u);
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_GT(ratings.entrants[i].rating.value, ratings.entrants[i - 1].rating.value) << i;
  }
  int games0 = 0;
  for (const Outcome& outcome : games.outcomes) {
    games0 += static_cast<int>(std::count(outcome.entrants.begin(), outcome.entrants.end(), 0));
  }
  EXPECT_EQ(ratings.entrants[0].games, games0);
}

// A tournament of games of `players` drawn from entrants of the given true
// ratings (Elo scale), ranked by the Plackett-Luce model as above.
std::vector<Outcome> played(const std::vector<double>& truth, int games, int players,
                            std::uint64_t& random) {
  std::vector<Outcome> outcomes;
  for (int game = 0; game < games; ++game) {
    std::vector<int> pool(truth.size());
    std::iota(pool.begin(), pool.end(), 0);
    for (std::size_t i = pool.size() - 1; i > 0; --i) {
      std::swap(pool[i], pool[splitMix64(random) % (i + 1)]);
    }
    pool.resize(static_cast<std::size_t>(players));
    Outcome outcome;
    int rank = 1;
    while (!pool.empty()) {
      double total = 0;
      for (const int entrant : pool)
        total += std::exp(truth[static_cast<std::size_t>(entrant)] / eloScale);
      double draw = unitInterval(splitMix64(random)) * total;
      std::size_t pick = 0;
      while (pick + 1 < pool.size() &&
             (draw -= std::exp(truth[static_cast<std::size_t>(pool[pick])] / eloScale)) > 0) {
        ++pick;
      }
      outcome.entrants.push_back(pool[pick]);
      outcome.ranks.push_back(rank++);
      outcome.kills.push_back(0);
      outcome.deaths.push_back(0);
      pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

// A standard normal draw (Box-Muller).
double normal(std::uint64_t& random) {
  const double u = 1 - unitInterval(splitMix64(random));
  const double v = unitInterval(splitMix64(random));
  return std::sqrt(-2 * std::log(u)) * std::cos(2 * 3.141592653589793 * v);
}

struct CoverageCase {
  const char* name;
  std::vector<double> truth;  // empty: drawn from the prior for each tournament
  int entrants;
  int games;
  int players;
  int tournaments;
};

// Over many simulated tournaments, the 95% intervals of the ratings and of
// the differences hold the true values about 95 times in 100: in
// tournaments whose strengths come from the prior, in lopsided ones with a
// dominant entrant, and in tiny ones of 8 games.
TEST(Ratings, IntervalsHoldTheTruthAsOftenAsTheySay) {
  const std::vector<CoverageCase> cases = {
      {"prior, 6 entrants, 40 games of 4", {}, 6, 40, 4, 70},
      {"prior, 2 entrants, 8 duels", {}, 2, 8, 2, 250},
      {"prior, 4 entrants, 8 games of 4", {}, 4, 8, 4, 120},
      {"dominant by 700, 8 games of 4", {700, 0, 0, 0}, 4, 8, 4, 120},
      {"dominant by 700, 16 duels", {700, 0}, 2, 16, 2, 250},
      {"spread, 300 games of 4", {-400, -200, -50, 50, 150, 450}, 6, 300, 4, 70},
  };
  for (const CoverageCase& scenario : cases) {
    std::uint64_t random = 2026;
    int held = 0;
    int intervals = 0;
    int differencesHeld = 0;
    int differences = 0;
    for (int tournament = 0; tournament < scenario.tournaments; ++tournament) {
      std::vector<double> truth = scenario.truth;
      if (truth.empty()) {
        for (int i = 0; i < scenario.entrants; ++i)
          truth.push_back(ratingPriorDeviation * normal(random));
      }
      const double mean =
          std::accumulate(truth.begin(), truth.end(), 0.0) / static_cast<double>(truth.size());
      const Ratings ratings =
          rate(played(truth, scenario.games, scenario.players, random), scenario.entrants, 0, 1);
      for (std::size_t i = 0; i < truth.size(); ++i) {
        const Estimate& rating = ratings.entrants[i].rating;
        ASSERT_LT(rating.low, rating.value) << scenario.name;
        ASSERT_GT(rating.high, rating.value) << scenario.name;
        held += rating.low <= truth[i] - mean && truth[i] - mean <= rating.high;
        ++intervals;
        for (std::size_t j = i + 1; j < truth.size(); ++j) {
          const Estimate& difference = ratings.differences[i][j];
          differencesHeld +=
              difference.low <= truth[i] - truth[j] && truth[i] - truth[j] <= difference.high;
          ++differences;
        }
      }
    }
    const double share = static_cast<double>(held) / intervals;
    const double differenceShare = static_cast<double>(differencesHeld) / differences;
    std::printf("%-36s ratings %5.3f of %d, differences %5.3f of %d\n", scenario.name, share,
                intervals, differenceShare, differences);
    // 95% within about three Monte-Carlo standard errors (0.011 for 400);
    // intervals may err on the wide side where the prior shapes them.
    EXPECT_GE(share, 0.91) << scenario.name;
    EXPECT_LE(share, 0.99) << scenario.name;
    EXPECT_GE(differenceShare, 0.91) << scenario.name;
    EXPECT_LE(differenceShare, 0.99) << scenario.name;
  }
}

TEST(Ratings, MoreGamesGiveNarrowerIntervals) {
  const Ratings few = rate(synthetic(60, 3).outcomes, 6, 200, 5);
  const Ratings many = rate(synthetic(600, 3).outcomes, 6, 200, 5);
  for (std::size_t i = 0; i < 6; ++i) {
    const double fewWidth = few.entrants[i].rating.high - few.entrants[i].rating.low;
    const double manyWidth = many.entrants[i].rating.high - many.entrants[i].rating.low;
    EXPECT_LT(manyWidth, fewWidth * 0.6) << i;
  }
}

// An entrant that won all of 16 duels: its rating is finite, its interval
// does not collapse onto it, and its lower end says how sure the games are.
TEST(Ratings, AnUnbeatenEntrantGetsAnHonestInterval) {
  std::vector<Outcome> outcomes;
  for (int game = 0; game < 16; ++game) {
    outcomes.push_back(
        {{game % 2, 1 - game % 2}, {game % 2 == 0 ? 1 : 2, game % 2 == 0 ? 2 : 1}, {0, 0}, {0, 0}});
  }
  const Ratings ratings = rate(outcomes, 2, 0, 1);
  const Estimate& mini = ratings.entrants[0].rating;
  EXPECT_GT(mini.value, 200);
  EXPECT_LT(mini.low, mini.value - 50);
  EXPECT_GT(mini.high, mini.value + 50);
  EXPECT_GT(ratings.differences[0][1].low, 0) << "16 of 16 is no luck";
  EXPECT_DOUBLE_EQ(ratings.differences[1][0].high, -ratings.differences[0][1].low);
  EXPECT_EQ(verdict(ratings, {"mini", "default"}),
            "With 95% confidence: mini ranks above default. Every pair is told apart.");
}

TEST(Ratings, TheVerdictNamesWhatTheGamesCannotTellApart) {
  Ratings ratings;
  ratings.entrants.resize(3);
  ratings.entrants[0].rating.value = 10;
  ratings.entrants[1].rating.value = 200;
  ratings.entrants[2].rating.value = -210;
  // b above c for sure; a apart from neither.
  ratings.differences.assign(3, std::vector<Estimate>(3));
  ratings.differences[1][0] = {190, -20, 400};
  ratings.differences[1][2] = {410, 100, 700};
  ratings.differences[0][2] = {220, -10, 450};
  EXPECT_EQ(verdict(ratings, {"a", "b", "c"}),
            "With 95% confidence: b ranks above c. It cannot tell apart b from a; a from c.");
  ratings.differences[1][2].low = -1;
  EXPECT_EQ(verdict(ratings, {"a", "b", "c"}),
            "No entrant ranks above another with 95% confidence. It cannot tell apart b from a and "
            "c; a from c.");
}

// Entrants that never played have no rating: with fewer than two rated
// there is no ranking to tell, and no pair to call "told apart".
TEST(Ratings, TheVerdictSaysSoWhenFewerThanTwoPlayed) {
  Ratings ratings;
  ratings.entrants.resize(3);
  for (auto& entrant : ratings.entrants) entrant.rating.value = std::nan("");
  ratings.differences.assign(3, std::vector<Estimate>(3));
  const std::string nothing = "Fewer than two entrants played: there is nothing to rank.";
  EXPECT_EQ(verdict(ratings, {"a", "b", "c"}), nothing);
  ratings.entrants[1].rating.value = 0;
  EXPECT_EQ(verdict(ratings, {"a", "b", "c"}), nothing);
}

TEST(Ratings, CountTiesAsHalfAWinAndTellTheWinMatrix) {
  // a beats b twice; b and c tie once; a and c never meet.
  const std::vector<Outcome> outcomes = {
      {{0, 1}, {1, 2}, {3, 0}, {1, 2}},
      {{1, 0}, {2, 1}, {0, 1}, {2, 1}},
      {{1, 2}, {1, 1}, {1, 1}, {1, 1}},
  };
  const Ratings ratings = rate(outcomes, 3, 50, 1);
  EXPECT_EQ(ratings.wins[0][1], 1.0);
  EXPECT_EQ(ratings.wins[1][0], 0.0);
  EXPECT_EQ(ratings.wins[1][2], 0.5);
  EXPECT_TRUE(std::isnan(ratings.wins[0][2]));
  EXPECT_EQ(ratings.meetings[0][1], 2);
  EXPECT_EQ(ratings.meetings[0][2], 0);
  EXPECT_GT(ratings.entrants[0].rating.value, ratings.entrants[1].rating.value);
  EXPECT_TRUE(std::isfinite(ratings.entrants[0].rating.value))
      << "an unbeaten entrant stays finite";
  EXPECT_DOUBLE_EQ(ratings.entrants[0].kills.value, 2.0);
  EXPECT_DOUBLE_EQ(ratings.entrants[1].deaths.value, 5.0 / 3);
}

}  // namespace
}  // namespace flywild::tournament
