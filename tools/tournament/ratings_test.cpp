#include "tools/tournament/ratings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "support/splitmix.hpp"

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

// Over many tournaments, the 95% intervals hold the true ratings about 95
// times in 100: at least 85 here, far below what chance would give for
// right intervals, far above what wrong ones give.
TEST(Ratings, IntervalsHoldTheTruthAsOftenAsTheySay) {
  int held = 0;
  int intervals = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    const Synthetic games = synthetic(300, seed);
    const Ratings ratings = rate(games.outcomes, 6, 200, seed);
    for (std::size_t i = 0; i < 6; ++i) {
      const Estimate& rating = ratings.entrants[i].rating;
      EXPECT_LT(rating.low, rating.value);
      EXPECT_GT(rating.high, rating.value);
      held += rating.low <= games.truth[i] && games.truth[i] <= rating.high;
      ++intervals;
    }
  }
  EXPECT_GE(held, intervals * 85 / 100) << held << " of " << intervals;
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
