#include "tools/tournament/sprt.hpp"

#include <gtest/gtest.h>

#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/random/splitmix.hpp"

namespace flywild::tournament {
namespace {

TEST(Sprt, EloAndScoreAreInverses) {
  EXPECT_DOUBLE_EQ(scoreOfElo(0), 0.5);
  EXPECT_NEAR(scoreOfElo(400), 10.0 / 11, 1e-12);
  for (const double elo : {-700.0, -50.0, 0.0, 5.0, 50.0, 300.0}) {
    EXPECT_NEAR(eloOfScore(scoreOfElo(elo)), elo, 1e-9) << elo;
  }
  EXPECT_TRUE(std::isinf(eloOfScore(1)));
}

TEST(Sprt, TheRatioLeansTowardTheHypothesisTheCountsFit) {
  const SprtSettings settings{0, 50, 0.05, 0.05};
  struct Case {
    const char* name;
    Pentanomial pairs;
    double lowest;  // the LLR lies in [lowest, highest]
    double highest;
    SprtVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"no pairs", noPairs, 0, 0, SprtVerdict::none},
      {"even, few", {1, 2, 4, 2, 1}, -0.5, 0, SprtVerdict::none},
      {"even, many", {100, 200, 400, 200, 100}, -100, -2.95, SprtVerdict::h0},
      {"the test wins most pairs", {5, 20, 100, 300, 100}, 2.95, 1000, SprtVerdict::h1},
      {"the test wins every pair", {0, 0, 0, 0, 30}, 2.95, 1000, SprtVerdict::h1},
      {"the test loses every pair", {30, 0, 0, 0, 0}, -1000, -2.95, SprtVerdict::h0},
  };
  for (const Case& test : cases) {
    const SprtState state = sprt(test.pairs, settings);
    EXPECT_GE(state.llr, test.lowest) << test.name;
    EXPECT_LE(state.llr, test.highest) << test.name;
    EXPECT_TRUE(std::isfinite(state.llr)) << test.name;
    EXPECT_EQ(state.verdict, test.verdict) << test.name;
    EXPECT_NEAR(state.upper, std::log(19.0), 1e-12);
    EXPECT_NEAR(state.lower, -std::log(19.0), 1e-12);
  }
}

TEST(Sprt, TheEloEstimateIsTheMeanPairScore) {
  const Estimate even = pairElo({10, 20, 40, 20, 10});
  EXPECT_NEAR(even.value, 0, 1e-9);
  EXPECT_LT(even.low, -20);
  EXPECT_NEAR(even.high, -even.low, 1e-9);
  // Mean score 0.75: 3 to 1, about 191 Elo.
  EXPECT_NEAR(pairElo({0, 0, 10, 0, 10}).value, eloOfScore(0.75), 1e-9);
  const Estimate none = pairElo(noPairs);
  EXPECT_EQ(none.value, 0);
}

// Pairs that all scored alike, or a test that won (or lost) every pair,
// still get a finite estimate with an interval of some width.
TEST(Sprt, TheEloEstimateStaysHonestWhenEveryPairScoresAlike) {
  const Estimate halves = pairElo({0, 0, 2, 0, 0});
  EXPECT_NEAR(halves.value, 0, 1e-9);
  EXPECT_LT(halves.low, -100);
  EXPECT_GT(halves.high, 100);
  const Estimate threeQuarters = pairElo({0, 0, 0, 2, 0});
  EXPECT_LT(threeQuarters.low, threeQuarters.value);
  EXPECT_LT(threeQuarters.value, threeQuarters.high);
  for (const Pentanomial& pairs : {Pentanomial{0, 0, 0, 0, 12}, Pentanomial{12, 0, 0, 0, 0}}) {
    const Estimate e = pairElo(pairs);
    EXPECT_TRUE(std::isfinite(e.value) && std::isfinite(e.low) && std::isfinite(e.high));
    EXPECT_LT(e.low, e.value);
    EXPECT_LT(e.value, e.high);
  }
  EXPECT_GT(pairElo({0, 0, 0, 0, 12}).low, 0) << "12 of 12 won pairs are no luck";
  EXPECT_LT(pairElo({12, 0, 0, 0, 0}).high, 0);
}

// Pairs of two independent games of a test candidate `elo` stronger, where
// a game is drawn (a tie) with odds `draw`.
struct PairModel {
  std::array<double, 5> probability{};
  double variance = 0;  // of the pair score
};

PairModel pairModel(double elo, double draw) {
  const double score = scoreOfElo(elo);
  const double win = score - draw / 2;
  const std::array<double, 3> game = {1 - win - draw, draw, win};  // 0, 1/2, 1
  PairModel model;
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t b = 0; b < 3; ++b) model.probability[a + b] += game[a] * game[b];
  }
  double mean = 0;
  double squares = 0;
  for (std::size_t k = 0; k < 5; ++k) {
    mean += model.probability[k] * static_cast<double>(k) / 4;
    squares += model.probability[k] * static_cast<double>(k * k) / 16;
  }
  model.variance = squares - mean * mean;
  return model;
}

struct Simulated {
  double acceptedH1 = 0;  // share of runs
  double meanPairs = 0;
  double undecided = 0;
};

Simulated simulate(const SprtSettings& settings, double truth, int runs, int maxPairs,
                   std::uint64_t seed) {
  const PairModel model = pairModel(truth, 0.2);
  std::uint64_t random = seed;
  Simulated result;
  for (int run = 0; run < runs; ++run) {
    Pentanomial pairs = noPairs;
    SprtVerdict verdict = SprtVerdict::none;
    int played = 0;
    while (verdict == SprtVerdict::none && played < maxPairs) {
      double draw = unitInterval(splitMix64(random));
      std::size_t k = 0;
      while (k < 4 && (draw -= model.probability[k]) >= 0) ++k;
      pairs[k] += 1;
      ++played;
      verdict = sprt(pairs, settings).verdict;
    }
    result.acceptedH1 += verdict == SprtVerdict::h1;
    result.undecided += verdict == SprtVerdict::none;
    result.meanPairs += played;
  }
  result.acceptedH1 /= runs;
  result.undecided /= runs;
  result.meanPairs /= runs;
  return result;
}

// The pairs a fixed-length test of the same error rates needs (normal
// approximation of the mean pair score, one-sided at each bound).
double fixedLengthPairs(const SprtSettings& settings) {
  const boost::math::normal_distribution<double> normal;
  const double z = boost::math::quantile(normal, 1 - settings.alpha) +
                   boost::math::quantile(normal, 1 - settings.beta);
  const double spread = std::sqrt(pairModel((settings.elo0 + settings.elo1) / 2, 0.2).variance);
  const double gap = scoreOfElo(settings.elo1) - scoreOfElo(settings.elo0);
  return std::pow(z * spread / gap, 2);
}

// Runs with a known truth: at ELO0 the test accepts H1 about alpha of the
// time, at ELO1 about 1 - beta, within the Monte-Carlo error (three
// standard errors), and on average in well under the pairs of a
// fixed-length test of the same error rates. Bounds far apart keep the runs
// short enough for the suite; SPRT_TABLE=1 prints the doc's bigger table
// (run it from a release build).
TEST(Sprt, ErrorRatesAndLengthMatchTheSettingsInSimulation) {
  struct Case {
    SprtSettings settings;
    int runs;
    // Wald's bounds ignore the overshoot past them, which with few pairs
    // of large steps leaves the error rates well below the settings: such
    // a row shows that and is not held to them.
    bool heldToRates = true;
  };
  std::vector<Case> cases = {{{0, 50, 0.05, 0.05}, 1000}, {{0, 50, 0.1, 0.02}, 1000}};
  if (std::getenv("SPRT_TABLE") != nullptr) {
    cases = {{{0, 50, 0.05, 0.05}, 4000},
             {{0, 20, 0.05, 0.05}, 2000},
             {{-10, 10, 0.05, 0.05}, 2000},
             {{0, 150, 0.05, 0.05}, 10000, false}};
  }
  std::uint64_t seed = 19;
  for (const Case& test : cases) {
    const SprtSettings& settings = test.settings;
    const double fixed = fixedLengthPairs(settings);
    const int cap = static_cast<int>(20 * fixed);
    const Simulated atElo0 = simulate(settings, settings.elo0, test.runs, cap, seed++);
    const Simulated atElo1 = simulate(settings, settings.elo1, test.runs, cap, seed++);
    const double alphaError = std::sqrt(settings.alpha * (1 - settings.alpha) / test.runs);
    const double betaError = std::sqrt(settings.beta * (1 - settings.beta) / test.runs);
    std::printf("| %g, %g | %g, %g | %d | %.4f ± %.4f | %.4f ± %.4f | %.1f | %.1f | %.0f |\n",
                settings.elo0, settings.elo1, settings.alpha, settings.beta, test.runs,
                atElo0.acceptedH1, alphaError, 1 - atElo1.acceptedH1, betaError, atElo0.meanPairs,
                atElo1.meanPairs, fixed);
    if (test.heldToRates) {
      EXPECT_NEAR(atElo0.acceptedH1, settings.alpha, 3 * alphaError);
      EXPECT_NEAR(1 - atElo1.acceptedH1, settings.beta, 3 * betaError);
    }
    EXPECT_EQ(atElo0.undecided + atElo1.undecided, 0);
    EXPECT_LT(atElo0.meanPairs, 0.75 * fixed);
    EXPECT_LT(atElo1.meanPairs, 0.75 * fixed);
  }
}

}  // namespace
}  // namespace flywild::tournament
