#include "pilot/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace flywild {
namespace {

TEST(Random, SequenceOfTheFixedSeedNeverChanges) {
  // Every run on every machine draws exactly these; a change here changes
  // the bot's behaviour.
  Random random;
  EXPECT_EQ(random.next(), 0x6cae7922abe5e801u);
  EXPECT_EQ(random.next(), 0x69be5a6605dbd0e3u);
  EXPECT_EQ(random.next(), 0xc9859f665b510dedu);
  EXPECT_EQ(random.next(), 0xd5dcd5f72f4ec7fdu);

  Random dice;
  std::vector<std::int64_t> rolls;
  rolls.reserve(12);
  for (int i = 0; i < 12; ++i) rolls.push_back(dice.below(6));
  EXPECT_EQ(rolls, (std::vector<std::int64_t>{5, 3, 3, 3, 5, 1, 3, 5, 3, 3, 3, 4}));
  EXPECT_EQ(dice.draws(), 12u);
}

TEST(Random, BoundedDrawsAreUniformWithoutModuloBias) {
  // For n = 3 * 2^61, taking x % n of every 64-bit x would make 0..2^62-1
  // twice as likely as the rest: the thirds of the range below n would come
  // out in the ratio 2 : 2 : 1. Rejection keeps them equal.
  constexpr std::int64_t kN = std::int64_t{3} << 61;
  constexpr int kDraws = 30000;
  std::array<int, 3> thirds{};
  Random random(7);
  for (int i = 0; i < kDraws; ++i) {
    const std::int64_t x = random.below(kN);
    ASSERT_GE(x, 0);
    ASSERT_LT(x, kN);
    ++thirds[static_cast<std::size_t>(x >> 61)];
  }
  for (const int count : thirds) {
    EXPECT_NEAR(count, kDraws / 3.0, kDraws / 30.0);
  }
}

TEST(Random, SmallBoundsCoverTheirRange) {
  Random random(11);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(random.below(1), 0);
  std::array<int, 5> counts{};
  for (int i = 0; i < 5000; ++i) ++counts[static_cast<std::size_t>(random.below(5))];
  for (const int count : counts) EXPECT_NEAR(count, 1000, 150);
}

}  // namespace
}  // namespace flywild
