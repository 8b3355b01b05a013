#include "tools/tournament/sprt.hpp"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <limits>

namespace flywild::tournament {

namespace {

constexpr std::array<double, 5> pairScores = {0, 0.25, 0.5, 0.75, 1};
// Added to every count: keeps the ratio finite where scores are missing,
// and is far below one pair.
constexpr double pseudoPairs = 1e-3;
constexpr int maxSteps = 100;

struct Shares {
  std::array<double, 5> share{};
  double pairs = 0;
};

Shares sharesOf(const Pentanomial& pairs) {
  Shares shares;
  double total = 0;
  for (std::size_t k = 0; k < 5; ++k) total += static_cast<double>(pairs[k]) + pseudoPairs;
  for (std::size_t k = 0; k < 5; ++k) {
    shares.share[k] = (static_cast<double>(pairs[k]) + pseudoPairs) / total;
    shares.pairs += static_cast<double>(pairs[k]);
  }
  return shares;
}

// The mean log-likelihood per pair of the most likely distribution over the
// five scores with mean `score`, relative to the observed shares: that
// distribution is share[k] / (1 + lambda (x[k] - score)), with lambda the
// root of sum share[k] (x[k] - score) / (1 + lambda (x[k] - score)), a
// decreasing function of lambda on (-1 / (1 - score), 1 / score).
double constrainedLogLikelihood(const Shares& shares, double score) {
  // Newton's method inside a bracket that shrinks with every step; a step
  // that leaves the bracket is replaced by its middle.
  double low = -1 / (1 - score);
  double high = 1 / score;
  double lambda = 0;
  for (int step = 0; step < maxSteps; ++step) {
    double value = 0;
    double derivative = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      const double offset = pairScores[k] - score;
      const double term = offset / (1 + lambda * offset);
      value += shares.share[k] * term;
      derivative -= shares.share[k] * term * term;
    }
    if (value > 0) {
      low = lambda;
    } else {
      high = lambda;
    }
    double next = lambda - value / derivative;
    if (!(next > low && next < high)) next = (low + high) / 2;
    if (std::abs(next - lambda) < 1e-13 * (1 + std::abs(lambda))) break;
    lambda = next;
  }
  double sum = 0;
  for (std::size_t k = 0; k < 5; ++k) {
    sum -= shares.share[k] * std::log1p(lambda * (pairScores[k] - score));
  }
  return sum;
}

}  // namespace

double scoreOfElo(double elo) {
  return 1 / (1 + std::pow(10.0, -elo / 400));
}

double eloOfScore(double score) {
  if (score <= 0) return -std::numeric_limits<double>::infinity();
  if (score >= 1) return std::numeric_limits<double>::infinity();
  return -400 * std::log10(1 / score - 1);
}

double sprtLlr(const Pentanomial& pairs, double elo0, double elo1) {
  const Shares shares = sharesOf(pairs);
  return shares.pairs * (constrainedLogLikelihood(shares, scoreOfElo(elo1)) -
                         constrainedLogLikelihood(shares, scoreOfElo(elo0)));
}

SprtState sprt(const Pentanomial& pairs, const SprtSettings& settings) {
  SprtState state;
  state.llr = sprtLlr(pairs, settings.elo0, settings.elo1);
  state.lower = std::log(settings.beta / (1 - settings.alpha));
  state.upper = std::log((1 - settings.beta) / settings.alpha);
  if (state.llr >= state.upper) state.verdict = SprtVerdict::h1;
  if (state.llr <= state.lower) state.verdict = SprtVerdict::h0;
  return state;
}

Estimate pairElo(const Pentanomial& pairs) {
  double count = 0;
  double sum = 0;
  double squares = 0;
  for (std::size_t k = 0; k < 5; ++k) {
    count += static_cast<double>(pairs[k]);
    sum += static_cast<double>(pairs[k]) * pairScores[k];
    squares += static_cast<double>(pairs[k]) * pairScores[k] * pairScores[k];
  }
  if (count == 0) return {};
  double mean = sum / count;
  double variance = std::max(0.0, squares / count - mean * mean);
  if (variance == 0 || mean == 0 || mean == 1) {
    // Pairs that all scored alike say nothing of the spread, and a score
    // of 0 or 1 has no finite Elo: one pseudo-pair lost and one won
    // (scores 0 and 1) give both.
    count += 2;
    sum += 1;
    squares += 1;
    mean = sum / count;
    variance = squares / count - mean * mean;
  }
  const double z = boost::math::quantile(boost::math::normal_distribution<double>(), 0.975);
  const double standardError = std::sqrt(variance / count);
  const double margin = z * standardError;
  if (mean - margin > 0 && mean + margin < 1) {
    return {eloOfScore(mean), eloOfScore(mean - margin), eloOfScore(mean + margin)};
  }
  // An interval of the score that reaches 0 or 1 has no finite Elo at that
  // end: near the ends it is taken on the Elo scale instead, from the
  // standard error carried over by the slope of the Elo at the mean.
  const double elo = eloOfScore(mean);
  const double slope = 400 / (std::log(10.0) * mean * (1 - mean));
  const double eloMargin = z * standardError * slope;
  return {elo, elo - eloMargin, elo + eloMargin};
}

}  // namespace flywild::tournament
