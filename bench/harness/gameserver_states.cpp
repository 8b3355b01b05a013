#include "bench/harness/gameserver_states.hpp"

#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "arena/game/game.hpp"
#include "arena/server/state_json.hpp"
#include "support/random/splitmix.hpp"
#include "world/fixtures.hpp"

namespace flywild::bench {
namespace {

// splitmix64 with a fixed seed: every run sends the same bytes.
class Random {
 public:
  std::uint64_t next() { return flywild::splitMix64(state_); }
  // Uniform in [low, high), cut to `decimals` places as a server printing
  // rounded figures would send it.
  double between(double low, double high, int decimals = 3) {
    const double raw = low + (high - low) * flywild::unitInterval(next());
    double scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    return static_cast<double>(static_cast<std::int64_t>(raw * scale)) / scale;
  }

 private:
  std::uint64_t state_ = 0x5EED;
};

constexpr double radiansPerDegree = std::numbers::pi / 180;

// The fields of one body, drawn in the order the wire lists them.
struct Drawn {
  double energy, rotation, velocityX, velocityY, x, y;
};

Drawn draw(Random& random, double lowEnergy, double speed, double lowX, double highX, double lowY,
           double highY) {
  Drawn drawn{};
  drawn.energy = random.between(lowEnergy, 1000, 0);
  drawn.rotation = random.between(0, 360, 1);
  drawn.velocityX = random.between(-speed, speed);
  drawn.velocityY = random.between(-speed, speed);
  drawn.x = random.between(lowX, highX);
  drawn.y = random.between(lowY, highY);
  return drawn;
}

arena::Ship alive(const Player& body) {
  arena::Ship ship;
  ship.body = body;
  ship.state = arena::ShipState::alive;
  return ship;
}

std::vector<arena::FlyingMissile> missiles(StateShape shape) {
  static constexpr const char* kinds[] = {"NORMAL", "SEEKING", "MINE"};
  Random random;
  std::vector<arena::FlyingMissile> flying;
  for (int i = 0; i < shape.missiles; ++i) {
    const Drawn d = draw(random, 100, 0.03, -1, 1, -1, 1);
    arena::FlyingMissile missile;
    // The world holds radians; the writer sends missiles' headings in degrees.
    missile.body = fixtures::missile("", d.x, d.y, d.velocityX, d.velocityY, d.energy,
                                     d.rotation * radiansPerDegree);
    missile.body.Id = 1000 + i;
    missile.body.Owner = 2 + static_cast<int>(random.next() % static_cast<unsigned>(shape.ships));
    missile.body.Type = kinds[random.next() % 3];
    flying.push_back(std::move(missile));
  }
  return flying;
}

// The line the arena's writer makes for ship 1 of a world with these ships
// (sorted by Id, ship 1 first) and missiles.
std::string line(std::vector<arena::Ship> ships, std::vector<arena::FlyingMissile> flying) {
  arena::World world = arena::newWorld(0);
  world.ships = std::move(ships);
  world.missiles = std::move(flying);
  return arena::StateWriter(world).lineFor(1);
}

const Player ownShip = fixtures::ship(0.5, 0.5, 0, 0, 1000, 0, 1);

}  // namespace

std::string shapeName(StateShape shape) {
  return "ships" + std::to_string(shape.ships) + "_missiles" + std::to_string(shape.missiles);
}

std::string quietState(StateShape shape) {
  Random random;
  random.next();  // a different stream from the missiles'
  std::vector<arena::Ship> ships = {alive(ownShip)};
  for (int i = 0; i < shape.ships; ++i) {
    const Drawn d = draw(random, 500, 0.002, -0.9, 0.9, -0.6, -0.25);
    ships.push_back(
        alive(fixtures::ship(d.x, d.y, d.velocityX, d.velocityY, d.energy, d.rotation, 2 + i)));
  }
  return line(std::move(ships), missiles(shape));
}

std::string firingState(StateShape shape) {
  return line({alive(ownShip), alive(fixtures::ship(-0.5, 0.5, 0, 0, 1000, 0, 2))},
              missiles(shape));
}

}  // namespace flywild::bench
