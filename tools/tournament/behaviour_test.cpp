/*
 * Checks the interval arithmetic against known values, and then the whole path from game results
 * to entrant figures. The second test builds results with the player helper, whose figures are
 * simple multiples of its arguments, so the expected means and maxima can be worked out by hand.
 * It also mixes in a game without measurements and a player without a command.
 */
#include "tools/tournament/behaviour.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace flywild::tournament {
namespace {

TEST(MeanWithInterval, StudentTIntervalOfTheMean) {
  struct Case {
    std::vector<double> samples;
    double mean;
    double low;
    double high;
  };
  const double nan = std::nan("");
  for (const Case& c : {
           Case{{}, nan, nan, nan},
           Case{{5}, 5, nan, nan},
           Case{{4, 4}, 4, 4, 4},
           // t(2 degrees, 0.975) = 4.3027, standard error 1/sqrt(3).
           Case{{1, 2, 3}, 2, 2 - 2.48414, 2 + 2.48414},
       }) {
    const Estimate estimate = meanWithInterval(c.samples);
    // NaN does not equal itself, so a wanted NaN is tested with isnan. A NaN where a number is
    // wanted fails, because its comparison is false.
    const auto same = [](double got, double wanted) {
      return std::isnan(wanted) ? std::isnan(got) : std::abs(got - wanted) < 1e-4;
    };
    EXPECT_TRUE(same(estimate.value, c.mean)) << c.samples.size() << ": " << estimate.value;
    EXPECT_TRUE(same(estimate.low, c.low)) << c.samples.size() << ": " << estimate.low;
    EXPECT_TRUE(same(estimate.high, c.high)) << c.samples.size() << ": " << estimate.high;
  }
}

arena::PlayerResult player(std::string name, std::int64_t p50Micros, std::int64_t sent,
                           std::optional<double> cpu, std::string endText) {
  arena::PlayerResult made;
  made.name = name;
  made.command = name;
  made.rank = 1;
  made.end = "clean";
  made.endText = std::move(endText);
  // A median of 0 sets the reaction count to 0, which means not measured. Otherwise the 99th
  // percentile is twice the median and the maximum three times it.
  made.traffic = {name,
                  sent,
                  sent,
                  1,
                  2,
                  sent,
                  {p50Micros > 0 ? 10 : 0, p50Micros, 2 * p50Micros, 3 * p50Micros}};
  // Without a cpu time there is no usage at all; with one, the peak memory is 10 × 2^20 bytes, or
  // 10 MiB.
  if (cpu) made.usage = ChildUsage{*cpu, std::int64_t{10} << 20};
  return made;
}

// Two games of "quick" and "slow", and a game read from an older result
// that measured nothing: that game counts as played but gives no figures;
// a player the arena did not start (no command) is no entrant's.
TEST(Behaviours, AveragesEachEntrantsMeasuredGames) {
  TournamentPlan plan;
  plan.entrants = {{"quick", "quick", "quick"}, {"slow", "slow", "slow"}};
  Collected collected;
  collected.finished.push_back({0,
                                {1,
                                 30,
                                 100,
                                 {player("quick", 4000, 100, 1.0, "exited 0"),
                                  player("slow", 40000, 50, 2.0, "exited 0")}}});
  collected.finished.push_back({1,
                                {2,
                                 30,
                                 100,
                                 {player("quick", 6000, 100, 3.0, "exited 0"),
                                  player("slow", 60000, 50, 4.0, "killed by SIGSEGV")}}});
  arena::PlayerResult old = player("slow", 0, 0, std::nullopt, "");
  // With no end text, the ending counted is the plain "clean".
  old.endText.reset();
  arena::PlayerResult visitor = player("quick", 1, 1, 9.0, "exited 0");
  // Its name is quick's, so counting it would raise quick's games to 3 and its mean cpu time above
  // 2.
  visitor.command.reset();
  collected.finished.push_back({2, {3, 30, 100, {old, visitor}}});

  const std::vector<EntrantBehaviour> all = behaviours(plan, collected);
  ASSERT_EQ(all.size(), 2u);
  const EntrantBehaviour& quick = all[0];
  EXPECT_EQ(quick.games, 2);
  // The mean of 4 and 6 ms.
  EXPECT_DOUBLE_EQ(quick.reactionP50Ms.value, 5.0);
  EXPECT_LT(quick.reactionP50Ms.low, 5.0);
  EXPECT_GT(quick.reactionP50Ms.high, 5.0);
  // Three times the larger median: 3 × 6000 µs = 18 ms.
  EXPECT_DOUBLE_EQ(quick.reactionMaxMs, 18.0);
  EXPECT_DOUBLE_EQ(quick.commandsPerState.value, 0.99);
  EXPECT_DOUBLE_EQ(quick.cpuSeconds.value, 2.0);
  EXPECT_DOUBLE_EQ(quick.peakMemoryMiB, 10.0);
  EXPECT_EQ(endsText(quick.ends), "exited 0 ×2");

  const EntrantBehaviour& slow = all[1];
  EXPECT_EQ(slow.games, 3);
  // The mean of 40 and 60 ms: the unmeasured third game counts in games but not here.
  EXPECT_DOUBLE_EQ(slow.reactionP50Ms.value, 50.0);
  EXPECT_DOUBLE_EQ(slow.droppedStates.value, 2.0);
  EXPECT_DOUBLE_EQ(slow.cpuSeconds.value, 3.0);
  // Three endings of one game each, so the order is alphabetical.
  EXPECT_EQ(endsText(slow.ends), "clean ×1, exited 0 ×1, killed by SIGSEGV ×1");
}

}  // namespace
}  // namespace flywild::tournament
