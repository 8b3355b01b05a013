#include "arena/game/game.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "arena/game/rules.hpp"
#include "world/commands.hpp"
#include "world/field.hpp"
#include "world/missile.hpp"
#include "world/motion.hpp"

namespace flywild::arena {

namespace {

constexpr std::array<std::string_view, 4> commandWords = {commands::accelerate, commands::left,
                                                          commands::right, commands::missile};

// ships is ordered by Id; works for a World and a const World alike.
template <class AnyWorld>
auto shipById(AnyWorld& world, std::int64_t id) -> decltype(&world.ships.front()) {
  auto it = std::lower_bound(world.ships.begin(), world.ships.end(), id,
                             [](const Ship& ship, std::int64_t key) { return ship.body.Id < key; });
  return it != world.ships.end() && it->body.Id == id ? &*it : nullptr;
}

void kill(Ship& ship, std::int64_t tick) {
  ship.state = ShipState::respawning;
  ship.respawnTick = tick + respawnDelayTicks;
  ship.deaths += 1;
}

// A player that leaves keeps its row on the scoreboard if it has killed or
// died; one that has neither is forgotten, so that passing clients leave
// nothing behind.
void applyLeaves(World& world, const std::vector<std::int64_t>& left) {
  for (std::int64_t id : left) {
    Ship* ship = shipById(world, id);
    if (!ship) continue;
    ship->state = ShipState::gone;
    if (ship->kills == 0 && ship->deaths == 0) {
      world.ships.erase(world.ships.begin() + (ship - world.ships.data()));
    }
  }
}

// A joining ship waits to be placed by the respawn phase of this very tick,
// so it is first seen, placed, in this tick's state.
void applyJoins(World& world, const std::vector<Joining>& joined) {
  for (const Joining& joining : joined) {
    if (shipById(world, joining.Id)) continue;
    Ship ship;
    ship.body.Id = joining.Id;
    ship.name = joining.name;
    ship.respawnTick = world.tick;
    auto at =
        std::upper_bound(world.ships.begin(), world.ships.end(), joining.Id,
                         [](std::int64_t key, const Ship& other) { return key < other.body.Id; });
    world.ships.insert(at, std::move(ship));
  }
}

// Applies the commands in arrival order, each at most once per ship, and
// returns the Ids of the ships that asked to fire.
std::vector<std::int64_t> applyCommands(World& world, const std::vector<ShipCommand>& commands) {
  std::vector<unsigned> given(world.ships.size());  // a bit per Command, per ship
  std::vector<std::int64_t> firing;
  for (const ShipCommand& order : commands) {
    Ship* ship = shipById(world, order.ship);
    if (!ship || ship->state != ShipState::alive) continue;
    unsigned& done = given[static_cast<std::size_t>(ship - world.ships.data())];
    const unsigned bit = 1u << static_cast<unsigned>(order.command);
    if (done & bit) continue;
    done |= bit;
    Player& body = ship->body;
    switch (order.command) {
      case Command::accelerate: {
        const double nose = body.Rotation + std::numbers::pi;
        body.VelocityX += thrustPerCommand * std::cos(nose);
        body.VelocityY += thrustPerCommand * std::sin(nose);
        body.Energy -= thrustEnergyCost;
        break;
      }
      case Command::left:
        body.Rotation += turnPerCommand;
        break;
      case Command::right:
        body.Rotation -= turnPerCommand;
        break;
      case Command::missile:
        firing.push_back(order.ship);
        break;
    }
  }
  return firing;
}

void moveShips(World& world) {
  for (Ship& ship : world.ships) {
    if (ship.state != ShipState::alive) continue;
    const bool dry = ship.body.Energy <= 0;
    if (std::optional<Player> moved = move(ship.body)) {
      ship.body = *moved;
      continue;
    }
    kill(ship, world.tick);
    const auto kind = dry ? TickEvent::Kind::outOfEnergy : TickEvent::Kind::swallowed;
    world.events.push_back({kind, ship.body.Id, 0});
    (dry ? world.totals.outOfEnergy : world.totals.swallowed) += 1;
  }
}

void fire(World& world, const std::vector<std::int64_t>& firing) {
  for (std::int64_t id : firing) {
    Ship* ship = shipById(world, id);
    if (!ship || ship->state != ShipState::alive) continue;
    if (world.tick - ship->lastShotTick < fireCooldownTicks) continue;
    Shot shot = shoot(ship->body, missileType);
    ship->body = shot.ship;
    ship->lastShotTick = world.tick;
    shot.missile.Id = world.nextMissileId++;
    shot.missile.Owner = id;
    world.missiles.push_back({std::move(shot.missile), world.tick});
    world.totals.shots += 1;
  }
}

void moveMissiles(World& world) {
  std::erase_if(world.missiles, [](FlyingMissile& missile) {
    std::optional<Missile> moved = move(std::move(missile.body));
    if (!moved) return true;
    missile.body = std::move(*moved);
    return false;
  });
}

// The living ship, other than the missile's owner, nearest to the missile
// within hitDistance; null if there is none.
Ship* target(World& world, const Missile& missile) {
  Ship* nearest = nullptr;
  double nearestDistance = hitDistance;
  for (Ship& ship : world.ships) {
    if (ship.state != ShipState::alive || ship.body.Id == missile.Owner) continue;
    const double gapX = wrappedGap(missile.X, ship.body.X);
    const double gapY = wrappedGap(missile.Y, ship.body.Y);
    if (gapX > nearestDistance || gapY > nearestDistance) continue;
    const double distance = std::hypot(gapX, gapY);
    if (distance <= nearestDistance) {
      nearest = &ship;
      nearestDistance = distance;
    }
  }
  return nearest;
}

void resolveHits(World& world) {
  std::erase_if(world.missiles, [&world](const FlyingMissile& missile) {
    Ship* victim = target(world, missile.body);
    if (!victim) return false;
    kill(*victim, world.tick);
    if (Ship* shooter = shipById(world, missile.body.Owner)) shooter->kills += 1;
    world.events.push_back({TickEvent::Kind::hit, victim->body.Id, missile.body.Owner});
    world.totals.hits += 1;
    return true;
  });
}

void expireMissiles(World& world) {
  std::erase_if(world.missiles, [tick = world.tick](const FlyingMissile& missile) {
    return tick - missile.firedTick >= missileLifetimeTicks;
  });
}

// The smallest distance from (x, y) to a living ship, or a number no larger
// than enough as soon as one ship is closer than that; a large number when
// no ship lives.
double clearance(const World& world, double x, double y, double enough) {
  double nearest = 2 * fieldWidth;
  for (const Ship& ship : world.ships) {
    if (ship.state != ShipState::alive) continue;
    nearest = std::min(nearest, wrappedDistance(x, y, ship.body.X, ship.body.Y));
    if (nearest < enough) break;
  }
  return nearest;
}

// Draws places until one is far enough from the centre and from every
// living ship; failing that, takes the drawn place with the most room.
void place(World& world, Ship& ship) {
  double bestX = 0, bestY = 0, bestClearance = -1;
  for (int attempt = 0; attempt < spawnAttempts; ++attempt) {
    const double x = uniform(world.random, -kFieldEdge, kFieldEdge);
    const double y = uniform(world.random, -kFieldEdge, kFieldEdge);
    if (std::hypot(x, y) < spawnMinCentreDistance) continue;
    const double room = clearance(world, x, y, std::max(bestClearance, 0.0));
    if (room > bestClearance) {
      bestX = x;
      bestY = y;
      bestClearance = room;
    }
    if (room >= spawnMinShipDistance) break;
  }
  const std::int64_t id = ship.body.Id;
  ship.body = Player{};
  ship.body.Id = id;
  ship.body.X = bestX;
  ship.body.Y = bestY;
  ship.body.Rotation = uniform(world.random, 0, kFullTurn);
  ship.body.Energy = spawnEnergy;
  ship.state = ShipState::alive;
}

void respawn(World& world) {
  for (Ship& ship : world.ships) {
    if (ship.state != ShipState::respawning || ship.respawnTick > world.tick) continue;
    place(world, ship);
  }
}

}  // namespace

std::string_view commandWord(Command command) {
  return commandWords[static_cast<std::size_t>(command)];
}

std::optional<Command> commandFromWord(std::string_view word) {
  for (std::size_t i = 0; i < commandWords.size(); ++i) {
    if (commandWords[i] == word) return static_cast<Command>(i);
  }
  return std::nullopt;
}

World newWorld(std::uint64_t seed) {
  World world;
  world.random.state = seed;
  return world;
}

World step(World world, const TickInput& input) {
  world.tick += 1;
  world.events.clear();
  applyJoins(world, input.joined);
  applyLeaves(world, input.left);
  const std::vector<std::int64_t> firing = applyCommands(world, input.commands);
  moveShips(world);
  fire(world, firing);
  moveMissiles(world);
  resolveHits(world);
  expireMissiles(world);
  respawn(world);
  return world;
}

const Ship* findShip(const World& world, std::int64_t id) {
  return shipById(world, id);
}

double wrappedGap(double a, double b) {
  const double gap = std::abs(a - b);
  return gap > fieldWidth / 2 ? fieldWidth - gap : gap;
}

double wrappedDistance(double x1, double y1, double x2, double y2) {
  return std::hypot(wrappedGap(x1, x2), wrappedGap(y1, y2));
}

}  // namespace flywild::arena
