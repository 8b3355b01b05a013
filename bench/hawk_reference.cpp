// hawk's play in its plain form: the same predictions and rules as
// examples/hawk/hawk.cpp, without its shortcuts (every threat tested at every
// step, every plan and shot flown to its end, one shot after another, the
// threat screen without its early rejection). The reference that the bot's
// decision is compared with and measured against. Not part of the bot.
#include "bench/hawk_reference.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>
#include <utility>

#include "world/commands.hpp"
#include "world/field.hpp"
#include "world/missile.hpp"
#include "world/wrap.hpp"

namespace flywild::hawk::reference {
namespace {

// The arena's rules this decision plays by.
constexpr double kThrust = 0.003;       // velocity per ACCELERATE along the nose
constexpr double kThrustCost = 1;       // energy per ACCELERATE
constexpr double kTurn = 0.15;          // radians per LEFT (+) or RIGHT (-)
constexpr double kHitDistance = 0.05;   // a missile this close to a ship destroys it
constexpr int kMissileLifetime = 60;    // hit checks of one missile
constexpr double kMissileSpeed = 0.05;  // about, for the lead point

// How sure a shot must be: the predicted miss distance it accepts.
constexpr double kAimTolerance = 0.04;
// How far ahead the safety plans look, and what counts as safe.
constexpr int kSafetySteps = kThreatSteps;
constexpr double kSafeMissileDistance = 0.09;
constexpr double kSafeWellDistance = 0.2;
// The headings the steering plans aim for.
constexpr int kHeadings = 8;
// A plan's nose counts as pointing at its heading within this angle.
constexpr double kAlignedEnough = 0.6;

double angleBetween(double from, double to) {
  return std::remainder(to - from, 2 * std::numbers::pi);
}

double nose(const Player& ship) {
  return ship.Rotation + std::numbers::pi;
}

// The sine and cosine of a turn.
const double kTurnCos = std::cos(kTurn);
const double kTurnSin = std::sin(kTurn);

// The unit vector along the ship's nose: once a state, so that turned
// noses need no trigonometry.
Point noseVector(const Player& ship) {
  return {std::cos(nose(ship)), std::sin(nose(ship))};
}

// The nose vector after turn (+1 LEFT, -1 RIGHT, 0 none).
Point turned(const Point& nose, int turn) {
  if (turn == 0) return nose;
  const double sign = turn > 0 ? 1 : -1;
  return {nose.x * kTurnCos - nose.y * sign * kTurnSin,
          nose.x * sign * kTurnSin + nose.y * kTurnCos};
}

// The ship after its commands, its nose vector after them given.
Player command(Player ship, bool accelerate, int turn, const Point& turnedNose) {
  ship.Rotation += turn * kTurn;
  if (accelerate) {
    ship.VelocityX += kThrust * turnedNose.x;
    ship.VelocityY += kThrust * turnedNose.y;
    ship.Energy -= kThrustCost;
  }
  return ship;
}

// The turn toward direction (not necessarily a unit vector) from the nose:
// none when the nose is within half a turn of it.
int turnToward(const Point& nose, const Point& direction) {
  static const double kHalfTurnCos = std::cos(kTurn / 2);
  const double along = nose.x * direction.x + nose.y * direction.y;
  const double across = nose.x * direction.y - nose.y * direction.x;
  if (along >= std::sqrt(direction.x * direction.x + direction.y * direction.y) * kHalfTurnCos) {
    return 0;
  }
  return across > 0 ? 1 : -1;
}

// One step of a steering plan: turn toward heading, thrust when the nose
// is close to it.
std::pair<bool, int> steer(const Player& ship, double heading) {
  const double off = angleBetween(nose(ship), heading);
  const int turn = std::abs(off) <= kTurn / 2 ? 0 : (off > 0 ? 1 : -1);
  const bool accelerate = std::abs(off) < kAlignedEnough;
  return {accelerate, turn};
}

// The world model's steps (world/motion.hpp, world/missile.hpp) without
// their trigonometry: the pull of the centre along (-X, -Y) is X / Energy
// for a ship and X / 1000 for a missile, and a NORMAL missile's heading is
// its velocity's direction. Equal to the model's up to rounding, which is
// all a prediction needs, at a fraction of the cost. False when the body is
// gone (the well, or a ship out of energy).
constexpr double kShipSpeedLimit = 0.05;
constexpr double kMissileSpeedLimit = 0.05;
constexpr double kMissileSquaredSpeedLimit = 0.0025;

double limit(double velocity) {
  return std::clamp(velocity, -kShipSpeedLimit, kShipSpeedLimit);
}

bool drift(Player& ship) {
  if (!(ship.Energy > 0) || ship.X * ship.X + ship.Y * ship.Y < kWellRadius * kWellRadius) {
    return false;
  }
  const double pull = 1 / ship.Energy;
  ship.VelocityX = limit(ship.VelocityX - ship.X * pull);
  ship.VelocityY = limit(ship.VelocityY - ship.Y * pull);
  ship.X = wrapAtEdge(ship.X + ship.VelocityX);
  ship.Y = wrapAtEdge(ship.Y + ship.VelocityY);
  ship.Energy -= 1;
  return true;
}

// Per step: the centre's pull per unit of distance, the drag's factor without
// fuel, and the thrust per unit of energy of NORMAL and SEEKING missiles.
constexpr double kMissilePull = 1.0 / 1000;
constexpr double kMissileDrag = 1 / 1.01;
constexpr double kNormalThrust = 1.0 / 1000000;
constexpr double kSeekingThrust = 1.0 / 100000;

// A missile in flight, for predictions: the world model's move()
// (world/missile.hpp) without its trigonometry, as for ships: the pull of
// the centre along (-X, -Y) is X / 1000, a missile over the speed limit is
// scaled back to it, a NORMAL missile thrusts along its velocity and the
// other kinds along their fixed heading, whose sine and cosine are worked out
// once per flight. Equal to the model's up to rounding.
struct Flight {
  enum class Kind { normal, seeking, mine, other };

  double x;
  double y;
  double velocityX;
  double velocityY;
  double energy;
  Kind kind;
  double headingCos = 0;
  double headingSin = 0;
  bool atSpeedLimit = false;  // the velocity is at the limit already

  static Flight of(const Missile& missile) {
    Kind kind = Kind::other;
    if (missile.Type == missileKinds::normal) {
      kind = Kind::normal;
    } else if (missile.Type == missileKinds::seeking) {
      kind = Kind::seeking;
    } else if (missile.Type == missileKinds::mine) {
      kind = Kind::mine;
    }
    Flight flight{missile.X, missile.Y, missile.VelocityX, missile.VelocityY, missile.Energy, kind};
    if (kind == Kind::seeking || kind == Kind::mine) {
      flight.headingCos = std::cos(missile.Rotation);
      flight.headingSin = std::sin(missile.Rotation);
    }
    return flight;
  }

  // One step; false when the missile is gone into the well.
  bool step() {
    if (x * x + y * y < kWellRadius * kWellRadius) return false;
    if (!atSpeedLimit) {
      const double speedSquared = velocityX * velocityX + velocityY * velocityY;
      if (speedSquared > kMissileSquaredSpeedLimit) {
        const double scale = kMissileSpeedLimit / std::sqrt(speedSquared);
        velocityX *= scale;
        velocityY *= scale;
      }
    }
    atSpeedLimit = false;
    velocityX -= x * kMissilePull;
    velocityY -= y * kMissilePull;
    x = wrapAtEdge(x + velocityX);
    y = wrapAtEdge(y + velocityY);
    if (energy < 10) {
      velocityX *= kMissileDrag;
      velocityY *= kMissileDrag;
      return true;
    }
    switch (kind) {
      case Kind::normal: {
        energy -= 50;
        // The thrust lengthens the velocity by energy / 1000000; the next
        // step's speed limit would only scale it back along the same line,
        // so it is applied here at once, with one division for both.
        const double speed = std::sqrt(velocityX * velocityX + velocityY * velocityY);
        if (speed > 0) {
          const double thrusted = speed + energy * kNormalThrust;
          atSpeedLimit = thrusted * thrusted > kMissileSquaredSpeedLimit;
          const double scale = (atSpeedLimit ? kMissileSpeedLimit : thrusted) / speed;
          velocityX *= scale;
          velocityY *= scale;
        }
        break;
      }
      case Kind::seeking: {
        energy -= 50;
        const double thrust = energy * kSeekingThrust;
        velocityX += thrust * headingCos;
        velocityY += thrust * headingSin;
        break;
      }
      case Kind::mine:
        velocityX += 0.0005 * headingCos;
        velocityY += 0.0005 * headingSin;
        energy -= 1;
        energy -= 50;
        break;
      case Kind::other:
        energy -= 50;
        break;
    }
    return true;
  }
};

double squaredGap(const Point& a, double x, double y) {
  const double dx = wrappedDelta(a.x, x);
  const double dy = wrappedDelta(a.y, y);
  return dx * dx + dy * dy;
}

struct Outcome {
  int diesAt = std::numeric_limits<int>::max();  // step the well takes the ship
  double missileDistance = 10;                   // closest enemy missile
  double wellDistance = 10;                      // closest approach to the centre
  int thrusts = 0;

  bool safe() const {
    return diesAt == std::numeric_limits<int>::max() && missileDistance > kSafeMissileDistance &&
           wellDistance > kSafeWellDistance;
  }
  // Larger is better: survive longest, then keep the most room, then spend
  // the least.
  double score() const {
    if (diesAt != std::numeric_limits<int>::max()) return -1000.0 + diesAt;
    return std::min(missileDistance, 0.3) + std::min(wellDistance, 0.4) - 0.001 * thrusts;
  }
};

// Flies the ship under a plan (heading absent: drift) against the threats.
// The nose is carried as an angle and a unit vector turned by a fixed
// rotation, so that a step of a plan needs no trigonometry.
template <class Threats>
Outcome flyPlan(Player ship, const std::optional<double>& heading, const Threats& threats,
                int threatCount) {
  static const double turnCos = std::cos(kTurn);
  static const double turnSin = std::sin(kTurn);
  Outcome outcome;
  double nearestSquared = 100;
  double wellSquared = 100;
  double noseAngle = nose(ship);
  double noseX = std::cos(noseAngle);
  double noseY = std::sin(noseAngle);
  for (int step = 1; step <= kSafetySteps; ++step) {
    if (heading) {
      double off = *heading - noseAngle;
      while (off > std::numbers::pi) off -= 2 * std::numbers::pi;
      while (off < -std::numbers::pi) off += 2 * std::numbers::pi;
      if (std::abs(off) > kTurn / 2) {
        const double sign = off > 0 ? 1 : -1;
        noseAngle += sign * kTurn;
        const double x = noseX * turnCos - noseY * sign * turnSin;
        noseY = noseX * sign * turnSin + noseY * turnCos;
        noseX = x;
      }
      if (std::abs(off) < kAlignedEnough && ship.Energy > kThrustCost + 1) {
        ship.VelocityX += kThrust * noseX;
        ship.VelocityY += kThrust * noseY;
        ship.Energy -= kThrustCost;
        ++outcome.thrusts;
      }
    }
    // Running dry is no plan's fault: every ship does in the end.
    if (!(ship.Energy > 1)) break;
    if (!drift(ship)) {
      outcome.diesAt = step;
      break;
    }
    wellSquared = std::min(wellSquared, ship.X * ship.X + ship.Y * ship.Y);
    for (int i = 0; i < threatCount; ++i) {
      if (threats[i].steps < step) continue;
      nearestSquared = std::min(nearestSquared, squaredGap(threats[i].at[step], ship.X, ship.Y));
    }
  }
  outcome.missileDistance = std::sqrt(nearestSquared);
  outcome.wellDistance = std::sqrt(wellSquared);
  return outcome;
}

// Whether a NORMAL missile fired by the ship (after its commands and move,
// its nose's unit vector given) meets a predicted ship within the tolerance.
template <class Targets>
bool hits(const Player& moved, const Point& nose, const Targets& targets, int targetCount) {
  Flight missile{moved.X, moved.Y, 0.05 * nose.x, 0.05 * nose.y, 1000, Flight::Kind::normal};
  const int steps = std::min(kMissileLifetime - 1, kTargetSteps);
  for (int step = 1; step <= steps; ++step) {
    if (!missile.step()) return false;
    for (int i = 0; i < targetCount; ++i) {
      if (targets[i].steps < step) continue;
      if (squaredGap(targets[i].at[step], missile.x, missile.y) < kAimTolerance * kAimTolerance) {
        return true;
      }
    }
  }
  return false;
}

// The direction from `from` to where a missile at about kMissileSpeed meets
// the earliest reachable ship; absent when none can be reached.
template <class Targets>
std::optional<Point> leadDirection(const Player& from, const Targets& targets, int targetCount) {
  std::optional<Point> best;
  int bestStep = std::numeric_limits<int>::max();
  for (int i = 0; i < targetCount; ++i) {
    for (int step = 1; step <= targets[i].steps && step < bestStep; ++step) {
      const double dx = wrappedDelta(from.X, targets[i].at[step].x);
      const double dy = wrappedDelta(from.Y, targets[i].at[step].y);
      const double reach = kMissileSpeed * step + kHitDistance;
      if (dx * dx + dy * dy <= reach * reach) {
        best = Point{dx, dy};
        bestStep = step;
        break;
      }
    }
  }
  return best;
}

// Keeps the `most` entries with the smallest keys, in order of key.
template <std::size_t Most>
struct Nearest {
  std::array<std::pair<double, std::size_t>, Most> entries{};
  std::size_t count = 0;

  void offer(double key, std::size_t index) {
    if (count == Most && key >= entries[Most - 1].first) return;
    std::size_t at = count < Most ? count++ : Most - 1;
    while (at > 0 && entries[at - 1].first > key) {
      entries[at] = entries[at - 1];
      --at;
    }
    entries[at] = {key, index};
  }
};

// How close (squared) an enemy missile comes to the ship within the safety
// horizon if both went straight on: a cheap test of which missiles are
// worth flying.
double straightMissSquared(const Player& me, const Missile& missile) {
  const double dx = wrappedDelta(me.X, missile.X);
  const double dy = wrappedDelta(me.Y, missile.Y);
  const double vx = missile.VelocityX - me.VelocityX;
  const double vy = missile.VelocityY - me.VelocityY;
  const double speedSquared = vx * vx + vy * vy;
  double t = speedSquared > 0 ? -(dx * vx + dy * vy) / speedSquared : 0;
  t = std::clamp(t, 0.0, static_cast<double>(kSafetySteps));
  const double missX = dx + vx * t;
  const double missY = dy + vy * t;
  return missX * missX + missY * missY;
}

// Enemy missiles that pass farther than this going straight are left out.
constexpr double kThreatScreen = 0.35;

}  // namespace

Choice Hawk::choose(const GameState& state) {
  Choice choice;
  if (!state.You) return choice;
  const Player& me = *state.You;
  const Point facing = noseVector(me);

  Nearest<kMostTargets> nearestShips;
  for (std::size_t i = 0; i < state.Others.size(); ++i) {
    const std::optional<Player>& other = state.Others[i];
    if (!other) continue;
    nearestShips.offer(squaredGap({me.X, me.Y}, other->X, other->Y), i);
  }
  targetCount_ = static_cast<int>(nearestShips.count);
  for (int t = 0; t < targetCount_; ++t) {
    Path<kTargetSteps>& path = targets_[static_cast<std::size_t>(t)];
    Player ship = *state.Others[nearestShips.entries[static_cast<std::size_t>(t)].second];
    path.steps = 0;
    path.at[0] = {ship.X, ship.Y};
    while (path.steps < kTargetSteps && drift(ship)) {
      path.at[static_cast<std::size_t>(++path.steps)] = {ship.X, ship.Y};
    }
  }

  Nearest<kMostThreats> nearestThreats;
  for (std::size_t i = 0; i < state.Missiles.size(); ++i) {
    const std::optional<Missile>& missile = state.Missiles[i];
    if (!missile || missile->Owner == me.Id) continue;
    const double missSquared = straightMissSquared(me, *missile);
    if (missSquared < kThreatScreen * kThreatScreen) nearestThreats.offer(missSquared, i);
  }
  threatCount_ = static_cast<int>(nearestThreats.count);
  for (int t = 0; t < threatCount_; ++t) {
    Path<kThreatSteps>& path = threats_[static_cast<std::size_t>(t)];
    Flight flying =
        Flight::of(*state.Missiles[nearestThreats.entries[static_cast<std::size_t>(t)].second]);
    path.steps = 0;
    path.at[0] = {flying.x, flying.y};
    while (path.steps < kThreatSteps && flying.step()) {
      path.at[static_cast<std::size_t>(++path.steps)] = {flying.x, flying.y};
    }
  }

  // Safety first: the safest plan when drifting is not safe.
  const Outcome drifting = flyPlan(me, std::nullopt, threats_, threatCount_);
  if (!drifting.safe()) {
    Outcome best = drifting;
    std::optional<double> bestHeading;
    for (int i = 0; i < kHeadings; ++i) {
      const double heading = 2 * std::numbers::pi * i / kHeadings;
      const Outcome outcome = flyPlan(me, heading, threats_, threatCount_);
      if (outcome.score() > best.score()) {
        best = outcome;
        bestHeading = heading;
      }
    }
    if (bestHeading) {
      std::tie(choice.accelerate, choice.turn) = steer(me, *bestHeading);
      choice.evading = true;
    }
  }

  // Fire when a shot from where the ship will be meets a ship.
  const std::array<int, 3> turns{0, 1, -1};
  for (const int turn : turns) {
    if (choice.evading && turn != choice.turn) continue;
    const Point turnedNose = turned(facing, turn);
    Player moved = command(me, choice.accelerate, turn, turnedNose);
    if (!drift(moved) || moved.Energy <= 20) continue;  // keep the last of it for flying
    if (hits(moved, turnedNose, targets_, targetCount_)) {
      choice.turn = turn;
      choice.fire = true;
      return choice;
    }
  }
  if (choice.evading) return choice;

  // Otherwise turn toward the lead point of the nearest reachable ship.
  if (const std::optional<Point> direction = leadDirection(me, targets_, targetCount_)) {
    choice.turn = turnToward(facing, *direction);
  }
  return choice;
}

void Hawk::operator()(const GameState& state, Orders& orders) {
  const Choice choice = choose(state);
  if (choice.accelerate) orders.add(commands::accelerate);
  if (choice.turn > 0) orders.add(commands::left);
  if (choice.turn < 0) orders.add(commands::right);
  if (choice.fire) orders.add(commands::missile);
}

}  // namespace flywild::hawk::reference
