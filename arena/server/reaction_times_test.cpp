/*
 * Checks the histogram against hand-worked percentiles, against its own bucket bounds and against
 * exact percentiles of random durations, then checks how states and commands pair up into
 * reactions. The times are made up from a fixed start, so no test depends on the real clock.
 */
#include "arena/server/reaction_times.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace flywild::arena {
namespace {

struct PercentileCase {
  const char* what;
  std::vector<std::int64_t> micros;
  double fraction;
  std::int64_t expected;
};

TEST(MicrosHistogram, PercentilesByNearestRank) {
  std::vector<std::int64_t> oneToHundred(100);
  std::iota(oneToHundred.begin(), oneToHundred.end(), 1);
  // The p99 case, traced: 99 has exponent 6 and 99 >> 2 is 24, so its bucket starts at 96 and is 4
  // wide, and the middle is 96 + 2 = 98.
  const std::vector<PercentileCase> cases = {
      {"nothing added", {}, 0.5, 0},
      {"one value is every percentile", {40000}, 0.99, 40000},
      {"small values are exact", {3, 1, 2, 4}, 0.5, 2},
      {"the rank is rounded up", {10, 20, 30}, 0.5, 20},
      {"p99 of 1 to 100 is the middle of 99's bucket, 96 to 99", oneToHundred, 0.99, 98},
      {"the first rank is the least", {70000, 1000, 90000}, 0.01, 1000},
      {"the top one is the max", {5, 7, 1000000}, 1.0, 1000000},
      {"a bucket's middle stays within the values", {33, 33, 33}, 0.5, 33},
      {"negative durations count as 0", {-5, 0, 9}, 0.5, 0},
  };
  for (const PercentileCase& c : cases) {
    MicrosHistogram histogram;
    for (std::int64_t value : c.micros) histogram.add(value);
    EXPECT_EQ(histogram.percentile(c.fraction), c.expected) << c.what;
  }
}

// Every bucket's lower bound maps to it and the bucket before ends where it
// starts, so the buckets cover the range without gaps or overlaps, each at
// most 1/16 of its lower bound wide.
TEST(MicrosHistogram, BucketsTileTheRange) {
  // Starts at 1, as bucket 0 has none before it to compare with.
  for (std::size_t bucket = 1; bucket < MicrosHistogram::bucketCount; ++bucket) {
    const std::int64_t lower = MicrosHistogram::lowerBound(bucket);
    ASSERT_EQ(MicrosHistogram::bucketOf(lower), bucket);
    ASSERT_EQ(MicrosHistogram::bucketOf(lower - 1), bucket - 1);
    ASSERT_EQ(MicrosHistogram::lowerBound(bucket - 1) + MicrosHistogram::width(bucket - 1), lower);
    if (lower >= 32) {
      ASSERT_LE(MicrosHistogram::width(bucket) * 16, lower);
    }
  }
  // Far beyond the range, yet it must share the last bucket instead of indexing past it.
  EXPECT_EQ(MicrosHistogram::bucketOf(INT64_MAX), MicrosHistogram::bucketCount - 1);
}

// Against the exact percentiles of random durations: within 1/32.
TEST(MicrosHistogram, PercentilesWithinTheirPrecision) {
  // A fixed seed, so a failure can be repeated.
  std::mt19937_64 random(7);
  std::lognormal_distribution<double> durations(9.0, 1.5);  // about 8 ms, wide
  MicrosHistogram histogram;
  std::vector<std::int64_t> values;
  for (int i = 0; i < 20000; ++i) {
    values.push_back(static_cast<std::int64_t>(durations(random)));
    histogram.add(values.back());
  }
  std::sort(values.begin(), values.end());
  for (double fraction : {0.01, 0.5, 0.9, 0.99, 0.999}) {
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
    const auto exact = static_cast<double>(values[rank - 1]);
    // A bucket's middle is at most half a width off, and a width is at most 1/16 of the lower
    // bound, which makes 1/32.
    EXPECT_NEAR(static_cast<double>(histogram.percentile(fraction)), exact, exact / 32 + 1)
        << fraction;
  }
  EXPECT_EQ(histogram.max(), values.back());
}

using Clock = ReactionTimes::Clock;
using std::chrono::microseconds;

// A command line answers every state written before it; one without a
// state waiting measures nothing; the oldest of too many waiting states
// goes unmeasured.
TEST(ReactionTimes, ACommandAnswersEveryWaitingState) {
  const Clock::time_point start{};
  ReactionTimes reactions;
  reactions.commandReceived(start);
  EXPECT_EQ(reactions.histogram().count(), 0);

  reactions.stateWritten(start);
  reactions.stateWritten(start + microseconds(10));
  reactions.commandReceived(start + microseconds(25));
  reactions.commandReceived(start + microseconds(90));
  // The command at 25 answers the states of 0 and 10 with 25 and 15; the one at 90 finds none
  // waiting. Of two reactions, p50 has rank 1, the least, and p99 rank 2, the greatest.
  EXPECT_EQ(reactions.histogram().summary(), (ReactionSummary{2, 15, 25, 25}));

  ReactionTimes flooded;
  // 67 states, written at 0 to 66, are three too many, so those of 0, 1 and 2 are let go. The
  // oldest left is 3, and 100 - 3 gives the maximum of 97.
  for (std::size_t i = 0; i < ReactionTimes::pendingLimit + 3; ++i) {
    flooded.stateWritten(start + microseconds(i));
  }
  flooded.commandReceived(start + microseconds(100));
  EXPECT_EQ(flooded.histogram().count(), static_cast<std::int64_t>(ReactionTimes::pendingLimit));
  EXPECT_EQ(flooded.histogram().max(), 97);
  EXPECT_FALSE(flooded.waiting());
}

}  // namespace
}  // namespace flywild::arena
