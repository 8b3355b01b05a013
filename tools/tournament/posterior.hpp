// The posterior of the Bradley-Terry strengths under a normal prior, and
// profile intervals of linear combinations of them (one entrant's rating
// against the mean, or the difference of two). Pure functions.
#pragma once

#include <vector>

namespace flywild::tournament {

// The data of the model: won[i][j] is the weight of the meetings of i and j
// that i won (a tie gives half to each), so that won[i][j] + won[j][i] is
// the weight of their meetings. Strengths are natural logs of odds: i ranks
// above j with odds exp(strength[i] - strength[j]).
struct PairWeights {
  std::vector<std::vector<double>> won;
};

// The log posterior (up to a constant) with independent normal priors of
// mean 0 and standard deviation priorDeviation (natural units) on every
// strength. Strictly concave, so it has one maximum.
double logPosterior(const PairWeights& data, double priorDeviation,
                    const std::vector<double>& strength);

// The strengths at the posterior's maximum. Their sum is 0: the likelihood
// sees only differences, so the prior alone sets the level.
std::vector<double> posteriorMode(const PairWeights& data, double priorDeviation);

// A value of combination . strength and its interval: the values t where
// the log posterior maximised under combination . strength == t is within
// half the chi-squared(1) quantile of `level` of its overall maximum.
// combination must not be all zeros. low < value < high, all finite.
struct ProfileInterval {
  double value = 0;
  double low = 0;
  double high = 0;
};
ProfileInterval profileInterval(const PairWeights& data, double priorDeviation,
                                const std::vector<double>& mode,
                                const std::vector<double>& combination, double level);

}  // namespace flywild::tournament
