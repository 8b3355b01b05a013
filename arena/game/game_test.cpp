/*
 * Drives step() with small worlds, mostly built by hand, and checks the world it returns. Helpers
 * build the starting world, the commands of one tick and, for a ship, the expected result, which
 * is worked out with the same move() that the game calls. Many comparisons of doubles are
 * therefore exact and hold only if the arithmetic runs in the same order on both sides. Hand-built
 * worlds start at tick 10, so their first step yields tick 11. Later tests play longer games for
 * respawning, missile lifetime and determinism, and the last one ranks a finished world.
 */
#include "arena/game/game.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "arena/game/rules.hpp"
#include "arena/game/scoreboard.hpp"
#include "world/fixtures.hpp"
#include "world/missile.hpp"
#include "world/motion.hpp"

namespace flywild::arena {
namespace {

constexpr double pi = std::numbers::pi;

Player body(std::int64_t id, double x, double y, double rotation = 0, double energy = 1000) {
  return fixtures::ship(x, y, 0, 0, energy, rotation, id);
}

// A world at tick 10 with living ships placed by hand, named by their Id.
World worldWith(std::vector<Player> bodies) {
  World world = newWorld(7);
  world.tick = 10;
  for (const Player& ship : bodies) {
    Ship entry;
    entry.body = ship;
    entry.name = "ship" + std::to_string(ship.Id);
    entry.state = ShipState::alive;
    world.ships.push_back(entry);
  }
  return world;
}

// All the words go to one ship, in the order given, which step() takes as arrival order.
TickInput commands(std::int64_t ship, std::vector<Command> words) {
  TickInput input;
  for (Command word : words) input.commands.push_back({ship, word});
  return input;
}

// The Id must be in the world, as the pointer is dereferenced unchecked. The reference lasts only
// until that world changes or is destroyed.
const Ship& ship(const World& world, std::int64_t id) {
  return *findShip(world, id);
}

// What the ship becomes when the arena applies a turn and thrust by hand and
// then the shared motion rule.
Player expectedAfter(Player ship, const std::vector<double>& turns, int thrusts) {
  for (double turn : turns) ship.Rotation += turn;
  for (int i = 0; i < thrusts; ++i) {
    ship.VelocityX += thrustPerCommand * std::cos(ship.Rotation + pi);
    ship.VelocityY += thrustPerCommand * std::sin(ship.Rotation + pi);
    ship.Energy -= thrustEnergyCost;
  }
  return *move(ship);
}

TEST(ArenaCommands, TurnAndThrustOncePerTickBeforeTheShipMoves) {
  struct Case {
    const char* name;
    std::vector<Command> words;
    std::vector<double> turns;
    int thrusts;
  };
  // A repeated word appears once in the expected turns or thrusts, because step() takes each
  // command once per ship and tick.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, 0},
      {"left", {Command::left}, {turnPerCommand}, 0},
      {"right", {Command::right}, {-turnPerCommand}, 0},
      {"left twice counts once", {Command::left, Command::left}, {turnPerCommand}, 0},
      {"left and right cancel",
       {Command::left, Command::right},
       {turnPerCommand, -turnPerCommand},
       0},
      {"thrust along the nose", {Command::accelerate}, {}, 1},
      {"thrust twice counts once", {Command::accelerate, Command::accelerate}, {}, 1},
      {"turn first, then thrust along the new nose",
       {Command::left, Command::accelerate},
       {turnPerCommand},
       1},
  };
  const Player start = body(1, 0.5, 0.5, 0.3);
  for (const Case& c : cases) {
    const World after = step(worldWith({start}), commands(1, c.words));
    EXPECT_EQ(ship(after, 1).body, expectedAfter(start, c.turns, c.thrusts)) << c.name;
  }
}

// The velocity gained is fixed when the thrust is applied: it follows angle 0.3 + pi, and the
// later turn changes only Rotation.
TEST(ArenaCommands, ThrustBeforeTurnUsesTheOldNose) {
  const Player start = body(1, 0.5, 0.5, 0.3);
  const World after = step(worldWith({start}), commands(1, {Command::accelerate, Command::left}));
  Player expected = start;
  expected.VelocityX += thrustPerCommand * std::cos(start.Rotation + pi);
  expected.VelocityY += thrustPerCommand * std::sin(start.Rotation + pi);
  expected.Energy -= thrustEnergyCost;
  expected.Rotation += turnPerCommand;
  EXPECT_EQ(ship(after, 1).body, *move(expected));
}

TEST(ArenaCommands, ForUnknownOrDeadShipsAreIgnored) {
  World world = worldWith({body(1, 0.5, 0.5), body(2, -0.5, -0.5)});
  world.ships[1].state = ShipState::respawning;
  // A respawn tick of 100 is far beyond tick 11, so ship 2 stays dead through this step and its
  // commands meet a dead ship. Id 99 belongs to no ship at all.
  world.ships[1].respawnTick = 100;
  TickInput input = commands(2, {Command::missile, Command::accelerate});
  input.commands.push_back({99, Command::left});
  const World after = step(world, input);
  EXPECT_TRUE(after.missiles.empty());
  EXPECT_EQ(ship(after, 1).body, *move(body(1, 0.5, 0.5)));
}

TEST(ArenaFiring, FromTheMovedShipAtMostOncePerCooldown) {
  World world = worldWith({body(1, 0.5, 0.5, 1.0, 5000)});
  const Player moved = *move(world.ships[0].body);
  // Firing comes after the ships move and before the missiles move, so a new missile starts from
  // the moved ship and has already flown one step when the tick ends.
  Missile expected = *move(shoot(moved, "NORMAL").missile);
  std::vector<std::int64_t> firedAt;
  // The twelve steps cover ticks 11 to 22 with a request in each. Shots at 11, 16 and 21 mean that
  // a request is refused until five ticks have passed since the last shot; the refused ones are
  // dropped, not queued.
  for (int i = 0; i < 12; ++i) {
    const std::size_t before = world.missiles.size();
    world = step(world, commands(1, {Command::missile}));
    if (world.missiles.size() > before) firedAt.push_back(world.tick);
    if (i == 0) {
      ASSERT_EQ(world.missiles.size(), 1u);
      const Missile& first = world.missiles[0].body;
      EXPECT_EQ(first.Owner, 1);
      EXPECT_EQ(first.Type, "NORMAL");
      EXPECT_DOUBLE_EQ(first.X, expected.X);
      EXPECT_DOUBLE_EQ(first.Y, expected.Y);
      EXPECT_DOUBLE_EQ(ship(world, 1).body.Energy, moved.Energy - 10);
    }
  }
  EXPECT_EQ(firedAt, (std::vector<std::int64_t>{11, 16, 21}));
  EXPECT_EQ(world.totals.shots, 3);
}

// A missile about to fly along +X at y = 0.5; the target ship sits at rest
// with so much energy that the pull of the centre hardly moves it.
FlyingMissile missileAt(double x, std::int64_t owner) {
  FlyingMissile missile;
  missile.body = fixtures::missile("NORMAL", x, 0.5, 0.05, 0, 1000);
  missile.body.Owner = owner;
  missile.body.Id = 1;
  missile.firedTick = 9;
  return missile;
}

TEST(ArenaHits, WithinReachAcrossTheWrapAndNeverTheOwner) {
  struct Case {
    const char* name;
    double missileX;
    double targetX;
    std::int64_t owner;
    bool hit;
  };
  // The missile moves about 0.05 before hits are resolved. From 0.40 it reaches about 0.45, which
  // is 0.02 from a target at 0.47 but 0.09 from one at 0.54. From 0.93 it reaches about 0.98,
  // close to -0.99 only across the wrap. In the last case the owner is ship 2 itself, which must
  // be passed over.
  const std::vector<Case> cases = {
      {"straight on", 0.40, 0.47, 1, true},
      {"across the wrap", 0.93, -0.99, 1, true},
      {"just out of reach", 0.40, 0.54, 1, false},
      {"across the wrap, out of reach", 0.93, -0.90, 1, false},
      {"its own ship", 0.40, 0.47, 2, false},
  };
  for (const Case& c : cases) {
    World world = worldWith({body(1, -0.5, -0.5), body(2, c.targetX, 0.5, 0, 1e9)});
    world.missiles.push_back(missileAt(c.missileX, c.owner));
    const World after = step(world, {});
    EXPECT_EQ(ship(after, 2).state == ShipState::respawning, c.hit) << c.name;
    EXPECT_EQ(after.missiles.empty(), c.hit) << c.name;
    EXPECT_EQ(after.totals.hits, c.hit ? 1 : 0) << c.name;
    if (c.hit) {
      EXPECT_EQ(ship(after, 1).kills, 1) << c.name;
      EXPECT_EQ(ship(after, 2).deaths, 1) << c.name;
      EXPECT_EQ(ship(after, 2).respawnTick, after.tick + respawnDelayTicks) << c.name;
    }
  }
}

TEST(ArenaDeaths, InTheWellAndOutOfEnergy) {
  struct Case {
    const char* name;
    Player ship;
    // A pointer to member lets each row name the total that its kind of death should raise.
    std::int64_t Totals::*counter;
  };
  // Both ships die because move() returns nothing; the energy held before the move decides the
  // cause. The first has 1000 and counts as swallowed, the second has 0 and counts as out of
  // energy.
  const std::vector<Case> cases = {
      {"well", body(1, 0.05, 0.05), &Totals::swallowed},
      {"energy", body(1, 0.5, 0.5, 0, 0), &Totals::outOfEnergy},
  };
  for (const Case& c : cases) {
    const World after = step(worldWith({c.ship}), {});
    EXPECT_EQ(ship(after, 1).state, ShipState::respawning) << c.name;
    EXPECT_EQ(ship(after, 1).deaths, 1) << c.name;
    EXPECT_EQ(ship(after, 1).kills, 0) << c.name;
    EXPECT_EQ(after.totals.*c.counter, 1) << c.name;
  }
}

TEST(ArenaRespawn, AfterTheDelayAtRestAwayFromCentreAndShips) {
  std::vector<Player> bodies = {body(1, 0.05, 0.05)};
  // Six ships stand in a row at y = 0.6, with x from -0.8 to 0.7 in steps of 0.3, to take up room
  // that the respawning ship must avoid. Their huge energy keeps them nearly still during the
  // wait.
  for (int i = 0; i < 6; ++i) bodies.push_back(body(2 + i, -0.8 + 0.3 * i, 0.6, 0, 1e9));
  World world = step(worldWith(bodies), {});
  const std::int64_t died = world.tick;
  while (world.tick < died + respawnDelayTicks - 1) world = step(world, {});
  EXPECT_EQ(ship(world, 1).state, ShipState::respawning);

  world = step(world, {});
  const Ship& back = ship(world, 1);
  // Placing is the last phase of a tick, so the ship is seen before its first move: the velocity
  // is exactly zero, the energy is untouched, and the other ships stand where they stood when the
  // place was chosen.
  ASSERT_EQ(back.state, ShipState::alive);
  EXPECT_EQ(back.body.Energy, spawnEnergy);
  EXPECT_EQ(back.body.VelocityX, 0);
  EXPECT_EQ(back.body.VelocityY, 0);
  EXPECT_GE(std::hypot(back.body.X, back.body.Y), spawnMinCentreDistance);
  for (const Ship& other : world.ships) {
    if (other.body.Id == 1) continue;
    EXPECT_GE(wrappedDistance(back.body.X, back.body.Y, other.body.X, other.body.Y),
              spawnMinShipDistance);
  }
  EXPECT_EQ(back.deaths, 1);
}

TEST(ArenaPlayers, JoinPlacedAtOnceAndLeaveWithMissilesFlyingOn) {
  World world = newWorld(3);
  TickInput join;
  join.joined = {{4, "alice"}, {9, "bob"}, {12, "carol"}};
  world = step(world, join);
  ASSERT_EQ(world.ships.size(), 3u);
  EXPECT_EQ(ship(world, 4).state, ShipState::alive);
  EXPECT_EQ(ship(world, 9).name, "bob");
  EXPECT_EQ(ship(world, 9).deaths, 0);

  world = step(world, commands(4, {Command::missile}));
  ASSERT_EQ(world.missiles.size(), 1u);
  // Ships are kept in order of Id, so index 1 is bob with Id 9. The kill gives him a score, while
  // alice leaves with neither kills nor deaths.
  world.ships[1].kills = 1;
  TickInput leave;
  leave.left = {4, 9};
  world = step(world, leave);
  EXPECT_EQ(findShip(world, 4), nullptr) << "left without a score: forgotten";
  EXPECT_EQ(ship(world, 9).state, ShipState::gone) << "left with a score: kept";
  // A missile flies on without its owner: alice's ship has been erased, and only the owner's Id
  // stays in the missile.
  EXPECT_EQ(world.missiles.size(), 1u);

  // One command names an erased ship and the other a ship that is gone but still listed; neither
  // may fire, so the total stays at one shot.
  world = step(world, commands(4, {Command::missile}));
  world = step(world, commands(9, {Command::missile}));
  EXPECT_EQ(world.totals.shots, 1);
}

TEST(ArenaMissiles, VanishAfterTheirLifetime) {
  std::vector<Player> bodies;
  // Eight ships stand on a circle of radius 0.7, about 0.8 radians apart and each facing its own
  // way, so that some missiles live long enough to expire.
  for (int i = 0; i < 8; ++i)
    bodies.push_back(body(1 + i, std::cos(i * 0.8) * 0.7, std::sin(i * 0.8) * 0.7, i));
  World world = worldWith(bodies);
  std::int64_t oldest = 0;
  for (int t = 0; t < 200; ++t) {
    TickInput input;
    for (int i = 1; i <= 8; ++i) input.commands.push_back({i, Command::missile});
    world = step(world, input);
    for (const FlyingMissile& missile : world.missiles) {
      // A missile is dropped in the step in which its age reaches the lifetime, so the greatest
      // age visible after a step is one less. The check after the loop makes sure some missile got
      // that far and none was dropped too early.
      ASSERT_LT(world.tick - missile.firedTick, missileLifetimeTicks);
      oldest = std::max(oldest, world.tick - missile.firedTick);
    }
  }
  EXPECT_EQ(oldest, missileLifetimeTicks - 1);
}

// A busy game: every ship turns, thrusts and fires by a fixed pattern.
World play(std::uint64_t seed, int ticks) {
  World world = newWorld(seed);
  TickInput join;
  for (int i = 1; i <= 6; ++i) join.joined.push_back({i, "p" + std::to_string(i)});
  world = step(world, join);
  for (int t = 0; t < ticks; ++t) {
    TickInput input;
    for (int i = 1; i <= 6; ++i) {
      if ((t + i) % 3 == 0) input.commands.push_back({i, Command::left});
      // The remainder is 1 only when both t and i are odd: ship 1 thrusts at t = 1, 5, 9 and ship
      // 3 at t = 3, 7, 11, since 3 * 3 = 9 leaves 1.
      if ((t * i) % 4 == 1) input.commands.push_back({i, Command::accelerate});
      input.commands.push_back({i, Command::missile});
    }
    world = step(world, input);
  }
  return world;
}

TEST(ArenaDeterminism, SameSeedSameGameOtherSeedOtherGame) {
  const World first = play(11, 600);
  // Equality covers the whole world, including the random state, every coordinate and the last
  // events, so a single differing bit in a position is enough to fail.
  EXPECT_EQ(first, play(11, 600));
  EXPECT_NE(first, play(12, 600));
  // Guards against two games that match only because nothing happened in them.
  EXPECT_GT(first.totals.shots, 0);
}

TEST(ArenaScoreboard, RanksByKillsThenDeathsAndSharesTies) {
  World world =
      worldWith({body(1, 0.5, 0.5), body(2, -0.5, 0.5), body(3, 0.5, -0.5), body(4, -0.5, -0.5)});
  world.ships[0].kills = 1;
  world.ships[0].deaths = 3;
  world.ships[1].kills = 2;
  world.ships[2].kills = 1;
  world.ships[2].deaths = 3;
  world.ships[3].kills = 1;
  world.ships[3].state = ShipState::gone;
  std::vector<std::pair<int, std::string>> ranked;
  for (const ScoreRow& row : scoreboard(world)) ranked.emplace_back(row.rank, row.name);
  // Ship 2 leads with two kills. The others have one each, so fewer deaths put ship 4 second, even
  // though its player is gone. Ships 1 and 3 tie with three deaths, share rank 3 and are listed by
  // Id.
  EXPECT_EQ(ranked, (std::vector<std::pair<int, std::string>>{
                        {1, "ship2"}, {2, "ship4"}, {3, "ship1"}, {3, "ship3"}}));
}

}  // namespace
}  // namespace flywild::arena
