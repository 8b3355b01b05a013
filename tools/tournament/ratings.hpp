// Ratings of the entrants from the games they played: a Bradley-Terry
// model fitted to every pair of players in every game (the better rank wins
// the pair, equal ranks are half a win each), with 95% intervals from a
// bootstrap over games; mean kills and deaths per game with intervals from
// the same resamples; and the pairwise win matrix. Pure functions.
#pragma once

#include <cstdint>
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

struct Ratings {
  std::vector<EntrantRating> entrants;
  // wins[i][j]: the share of the meetings of i and j in which i ranked
  // above j (ties half); meetings[i][j]: how often they met.
  std::vector<std::vector<double>> wins;
  std::vector<std::vector<int>> meetings;
};

// Strengths of the Bradley-Terry model on the Elo scale, mean 0, fitted to
// the outcomes by the minorise-maximise iteration. Each entrant gets one
// won and one lost virtual meeting with an average player (the geometric
// mean of all), so that an entrant that always wins or never does still
// has a finite rating.
std::vector<double> fitStrengths(const std::vector<Outcome>& outcomes, int entrants);

// The full analysis; the bootstrap draws `rounds` resamples of the games
// from a generator seeded with seed.
Ratings rate(const std::vector<Outcome>& outcomes, int entrants, int rounds, std::uint64_t seed);

}  // namespace flywild::tournament
