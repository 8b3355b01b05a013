#include "arena/server/latest_line.hpp"

#include <gtest/gtest.h>

namespace flywild::arena {
namespace {

using Offered = LatestLine::Offered;

// A reader that keeps up gets every line; one that falls behind gets the
// newest line after the one in flight, and each line it skipped is told.
TEST(LatestLine, WritesInTurnAndKeepsOnlyTheNewestWaitingLine) {
  LatestLine lines;
  EXPECT_EQ(lines.offer("1"), Offered::write);
  EXPECT_EQ(lines.inFlight(), "1");
  EXPECT_FALSE(lines.finished());

  EXPECT_EQ(lines.offer("2"), Offered::write);
  EXPECT_EQ(lines.offer("3"), Offered::waits);
  EXPECT_EQ(lines.offer("4"), Offered::replaced);
  EXPECT_EQ(lines.offer("5"), Offered::replaced);
  EXPECT_EQ(lines.inFlight(), "2");
  ASSERT_TRUE(lines.finished());
  EXPECT_EQ(lines.inFlight(), "5");
  EXPECT_EQ(lines.offer("6"), Offered::waits);
  ASSERT_TRUE(lines.finished());
  EXPECT_EQ(lines.inFlight(), "6");
  EXPECT_FALSE(lines.finished());
  EXPECT_EQ(lines.offer("7"), Offered::write);
}

// An empty line is a line like any other, not "nothing waiting".
TEST(LatestLine, AnEmptyLineWaitsAndIsWritten) {
  LatestLine lines;
  lines.offer("header");
  EXPECT_EQ(lines.offer(""), Offered::waits);
  ASSERT_TRUE(lines.finished());
  EXPECT_EQ(lines.inFlight(), "");
  EXPECT_FALSE(lines.finished());
}

// A line aside reaches a reader that never catches up: ticks replace only
// ticks, and it goes first.
TEST(LatestLine, ALineAsideIsReplacedOnlyByItsKindAndGoesFirst) {
  LatestLine lines;
  lines.offer("tick 1");
  EXPECT_EQ(lines.offer("figures 1", LatestLine::Slot::aside), Offered::waits);
  EXPECT_EQ(lines.offer("tick 2"), Offered::waits);
  EXPECT_EQ(lines.offer("tick 3"), Offered::replaced);
  EXPECT_EQ(lines.offer("figures 2", LatestLine::Slot::aside), Offered::replaced);
  EXPECT_EQ(lines.offer("tick 4"), Offered::replaced);
  ASSERT_TRUE(lines.finished());
  EXPECT_EQ(lines.inFlight(), "figures 2");
  ASSERT_TRUE(lines.finished());
  EXPECT_EQ(lines.inFlight(), "tick 4");
  EXPECT_FALSE(lines.finished());
  EXPECT_EQ(lines.offer("figures 3", LatestLine::Slot::aside), Offered::write);
}

}  // namespace
}  // namespace flywild::arena
