#include "world/missile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "world/fixtures.hpp"

namespace flywild {
namespace {

constexpr double kPi = std::numbers::pi;

using fixtures::missile;

// A ship at rest at (x, y).
Player ship(double x, double y, double rotation, double energy) {
  return fixtures::ship(x, y, 0, 0, energy, rotation);
}

// The tolerance absorbs the last bits of the cosine or sine of an angle that
// a double cannot hold exactly; the faults these tests look for are larger.
constexpr double kTolerance = 1e-15;

void expectEntity(const Entity& actual, const Entity& expected) {
  EXPECT_NEAR(actual.Energy, expected.Energy, kTolerance);
  EXPECT_NEAR(actual.Rotation, expected.Rotation, kTolerance);
  EXPECT_NEAR(actual.VelocityX, expected.VelocityX, kTolerance);
  EXPECT_NEAR(actual.VelocityY, expected.VelocityY, kTolerance);
  EXPECT_NEAR(actual.X, expected.X, kTolerance);
  EXPECT_NEAR(actual.Y, expected.Y, kTolerance);
  EXPECT_EQ(actual.Id, expected.Id);
}

void expectMissile(const Missile& actual, const Missile& expected) {
  expectEntity(actual, expected);
  EXPECT_EQ(actual.Owner, expected.Owner);
  EXPECT_EQ(actual.Type, expected.Type);
}

struct ShootCase {
  std::string name;
  Player ship;
  std::string type;
  Missile missile;
  double shipEnergy;
};

TEST(Shoot, MakesTheMissileOfEachKindAndChargesTheShip) {
  Player moving = ship(0.5, 0.5, 0, 100);
  moving.VelocityX = 0.01;
  moving.VelocityY = -0.02;
  moving.Id = 7;
  const std::vector<ShootCase> cases = {
      {"NORMAL", ship(0.5, 0.5, 0, 100), "NORMAL", missile("NORMAL", 0.5, 0.5, -0.05, 0, 1000, kPi),
       90},
      // Neither the ship's velocity nor its Id passes to the missile.
      {"NORMAL from a moving ship", moving, "NORMAL",
       missile("NORMAL", 0.5, 0.5, -0.05, 0, 1000, kPi), 90},
      // Rotation + pi is not brought back into 0..2 pi.
      {"NORMAL heading past 2 pi", ship(0.5, 0.5, 5, 100), "NORMAL",
       missile("NORMAL", 0.5, 0.5, 0.05 * std::cos(5 + kPi), 0.05 * std::sin(5 + kPi), 1000,
               5 + kPi),
       90},
      {"SEEKING", ship(-0.5, 0.5, kPi / 2, 100), "SEEKING",
       missile("SEEKING", -0.5, 0.5, 0, -0.03, 1000, kPi / 2 + kPi), 85},
      // A mine heads straight away from the centre, whatever the ship's heading.
      {"MINE above the centre", ship(0, 0.5, 1, 100), "MINE",
       missile("MINE", 0, 0.5, 0, 0.005, 5000, kPi / 2), 80},
      {"MINE below the centre", ship(0, -0.5, 1, 100), "MINE",
       missile("MINE", 0, -0.5, 0, -0.005, 5000, 3 * kPi / 2), 80},
      {"MINE left of the centre", ship(-0.5, -0.0, 1, 100), "MINE",
       missile("MINE", -0.5, -0.0, -0.005, 0, 5000, kPi), 80},
      // atan2 gives -0 here, which is not below 0: no correction.
      {"MINE right of the centre", ship(0.5, -0.0, 1, 100), "MINE",
       missile("MINE", 0.5, -0.0, 0.005, 0, 5000, 0), 80},
      // Kinds are compared as exact text; any other kind stands still and
      // costs nothing.
      {"unknown kind", ship(0.5, 0.5, 1, 100), "SEEK",
       missile("SEEK", 0.5, 0.5, 0, 0, 1000, 1 + kPi), 100},
      {"kind in lower case", ship(0.5, 0.5, 1, 100), "normal",
       missile("normal", 0.5, 0.5, 0, 0, 1000, 1 + kPi), 100},
      {"empty kind", ship(0.5, 0.5, 1, 100), "", missile("", 0.5, 0.5, 0, 0, 1000, 1 + kPi), 100},
  };
  for (const ShootCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Shot shot = shoot(c.ship, c.type);
    expectMissile(shot.missile, c.missile);
    Player charged = c.ship;
    charged.Energy = c.shipEnergy;
    EXPECT_EQ(shot.ship, charged);
  }
}

TEST(Shoot, MineHeadingStaysWithinAFullTurn) {
  // The heading is atan2 of the position plus 2 pi when negative, once. Just
  // below the +X axis the sum rounds to 2 pi itself, so the range is 0..2 pi
  // with both ends included.
  const struct {
    double x, y, rotation;
  } cases[] = {
      {0.5, -0.5, 7 * kPi / 4},
      {-0.5, -1e-9, kPi + 1e-9 * 2},
      {0.5, -1e-300, 2 * kPi},
      {-0.5, 0.5, 3 * kPi / 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    const Missile mine = shoot(ship(c.x, c.y, 0, 100), "MINE").missile;
    EXPECT_GE(mine.Rotation, 0);
    EXPECT_LE(mine.Rotation, 2 * kPi);
    EXPECT_NEAR(mine.Rotation, c.rotation, 1e-12);
  }
}

struct FlightCase {
  std::string name;
  Missile missile;
  std::optional<Missile> expected;
};

TEST(MissileMove, FollowsLimitPullMoveWrapHeadingDragAndThrust) {
  Missile identified = missile("OTHER", 0.5, 0, 0.03, 0, 1000);
  identified.Id = 5;
  identified.Owner = 9;
  Missile identifiedAfter = missile("OTHER", 0.5295, 0, 0.0295, 0, 950);
  identifiedAfter.Id = 5;
  identifiedAfter.Owner = 9;
  // A NORMAL missile turned toward -Y takes the heading of its flight,
  // brought into 0..2 pi, and thrusts along it.
  const double downHeading = std::atan2(-0.03, -0.0005) + 2 * kPi;
  const std::vector<FlightCase> cases = {
      {"inside the well", missile("NORMAL", 0.0999, 0, 0, 0, 1000), std::nullopt},
      {"just inside the well", missile("NORMAL", 0.05, -0.08, 0.05, 0, 1000), std::nullopt},
      {"on the rim of the well", missile("OTHER", 0.1, 0, 0, 0, 1000),
       missile("OTHER", 0.1 - 0.1 / 1000, 0, -0.1 / 1000, 0, 950)},
      // The pull (0.5 / 1000) acts before the move, the thrust (950 / 1e6)
      // after it.
      {"NORMAL at the speed limit", missile("NORMAL", 0.5, 0, -0.05, 0, 1000, kPi),
       missile("NORMAL", 0.4495, 0, -0.0505 - 0.00095, 0, 950, kPi)},
      // Too fast: slowed to 0.05 along its heading, not per component.
      {"too fast", missile("OTHER", 0.5, 0, 0.06, 0.08, 1000),
       missile("OTHER", 0.5295, 0.04, 0.0295, 0.04, 950)},
      {"Id, Owner and Type carried", identified, identifiedAfter},
      {"NORMAL heading follows the flight", missile("NORMAL", 0.5, 0, 0, -0.03, 1000),
       missile("NORMAL", 0.4995, -0.03, -0.0005 + 0.00095 * std::cos(downHeading),
               -0.03 + 0.00095 * std::sin(downHeading), 950, downHeading)},
      // SEEKING thrusts harder (950 / 1e5) and keeps its heading (pi here).
      {"SEEKING keeps its heading", missile("SEEKING", 0.5, 0, 0, 0.03, 1000, kPi),
       missile("SEEKING", 0.4995, 0.03, -0.0005 - 0.0095, 0.03, 950, kPi)},
      // The pull slows the mine, its own thrust of 0.0005 restores it; it
      // pays 1 for itself and 50 for the step.
      {"MINE drifts", missile("MINE", 0.5, 0, 0.005, 0, 5000),
       missile("MINE", 0.5045, 0, 0.005, 0, 4949)},
      // Without fuel: the move uses the velocity after the pull, then the
      // drag divides it; energy and heading stay (the heading of a NORMAL
      // missile still follows its flight).
      {"drag without fuel", missile("NORMAL", 0.5, 0, 0.01, 0, 9, 1),
       missile("NORMAL", 0.5095, 0, 0.0095 / 1.01, 0, 9, 0)},
      {"MINE without fuel", missile("MINE", 0.5, 0, 0.01, 0, 9, 1),
       missile("MINE", 0.5095, 0, 0.0095 / 1.01, 0, 9, 1)},
      // Energy 10 is not below 10: the step is paid and the thrust of the
      // reduced, negative energy acts.
      {"last fuel", missile("NORMAL", 0.5, 0, 0.01, 0, 10),
       missile("NORMAL", 0.5095, 0, 0.0095 - 40.0 / 1000000, 0, -40, 0)},
      {"wrap beyond +X and +Y", missile("OTHER", 0.99, 0.99, 0.03, 0.03, 1000),
       missile("OTHER", -1, -1, 0.03 - 0.99 / 1000, 0.03 - 0.99 / 1000, 950)},
      {"wrap beyond -X and -Y", missile("OTHER", -0.99, -0.99, -0.03, -0.03, 1000),
       missile("OTHER", 1, 1, -0.03 + 0.99 / 1000, -0.03 + 0.99 / 1000, 950)},
  };
  for (const FlightCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Missile> moved = move(c.missile);
    ASSERT_EQ(moved.has_value(), c.expected.has_value());
    if (moved) expectMissile(*moved, *c.expected);
  }
}

TEST(MissileMove, SpeedLimitComparesWithTheWrittenThreshold) {
  // 0.05 squared is slightly above 0.0025 in double precision, so a missile
  // at exactly 0.05 is limited: its velocity is rebuilt from its heading (pi),
  // which leaves sin(pi) * 0.05 on Y. The pull at (0.5, 0) adds nothing on Y.
  const std::optional<Missile> moved = move(missile("OTHER", 0.5, 0, -0.05, 0, 1000));
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->VelocityY, 0);
  EXPECT_EQ(moved->VelocityY, 0.05 * std::sin(kPi));

  // Below the limit the velocity is kept bit for bit.
  const std::optional<Missile> slow = move(missile("OTHER", 0.5, 0, -0.0499, 0, 1000));
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->VelocityY, 0);
}

TEST(MissileMove, WrapPlacesExactlyOnTheOppositeEdge) {
  const std::optional<Missile> moved = move(missile("OTHER", 0.99, -0.99, 0.03, -0.03, 1000));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->X, -1.0);
  EXPECT_EQ(moved->Y, 1.0);
}

}  // namespace
}  // namespace flywild
