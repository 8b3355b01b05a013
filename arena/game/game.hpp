// The arena's game: the whole world and one tick of its rules, as a pure,
// deterministic step. No threads, no I/O: the server collects what the
// players did between two ticks into a TickInput, and step() turns the world
// of one tick into the next. The same seed and the same inputs give the same
// worlds, bit for bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arena/game/random.hpp"
#include "world/records.hpp"

namespace flywild::arena {

// The command words a player may send after registering.
enum class Command { accelerate, left, right, missile };

// The command's word on the wire ("ACCELERATE", "LEFT", "RIGHT", "MISSILE").
std::string_view commandWord(Command command);

// The command a line names, or absent for any other line.
std::optional<Command> commandFromWord(std::string_view word);

// A player entering the game under a name already made unique, with the ship
// Id the server gave it (never used before in this world).
struct Joining {
  std::int64_t Id = 0;
  std::string name;

  friend bool operator==(const Joining&, const Joining&) = default;
};

struct ShipCommand {
  std::int64_t ship = 0;  // the ship's Id
  Command command = Command::accelerate;

  friend bool operator==(const ShipCommand&, const ShipCommand&) = default;
};

// Everything the players did since the previous tick. Commands are in
// arrival order.
struct TickInput {
  std::vector<Joining> joined;
  std::vector<std::int64_t> left;  // Ids of ships whose players disconnected
  std::vector<ShipCommand> commands;

  friend bool operator==(const TickInput&, const TickInput&) = default;
};

enum class ShipState {
  alive,       // on the field
  respawning,  // dead (or newly joined), back on the field at respawnTick
  gone,        // its player left; kept for the scoreboard if it killed or died
};

// One player's ship and score. body holds the ship's record while it is
// alive (body.Id is the ship's Id at all times).
struct Ship {
  Player body;
  std::string name;
  ShipState state = ShipState::respawning;
  std::int64_t respawnTick = 0;
  std::int64_t lastShotTick = -1'000'000;
  std::int64_t kills = 0;
  std::int64_t deaths = 0;

  friend bool operator==(const Ship&, const Ship&) = default;
};

struct FlyingMissile {
  Missile body;
  std::int64_t firedTick = 0;

  friend bool operator==(const FlyingMissile&, const FlyingMissile&) = default;
};

// Something worth telling that happened in a tick.
struct TickEvent {
  enum class Kind { hit, swallowed, outOfEnergy };
  Kind kind = Kind::hit;
  std::int64_t ship = 0;     // the ship it happened to
  std::int64_t shooter = 0;  // for hit: the missile's owner

  friend bool operator==(const TickEvent&, const TickEvent&) = default;
};

// Totals since the world began.
struct Totals {
  std::int64_t shots = 0;
  std::int64_t hits = 0;
  std::int64_t swallowed = 0;    // ships lost to the well
  std::int64_t outOfEnergy = 0;  // ships that ran dry

  friend bool operator==(const Totals&, const Totals&) = default;
};

// The whole game at the end of a tick. ships is ordered by Id.
struct World {
  std::int64_t tick = 0;
  Random random;
  std::int64_t nextMissileId = 1;
  std::vector<Ship> ships;
  std::vector<FlyingMissile> missiles;
  std::vector<TickEvent> events;  // of the last tick only
  Totals totals;

  friend bool operator==(const World&, const World&) = default;
};

// An empty world at tick 0 whose random draws follow from seed.
World newWorld(std::uint64_t seed);

// One tick: joins, then leaves (a player may do both between two ticks),
// then (1) the commands in arrival order, (2) every living ship moves
// (absent: it dies), (3) ships that asked fire, (4) every missile moves,
// (5) hits, (6) old missiles vanish, (7) dead and newly joined ships whose
// time has come are placed. Commands for ships that are not alive are
// ignored, as are repeats of a command by one ship within the tick.
World step(World world, const TickInput& input);

// The ship with this Id, or null. The pointer is valid until world changes.
const Ship* findShip(const World& world, std::int64_t id);

// Distance between two coordinates on one axis across the wrap.
double wrappedGap(double a, double b);

// Distance between two points across the wrap: to the nearest image.
double wrappedDistance(double x1, double y1, double x2, double y2);

}  // namespace flywild::arena
