/*
 * Drives the clock with time points made by hand, so that an hour passes without waiting. Both
 * tests carry one clock through a chain of changes, so each expected frame depends on the calls
 * before it.
 */
#include "arena/record/replay_clock.hpp"

#include <gtest/gtest.h>

namespace flywild::arena {
namespace {

using namespace std::chrono_literals;

TEST(ReplayClock, PlaysAtTheTickRateTimesTheSpeedAndStopsAtTheEnd) {
  ReplayClock::Clock::time_point now{};
  ReplayClock clock(1000, 30, 10, now);
  EXPECT_EQ(clock.frame(now), 10u);
  EXPECT_EQ(clock.frame(now + 1s), 40u);
  now += 1s;
  clock.faster(now);
  clock.faster(now);
  EXPECT_EQ(clock.speed(), 4);
  // The first faster call anchored frame 40; two seconds at 30 ticks and speed 4 add 2 * 30 * 4 =
  // 240.
  EXPECT_EQ(clock.frame(now + 2s), 40u + 240u);
  for (int i = 0; i < 10; ++i) clock.faster(now);
  EXPECT_EQ(clock.speed(), 16);
  for (int i = 0; i < 10; ++i) clock.slower(now);
  EXPECT_EQ(clock.speed(), 0.25);
  EXPECT_EQ(clock.frame(now + 1s), 47u);  // 7.5 frames shown as 7
  EXPECT_EQ(clock.frame(now + 1h), 999u);
  EXPECT_TRUE(clock.atEnd(now + 1h));
}

TEST(ReplayClock, PausesStepsAndSeeks) {
  ReplayClock::Clock::time_point now{};
  ReplayClock clock(100, 10, 0, now);
  now += 2s;  // frame 20
  clock.step(1, now);
  EXPECT_TRUE(clock.paused());
  EXPECT_EQ(clock.frame(now + 1h), 21u);
  clock.step(-30, now);
  EXPECT_EQ(clock.frame(now), 0u);
  clock.seek(500, now);
  EXPECT_EQ(clock.frame(now), 99u);
  // Playing on from the end starts again from the first frame.
  clock.togglePause(now);
  EXPECT_FALSE(clock.paused());
  EXPECT_EQ(clock.frame(now + 1s), 10u);
  clock.togglePause(now + 1s);
  // The toggle before this paused at frame 10, and seek keeps the pause, so four more seconds
  // leave frame 50.
  clock.seek(50, now + 5s);
  EXPECT_EQ(clock.frame(now + 9s), 50u);
}

}  // namespace
}  // namespace flywild::arena
