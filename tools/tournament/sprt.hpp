// The sequential probability ratio test on paired games: is the test
// candidate ELO0 or ELO1 stronger than the base? A pair is two games with
// the same seed in which the candidates swap seats; its score is the test
// candidate's mean of the two (1 when it ranked above the base, 1/2 for a
// tie, 0 below), one of 0, 1/4, 1/2, 3/4, 1. The test is the generalised
// SPRT on the counts of these five scores (the pentanomial counts): the
// log-likelihood ratio of the counts' most likely distributions whose mean
// is the score of ELO1 and of ELO0. Pure functions.
#pragma once

#include <array>
#include <cstdint>

#include "tools/tournament/ratings.hpp"

namespace flywild::tournament {

// pairs[k]: how many pairs scored k/4.
using Pentanomial = std::array<std::int64_t, 5>;

// Pentanomial counts of no pair at all.
constexpr Pentanomial noPairs = {0, 0, 0, 0, 0};

// The expected score of a player elo points stronger (logistic scale: 400
// more is 10 to 1), and its inverse; eloOfScore(0) is -infinity.
double scoreOfElo(double elo);
double eloOfScore(double score);

// The hypotheses and error rates: H0 "test is elo0 stronger", H1 "test is
// elo1 stronger"; alpha is the chance of accepting H1 when H0 holds, beta
// of accepting H0 when H1 holds. Requires elo0 < elo1 and alpha, beta in
// (0, 1/2).
struct SprtSettings {
  double elo0 = 0;
  double elo1 = 5;
  double alpha = 0.05;
  double beta = 0.05;

  friend bool operator==(const SprtSettings&, const SprtSettings&) = default;
};

enum class SprtVerdict { none, h0, h1 };

struct SprtState {
  double llr = 0;
  double lower = 0;  // log(beta / (1 - alpha)): at or below it, accept H0
  double upper = 0;  // log((1 - beta) / alpha): at or above it, accept H1
  SprtVerdict verdict = SprtVerdict::none;
};

// The log-likelihood ratio of the counts for H1 against H0. Every count is
// raised by a thousandth of a pair, so that counts with empty scores (a
// handful of pairs, or a test that always wins) still have a finite ratio.
double sprtLlr(const Pentanomial& pairs, double elo0, double elo1);

// The test's state after the pairs.
SprtState sprt(const Pentanomial& pairs, const SprtSettings& settings);

// The Elo difference of the mean pair score, with the 95% interval of the
// mean by its standard error, mapped to Elo. Where every pair scored alike
// or the mean is 0 or 1, one pseudo-pair scoring 0 and one scoring 1 are
// added, so that the interval has a width and the Elo is finite; where the
// interval of the mean would reach 0 or 1, it is taken on the Elo scale by
// the slope of the Elo at the mean. All 0 for no pairs.
Estimate pairElo(const Pentanomial& pairs);

}  // namespace flywild::tournament
