#include "world/motion.hpp"
#include "world/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace flywild {
namespace {

using fixtures::ship;

// Values the rules compute exactly are written exactly below; the tolerance
// only absorbs the last bit of a cosine or sine of a right angle.
constexpr double kTolerance = 1e-15;

void expectShip(const Player& actual, const Player& expected) {
  EXPECT_NEAR(actual.Energy, expected.Energy, kTolerance);
  EXPECT_EQ(actual.Rotation, expected.Rotation);
  EXPECT_NEAR(actual.VelocityX, expected.VelocityX, kTolerance);
  EXPECT_NEAR(actual.VelocityY, expected.VelocityY, kTolerance);
  EXPECT_NEAR(actual.X, expected.X, kTolerance);
  EXPECT_NEAR(actual.Y, expected.Y, kTolerance);
  EXPECT_EQ(actual.Id, expected.Id);
}

struct MoveCase {
  std::string name;
  Player ship;
  std::optional<Player> expected;
};

TEST(ShipMove, FollowsThePullLimitWrapAndEnergyRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<MoveCase> cases = {
      {"no energy", ship(0.5, 0, 0, 0, 0), std::nullopt},
      {"negative energy", ship(0.5, 0, 0, 0, -3), std::nullopt},
      {"NaN energy", ship(0.5, 0, 0, 0, nan), std::nullopt},
      {"inside the well", ship(0.05, 0.05, 0, 0, 1000), std::nullopt},
      {"just inside the well", ship(0, -0.0999, 0, 0, 1000), std::nullopt},
      // Exactly 0.1 from the centre is not below it: the ship survives.
      {"on the rim of the well", ship(0.1, 0, 0, 0, 1000),
       ship(0.1 - 0.1 / 1000, 0, -(0.1 / 1000), 0, 999)},
      // force = 0.5 / 10 = 0.05, exactly at the limit.
      {"pull at the limit", ship(0.5, 0, 0, 0, 10), ship(0.45, 0, -0.05, 0, 9)},
      {"pull beyond the limit", ship(0.5, 0, 0, 0, 1), ship(0.45, 0, -0.05, 0, 0)},
      // A pull of 0.5 on each axis: each component is cut to 0.05 by itself,
      // so the ship moves 0.05 * sqrt(2), not 0.05.
      {"each component limited by itself", ship(0.5, 0.5, 0, 0, 1),
       ship(0.45, 0.45, -0.05, -0.05, 0)},
      {"own velocity beyond the limit", ship(-0.5, 0, -0.2, 0.3, 1000000),
       ship(-0.55, 0.05, -0.05, 0.05, 999999)},
      {"rotation and id carried", ship(0, 0.5, 0, 0, 10, 1.25, 42),
       ship(0, 0.45, 0, -0.05, 9, 1.25, 42)},
      {"wrap beyond +X", ship(0.99, 0, 0.05, 0, 1000000),
       ship(-1, 0, 0.05 - 0.99 / 1000000, 0, 999999)},
      {"wrap beyond -X", ship(-0.99, 0, -0.05, 0, 1000000),
       ship(1, 0, -0.05 + 0.99 / 1000000, 0, 999999)},
      {"wrap beyond +Y", ship(0, 0.99, 0, 0.05, 1000000),
       ship(0, -1, 0, 0.05 - 0.99 / 1000000, 999999)},
      {"wrap beyond -Y", ship(0, -0.99, 0, -0.05, 1000000),
       ship(0, 1, 0, -0.05 + 0.99 / 1000000, 999999)},
      // Ending exactly on an edge is not beyond it.
      {"ending on the edge", ship(0.95, 0, 0.05 + 0.95 / 1000000, 0, 1000000),
       ship(0.95 + 0.05, 0, 0.05, 0, 999999)},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Player> moved = move(c.ship);
    ASSERT_EQ(moved.has_value(), c.expected.has_value());
    if (moved) expectShip(*moved, *c.expected);
  }
}

TEST(ShipMove, LimitAndWrapGiveExactValues) {
  // The limit and the wrap replace the value; nothing of the old one remains.
  const std::optional<Player> limited = move(ship(0.5, 0, 0, 0, 10));
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->VelocityX, -0.05);
  EXPECT_EQ(limited->X, 0.45);

  const std::optional<Player> wrapped = move(ship(0.99, -0.99, 0.05, -0.05, 1000000));
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->X, -1.0);
  EXPECT_EQ(wrapped->Y, 1.0);
}

TEST(ShipMove, ShipWithOneUnitLeftMovesOnceThenIsGone) {
  const std::optional<Player> last = move(ship(0.5, 0, 0, 0, 1));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Energy, 0);
  EXPECT_FALSE(move(*last));
}

}  // namespace
}  // namespace flywild
