// Ratings of the entrants from the games they played: a Bradley-Terry
// model fitted to every pair of players in every game (the better rank wins
// the pair, equal ranks are half a win each) under a normal prior, with 95%
// profile intervals of the posterior for every rating and every difference
// of two; mean kills and deaths per game with intervals from a bootstrap
// over games; the pairwise win matrix; and the verdict in words. Pure
// functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flywild::tournament {

// One played game, as the ratings need it: per seat, the entrant and its
// rank (1 best; equal ranks tie) and score.
struct Outcome {
  std::vector<int> entrants;
  std::vector<int> ranks;
  std::vector<std::int64_t> kills;
  std::vector<std::int64_t> deaths;
};

// A value with its 95% interval.
struct Estimate {
  double value = 0;
  double low = 0;
  double high = 0;
};

struct EntrantRating {
  int games = 0;
  Estimate rating;  // on the Elo scale: 400 more means 10 to 1 to rank above
  Estimate kills;   // per game
  Estimate deaths;  // per game
};

// The prior of every rating, on the Elo scale: normal with mean 0 and this
// standard deviation. It matters only where the games say little (an entrant
// that won every game, or a handful of games); there it keeps the rating
// finite and its interval honest, as wide as the prior allows.
constexpr double ratingPriorDeviation = 400;

struct Ratings {
  std::vector<EntrantRating> entrants;
  // differences[i][j]: the rating of i minus that of j, with its 95%
  // interval (value 0 on the diagonal).
  std::vector<std::vector<Estimate>> differences;
  // wins[i][j]: the share of the meetings of i and j in which i ranked
  // above j (ties half); meetings[i][j]: how often they met.
  std::vector<std::vector<double>> wins;
  std::vector<std::vector<int>> meetings;
};

// Strengths of the Bradley-Terry model on the Elo scale, mean 0: the
// posterior's maximum under the prior above. In a game of k players each of
// its pairs weighs 3/(k+1) of a meeting: a player's pair results in one
// game are not independent (their sum is its rank), and this weight gives
// the likelihood the curvature of their true variance among equals.
std::vector<double> fitStrengths(const std::vector<Outcome>& outcomes, int entrants);

// The full analysis; the bootstrap of the kills and deaths draws `rounds`
// resamples of the games from a generator seeded with seed.
Ratings rate(const std::vector<Outcome>& outcomes, int entrants, int rounds, std::uint64_t seed);

// How the ratings and their intervals are made, in a paragraph for reports.
std::string ratingsMethod();

// The ratings in words, names[i] naming entrant i: who ranks above whom
// with 95% confidence (the interval of their difference above 0), and
// which pairs the games cannot tell apart.
std::string verdict(const Ratings& ratings, const std::vector<std::string>& names);

}  // namespace flywild::tournament
