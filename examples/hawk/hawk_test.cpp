// hawk's decision in situations, played out tick by tick with the arena's
// own rules (arena/game/game.hpp): the same world with its commands and with
// none shows that the decision is what makes the difference.
#include "examples/hawk/hawk.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "arena/game/game.hpp"
#include "world/fixtures.hpp"

namespace flywild::hawk {
namespace {

constexpr std::int64_t kHawk = 1;

struct Game {
  arena::World world = arena::newWorld(2026);
  Hawk hawk;

  // Ships must be added in the order of their Ids.
  void addShip(Player body) {
    arena::Ship ship;
    ship.body = body;
    ship.name = "ship" + std::to_string(body.Id);
    ship.state = arena::ShipState::alive;
    world.ships.push_back(ship);
  }

  // A missile of owner flying from (x, y) with the given velocity.
  void addMissile(double x, double y, double velocityX, double velocityY, std::int64_t owner) {
    Missile missile;
    missile.Type = "NORMAL";
    missile.Energy = 1000;
    missile.X = x;
    missile.Y = y;
    missile.VelocityX = velocityX;
    missile.VelocityY = velocityY;
    missile.Owner = owner;
    missile.Id = world.nextMissileId++;
    world.missiles.push_back({missile, world.tick});
  }

  GameState stateOf(std::int64_t id) const {
    GameState state;
    for (const arena::Ship& ship : world.ships) {
      if (ship.state != arena::ShipState::alive) continue;
      if (ship.body.Id == id) {
        state.You = ship.body;
      } else {
        state.Others.push_back(ship.body);
      }
    }
    for (const arena::FlyingMissile& missile : world.missiles)
      state.Missiles.push_back(missile.body);
    return state;
  }

  // Plays ticks; hawk decides for its ship when `decides`, else it drifts.
  void play(int ticks, bool decides = true) {
    for (int tick = 0; tick < ticks; ++tick) {
      arena::TickInput input;
      const GameState state = stateOf(kHawk);
      if (decides && state.You) {
        Orders orders;
        hawk(state, orders);
        for (const std::string_view word : orders) {
          input.commands.push_back({kHawk, *arena::commandFromWord(word)});
        }
      }
      world = step(world, input);
    }
  }

  const arena::Ship& ship(std::int64_t id) const { return *arena::findShip(world, id); }
};

struct Situation {
  std::string name;
  Player hawk;
  std::vector<Player> others;
  std::vector<std::array<double, 4>> missiles;  // x, y, velocity x, velocity y; owner 2
  int ticks;
};

void PrintTo(const Situation& situation, std::ostream* out) {
  *out << situation.name;
}

std::string nameOf(const ::testing::TestParamInfo<Situation>& info) {
  return info.param.name;
}

Player at(double x, double y, double velocityX, double velocityY, double energy = 1000,
          double rotation = 0, std::int64_t id = kHawk) {
  return fixtures::ship(x, y, velocityX, velocityY, energy, rotation, id);
}

// Left to drift the ship falls into the well; hawk keeps it out.
class HeadingIntoTheWell : public ::testing::TestWithParam<Situation> {};

TEST_P(HeadingIntoTheWell, StaysOutOfTheWell) {
  Game drifting;
  drifting.addShip(GetParam().hawk);
  drifting.play(GetParam().ticks, false);
  ASSERT_GE(drifting.world.totals.swallowed, 1) << "the situation must be a danger";

  Game game;
  game.addShip(GetParam().hawk);
  game.play(GetParam().ticks);
  EXPECT_EQ(game.world.totals.swallowed, 0);
  EXPECT_EQ(game.ship(kHawk).deaths, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hawk, HeadingIntoTheWell,
    ::testing::Values(Situation{"StraightIn", at(0.8, 0, -0.02, 0, 1000, 0), {}, {}, 120},
                      Situation{"StraightInSideways", at(0, -0.8, 0, 0.02, 1000, 0), {}, {}, 120},
                      Situation{"SpiralIn", at(0.7, 0.5, -0.02, -0.02, 1000, 2), {}, {}, 150},
                      Situation{"LowEnergyPull", at(0.3, 0.3, 0, 0, 400, 1), {}, {}, 150}),
    nameOf);

// A ship crossing in front is hit where it will be, not where it is.
class TargetCrossing : public ::testing::TestWithParam<Situation> {};

TEST_P(TargetCrossing, IsShotDown) {
  Game game;
  game.addShip(GetParam().hawk);
  for (const Player& other : GetParam().others) game.addShip(other);
  game.play(GetParam().ticks);
  // The target comes back after a death and may be shot down again.
  EXPECT_GE(game.ship(kHawk).kills, 1);
  EXPECT_EQ(game.ship(2).deaths, game.ship(kHawk).kills);
  EXPECT_LE(game.world.totals.shots, 3 * game.ship(kHawk).kills) << "fires only at a predicted hit";
}

INSTANTIATE_TEST_SUITE_P(
    Hawk, TargetCrossing,
    ::testing::Values(
        // The nose points along +X (Rotation pi); the target crosses that line.
        Situation{"CrossingAhead",
                  at(-0.7, 0.6, 0, 0, 1000, 3.14159265),
                  {at(0, 0.95, 0, -0.02, 1000, 0, 2)},
                  {},
                  90},
        Situation{"CrossingBehind",
                  at(-0.7, 0.6, 0, 0, 1000, 0),
                  {at(0.2, 0.3, 0, 0.025, 1000, 0, 2)},
                  {},
                  120},
        Situation{"AcrossTheEdge",
                  at(0.8, -0.7, 0, 0, 1000, 0),
                  {at(-0.8, -0.5, 0.0, -0.02, 1000, 0, 2)},
                  {},
                  120}),
    nameOf);

// A missile on its way: hawk moves off its path; left to drift, it is hit.
class MissileIncoming : public ::testing::TestWithParam<Situation> {};

TEST_P(MissileIncoming, IsAvoided) {
  const auto setUp = [](Game& game) {
    game.addShip(GetParam().hawk);
    for (const Player& other : GetParam().others) game.addShip(other);
    for (const auto& [x, y, vx, vy] : GetParam().missiles) game.addMissile(x, y, vx, vy, 2);
  };
  Game drifting;
  setUp(drifting);
  drifting.play(GetParam().ticks, false);
  ASSERT_GE(drifting.ship(kHawk).deaths, 1) << "the situation must be a danger";

  Game game;
  setUp(game);
  game.play(GetParam().ticks);
  EXPECT_EQ(game.ship(kHawk).deaths, 0);
}

INSTANTIATE_TEST_SUITE_P(Hawk, MissileIncoming,
                         ::testing::Values(
                             // The owner sits far off, out of reach of the first shots.
                             Situation{"HeadOn",
                                       at(-0.5, 0.6, 0, 0, 1000, 0),
                                       {at(0.7, -0.7, 0, 0, 1000, 0, 2)},
                                       {{0.4, 0.6, -0.05, 0}},
                                       40},
                             Situation{"FromTheSide",
                                       at(-0.5, 0.6, 0, 0, 1000, 1.5707963),
                                       {at(0.7, -0.7, 0, 0, 1000, 0, 2)},
                                       {{-0.5, -0.2, 0, 0.05}},
                                       40},
                             Situation{"TwoAtOnce",
                                       at(-0.5, 0.6, 0, 0, 1000, 0.7),
                                       {at(0.7, -0.7, 0, 0, 1000, 0, 2)},
                                       {{0.4, 0.6, -0.05, 0}, {-0.5, -0.3, 0, 0.05}},
                                       40}),
                         nameOf);

}  // namespace
}  // namespace flywild::hawk
