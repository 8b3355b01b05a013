// The tuner as pure functions: its step on a simulated game of known
// optimum, the --tune text, the command's placeholders and the ranges kept.
#include "tools/tournament/tune.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

namespace flywild::tournament {
namespace {

// A simulated game of three whole-number parameters whose strength in Elo
// is -800 times the squared distance from (6, 20, 12), each coordinate a
// share of its range: the start (the ranges' middle) is about 185 Elo
// below the best point. A pair is two independent games won with the
// logistic chance of the strength difference.
struct SimulatedGame {
  std::vector<double> best = {6, 20, 12};
  TuneSettings settings;

  explicit SimulatedGame(int pairs) {
    settings.parameters = {{"wandl", 1, 30, 1}, {"wandr", 1, 30, 1}, {"thrust", 1, 60, 1}};
    settings.command = "flyWild";
    settings.gains = defaultGains(pairs);
  }

  // Distance from the best point, in shares of each range.
  double distance(const std::vector<double>& point) const {
    double sum = 0;
    for (std::size_t i = 0; i < best.size(); ++i) {
      const TuneParameter& p = settings.parameters[i];
      const double share = (point[i] - best[i]) / (p.high - p.low);
      sum += share * share;
    }
    return std::sqrt(sum);
  }

  double elo(const std::vector<double>& point) const {
    const double d = distance(point);
    return -800 * d * d;
  }

  // The settings found after `pairs` pairs.
  std::vector<double> tune(int pairs, std::uint64_t seed) const {
    std::mt19937_64 luck(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<double> theta = startingPoint(settings);
    for (int k = 0; k < pairs; ++k) {
      const TunePair pair = proposePair(settings, seed, k, theta);
      const double win = 1 / (1 + std::pow(10, -(elo(pair.plus) - elo(pair.minus)) / 400));
      const double score = ((unit(luck) < win ? 1 : 0) + (unit(luck) < win ? 1 : 0)) / 2.0;
      theta = spsaStep(settings, pair, score, theta);
    }
    return settled(settings, theta);
  }
};

TEST(Tune, SpsaReachesTheBestPointOfASimulatedGame) {
  // From 0.48 of the ranges away: within 0.25 in 200 games and 0.15 in
  // 500, on every one of 12 seeds, and nearer on average.
  struct Budget {
    int pairs;
    double worst;
    double mean;
  };
  for (const Budget budget : {Budget{100, 0.25, 0.15}, Budget{250, 0.15, 0.1}}) {
    const SimulatedGame game(budget.pairs);
    EXPECT_GT(game.distance(startingPoint(game.settings)), 0.45);
    double sum = 0;
    constexpr int seeds = 12;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
      const std::vector<double> found = game.tune(budget.pairs, seed);
      EXPECT_LT(game.distance(found), budget.worst)
          << budget.pairs << " pairs, seed " << seed << ": " << found[0] << " " << found[1] << " "
          << found[2];
      sum += game.distance(found);
    }
    EXPECT_LT(sum / seeds, budget.mean) << budget.pairs << " pairs";
  }
}

TEST(Tune, StrengthEstimateFollowsTheGain) {
  // Over many simulated runs the estimate of the strength gained is
  // positive and below the true gain on average: the pairs' luck is not
  // counted as gain, and scores far from 1/2 understate the Elo between the
  // points (about half the true gain here).
  const SimulatedGame game(100);
  double estimated = 0;
  double gained = 0;
  constexpr int runs = 40;
  for (std::uint64_t seed = 1; seed <= runs; ++seed) {
    std::mt19937_64 luck(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<TunePair> pairs;
    std::map<int, double> scores;
    std::vector<double> theta = startingPoint(game.settings);
    for (int k = 0; k < 100; ++k) {
      pairs.push_back(proposePair(game.settings, seed, k, theta));
      const TunePair& pair = pairs.back();
      const double win =
          1 / (1 + std::pow(10, -(game.elo(pair.plus) - game.elo(pair.minus)) / 400));
      scores[k] = ((unit(luck) < win ? 1 : 0) + (unit(luck) < win ? 1 : 0)) / 2.0;
      theta = spsaStep(game.settings, pair, scores[k], theta);
    }
    const TuneProgress progress = tuneProgress(game.settings, pairs, scores);
    EXPECT_EQ(progress.theta, theta);
    estimated += progress.rows.back().elo;
    gained += game.elo(pairs.back().theta) - game.elo(startingPoint(game.settings));
  }
  EXPECT_GT(estimated / runs, 0.3 * gained / runs);
  EXPECT_LT(estimated / runs, gained / runs);
}

TEST(Tune, ParsesRangesAndRejectsBadOnes) {
  struct Good {
    const char* text;
    TuneParameter parameter;
  };
  for (const Good& good :
       {Good{"wandl=1..30", {"wandl", 1, 30, 1}}, Good{"thrust=2..100:2", {"thrust", 2, 100, 2}},
        Good{"{speed}=0.5..2", {"speed", 0.5, 2, 0}},
        Good{"speed=0.5..2:0.25", {"speed", 0.5, 2, 0.25}}, Good{"x=-3..3", {"x", -3, 3, 1}}}) {
    std::string error;
    const std::optional<TuneParameter> parsed = parseTuneParameter(good.text, error);
    ASSERT_TRUE(parsed) << good.text << ": " << error;
    EXPECT_EQ(*parsed, good.parameter) << good.text;
  }
  struct Bad {
    const char* text;
    const char* says;
  };
  for (const Bad& bad :
       {Bad{"wandl", "no '='"}, Bad{"=1..3", "no name"}, Bad{"wa-ndl=1..3", "letters, digits"},
        Bad{"wandl=1-30", "no LOW..HIGH"}, Bad{"wandl=a..3", "numbers"},
        Bad{"wandl=30..1", "below HIGH"}, Bad{"wandl=3..3", "below HIGH"},
        Bad{"wandl=1..30:0", "above 0"}, Bad{"wandl=1..30:40", "at most HIGH - LOW"},
        Bad{"wandl=1..30:x", "STEP is a number"}}) {
    std::string error;
    EXPECT_FALSE(parseTuneParameter(bad.text, error)) << bad.text;
    EXPECT_NE(error.find(bad.says), std::string::npos) << bad.text << ": " << error;
  }
}

TEST(Tune, CommandPlaceholdersMustMatchTheParameters) {
  const std::vector<TuneParameter> speed = {{"speed", 0.5, 2, 0}};
  const std::vector<TuneParameter> wandl = {{"wandl", 1, 30, 1}};
  struct Case {
    std::vector<TuneParameter> parameters;
    const char* command;
    bool flyWild;
    const char* says;  // empty: accepted
  };
  for (const Case& check : {
           Case{speed, "/bin/bot --speed {speed}", false, ""},
           Case{wandl, "/x/flyWild -thrust 12", true, ""},
           Case{wandl, "/x/flyWild -wandl {wandl}", true, ""},
           Case{speed, "/bin/bot --speed {sped}", false, "placeholder {sped}"},
           Case{speed, "/bin/bot --speed 1", false, "neither a placeholder"},
           Case{wandl, "/bin/bot", false, "does not run flyWild"},
           Case{{{"wandl", 1.5, 30, 0}}, "/x/flyWild", true, "whole numbers"},
       }) {
    const std::string wrong = checkTunedCommand(check.parameters, check.command, check.flyWild);
    if (std::string(check.says).empty()) {
      EXPECT_EQ(wrong, "") << check.command;
    } else {
      EXPECT_NE(wrong.find(check.says), std::string::npos) << check.command << ": " << wrong;
    }
  }
  TuneSettings settings;
  settings.parameters = {{"speed", 0.5, 2, 0}, {"wandl", 1, 30, 1}};
  settings.command = "/x/flyWild --speed {speed} -s {speed}";
  EXPECT_EQ(tunedCommand(settings, {0.75, 6}), "/x/flyWild --speed 0.75 -s 0.75 -wandl 6");
}

TEST(Tune, PointsStayOnTheStepsAndInsideTheRanges) {
  TuneSettings settings;
  settings.parameters = {{"a", 1, 5, 1}, {"b", 0, 10, 2.5}, {"c", 0, 1, 0}};
  settings.command = "/bin/bot {a} {b} {c}";
  settings.gains = defaultGains(50);
  // Perturbations never smaller than a step, so a whole-number parameter's
  // two points always differ.
  settings.gains.c = 0.01;
  const std::vector<std::vector<double>> thetas = {{1, 0, 0}, {5, 10, 1}, {2.6, 3.3, 0.5}};
  for (const std::vector<double>& theta : thetas) {
    for (int k = 0; k < 20; ++k) {
      const TunePair pair = proposePair(settings, 7, k, theta);
      for (std::size_t i = 0; i < 3; ++i) {
        const TuneParameter& p = settings.parameters[i];
        for (const double value : {pair.plus[i], pair.minus[i]}) {
          EXPECT_GE(value, p.low);
          EXPECT_LE(value, p.high);
          if (p.step > 0) {
            EXPECT_DOUBLE_EQ(std::fmod(value - p.low, p.step), 0) << value;
          }
        }
        if (p.step > 0) {
          EXPECT_NE(pair.plus[i], pair.minus[i]);
        }
      }
      // A whole pair won (or lost) moves θ, which stays inside.
      for (const double score : {0.0, 1.0}) {
        std::vector<double> moved = theta;
        for (int step = 0; step < 50; ++step) moved = spsaStep(settings, pair, score, moved);
        for (std::size_t i = 0; i < 3; ++i) {
          EXPECT_GE(moved[i], settings.parameters[i].low);
          EXPECT_LE(moved[i], settings.parameters[i].high);
        }
      }
    }
  }
  EXPECT_EQ(settled(settings, {2.6, 3.3, 0.123}), (std::vector<double>{3, 2.5, 0.123}));
  EXPECT_EQ(snapped({"t", 0, 10, 3}, 10), 9);  // the last step inside the range
}

TEST(Tune, PairsFileReadsBackAndRejectsDamage) {
  TuneSettings settings;
  settings.parameters = {{"a", 1, 5, 1}, {"c", 0, 1, 0}};
  std::vector<TunePair> pairs = {proposePair(settings, 3, 0, {3, 0.5}),
                                 proposePair(settings, 3, 1, {3.2, 0.45})};
  std::string error;
  const std::optional<std::vector<TunePair>> back = parseTunePairs(tunePairsText(pairs), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, pairs);
  EXPECT_FALSE(parseTunePairs("{\"Pair\":0}\n", error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

}  // namespace
}  // namespace flywild::tournament
