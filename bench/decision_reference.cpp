// The pilot's decision as it was before its speed-up, kept verbatim (with
// the ship and missile rules it called) as the reference that the current
// decision is compared with and measured against. Not part of the bot.
#include "bench/decision_reference.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "world/commands.hpp"
#include "world/field.hpp"
#include "world/missile.hpp"

namespace flywild::reference {

namespace motion_rules {

// Each velocity component of a ship is held within -kShipSpeedLimit and
// kShipSpeedLimit by itself.
constexpr double kShipSpeedLimit = 0.05;

// Each step costs a ship this much energy.
constexpr double kShipEnergyPerStep = 1;

double limitComponent(double velocity) {
  if (velocity < -kShipSpeedLimit) return -kShipSpeedLimit;
  if (velocity > kShipSpeedLimit) return kShipSpeedLimit;
  return velocity;
}

}  // namespace motion_rules
using namespace motion_rules;

std::optional<Player> move(Player ship) {
  // Written as "not greater" so that a NaN energy also ends the ship.
  if (!(ship.Energy > 0)) return std::nullopt;

  const double angle = std::atan2(ship.Y, ship.X);
  const double distance = std::hypot(ship.X, ship.Y);
  if (distance < kWellRadius) return std::nullopt;

  // The pull grows with the distance from the centre and with falling energy.
  const double force = distance / ship.Energy;
  ship.VelocityX = limitComponent(ship.VelocityX - std::cos(angle) * force);
  ship.VelocityY = limitComponent(ship.VelocityY - std::sin(angle) * force);

  ship.X = wrapAtEdge(ship.X + ship.VelocityX);
  ship.Y = wrapAtEdge(ship.Y + ship.VelocityY);

  ship.Energy = ship.Energy - kShipEnergyPerStep;
  return ship;
}

namespace missile_rules {

// How a kind is fired. Kinds missing from kFiringRules are fired at rest,
// at no cost, with kDefaultMissileEnergy.
struct FiringRule {
  std::string_view type;
  double shipCost;       // energy the ship pays
  double missileEnergy;  // the new missile's Energy
  double launchSpeed;    // along the missile's heading
  bool awayFromCentre;   // heading from the ship's position, not its Rotation
};

constexpr double kDefaultMissileEnergy = 1000;

constexpr std::array<FiringRule, 3> kFiringRules{{
    {missileKinds::normal, 10, 1000, 0.05, false},
    {missileKinds::seeking, 15, 1000, 0.03, false},
    {missileKinds::mine, 20, 5000, 0.005, true},
}};

// Flight. A missile faster than kMissileSpeedLimit is slowed to it; the
// test compares the squared speed with kSquaredSpeedLimit as written, not
// with 0.05 * 0.05, which is slightly larger in double precision.
constexpr double kMissileSpeedLimit = 0.05;
constexpr double kSquaredSpeedLimit = 0.0025;
constexpr double kPullDivisor = 1000;             // pull = distance / kPullDivisor
constexpr double kLowFuel = 10;                   // below this Energy only drag acts
constexpr double kDrag = 1.01;                    // velocity divisor without fuel
constexpr double kFuelPerStep = 50;               // every kind, with fuel
constexpr double kMineFuelPerStep = 1;            // a mine's extra cost
constexpr double kMineThrust = 0.0005;            // fixed, along Rotation
constexpr double kNormalThrustDivisor = 1000000;  // thrust = Energy / divisor
constexpr double kSeekingThrustDivisor = 100000;

const FiringRule* firingRule(std::string_view type) {
  for (const FiringRule& rule : kFiringRules) {
    if (rule.type == type) return &rule;
  }
  return nullptr;
}

// Brings an angle of atan2 into 0 to 2 pi the way the rules do: one
// correction at most, and none for -0.
double towardFullTurn(double angle) {
  if (angle < 0) return angle + kFullTurn;
  if (angle > kFullTurn) return angle - kFullTurn;
  return angle;
}

}  // namespace missile_rules
using namespace missile_rules;

Shot shoot(Player ship, std::string_view type) {
  Missile missile;
  missile.Energy = kDefaultMissileEnergy;
  missile.Rotation = ship.Rotation + std::numbers::pi;
  missile.VelocityX = 0;
  missile.VelocityY = 0;
  missile.X = ship.X;
  missile.Y = ship.Y;
  missile.Id = 0;
  missile.Owner = 0;
  missile.Type = type;

  if (const FiringRule* rule = firingRule(type)) {
    ship.Energy = ship.Energy - rule->shipCost;
    if (rule->awayFromCentre) {
      missile.Rotation = towardFullTurn(std::atan2(ship.Y, ship.X));
    }
    missile.Energy = rule->missileEnergy;
    missile.VelocityX = rule->launchSpeed * std::cos(missile.Rotation);
    missile.VelocityY = rule->launchSpeed * std::sin(missile.Rotation);
  }
  return {std::move(missile), ship};
}

std::optional<Missile> move(Missile missile) {
  const double distance = std::hypot(missile.X, missile.Y);
  if (distance < kWellRadius) return std::nullopt;

  const double squaredSpeed =
      missile.VelocityX * missile.VelocityX + missile.VelocityY * missile.VelocityY;
  if (squaredSpeed > kSquaredSpeedLimit) {
    const double heading = std::atan2(missile.VelocityY, missile.VelocityX);
    missile.VelocityX = kMissileSpeedLimit * std::cos(heading);
    missile.VelocityY = kMissileSpeedLimit * std::sin(heading);
  }

  const double a = std::atan2(missile.Y, missile.X);
  missile.VelocityX = missile.VelocityX - std::cos(a) * (distance / kPullDivisor);
  missile.VelocityY = missile.VelocityY - std::sin(a) * (distance / kPullDivisor);

  missile.X = wrapAtEdge(missile.X + missile.VelocityX);
  missile.Y = wrapAtEdge(missile.Y + missile.VelocityY);

  const bool normal = missile.Type == missileKinds::normal;
  if (normal) {
    missile.Rotation = towardFullTurn(std::atan2(missile.VelocityY, missile.VelocityX));
  }

  if (missile.Energy < kLowFuel) {
    missile.VelocityX = missile.VelocityX / kDrag;
    missile.VelocityY = missile.VelocityY / kDrag;
    return missile;
  }

  if (missile.Type == missileKinds::mine) {
    missile.VelocityX = missile.VelocityX + kMineThrust * std::cos(missile.Rotation);
    missile.VelocityY = missile.VelocityY + kMineThrust * std::sin(missile.Rotation);
    missile.Energy = missile.Energy - kMineFuelPerStep;
  }
  missile.Energy = missile.Energy - kFuelPerStep;

  // Thrust with the Energy left after this step's fuel. A seeking missile
  // keeps whatever heading it had.
  if (normal) {
    const double thrust = missile.Energy / kNormalThrustDivisor;
    missile.VelocityX = missile.VelocityX + thrust * std::cos(missile.Rotation);
    missile.VelocityY = missile.VelocityY + thrust * std::sin(missile.Rotation);
  } else if (missile.Type == missileKinds::seeking) {
    const double thrust = missile.Energy / kSeekingThrustDivisor;
    missile.VelocityX = missile.VelocityX + thrust * std::cos(missile.Rotation);
    missile.VelocityY = missile.VelocityY + thrust * std::sin(missile.Rotation);
  }
  return missile;
}

namespace {

// The prediction flies the missile for at most this many steps.
constexpr int kMostSteps = 42;

// Starting value of neardist and nearfirst: farther than any two points of
// the field can be.
constexpr double kNoApproach = 10;

// Offsets of a ship's images on each axis: the field is 2 wide and wraps, so
// a ship near one edge is also near the opposite one. Compared in this order,
// x outer, y inner.
constexpr std::array<double, 3> kImageOffsets{-2, 0, 2};

// The firing test on the squared distance d2: kFiringFactor * d2 below
// kFiringLimit, i.e. a predicted miss closer than sqrt(0.01 / 1.05).
constexpr double kFiringFactor = 1.05;
constexpr double kFiringLimit = 0.01;

// The closest approach seen so far: neardist, and the position (nx, ny) of
// the ship that gave it, without the image offset.
struct Nearest {
  double neardist = kNoApproach;
  double nx = 0;
  double ny = 0;
};

// What flying the predicted missile found: a hit, or the side of the nearest
// approach as judged from the missile before the last step attempted.
struct Flight {
  bool hit = false;
  double dir = 0;
  int steps = 0;
};

// Compares the missile with the nine images of ship o. Returns true as soon
// as one is within firing distance; otherwise records any closer approach.
bool imageInFiringDistance(const Missile& rkt, const Player& o, Nearest& nearest) {
  for (const double xOffset : kImageOffsets) {
    for (const double yOffset : kImageOffsets) {
      const double dx = o.X + xOffset - rkt.X;
      const double dy = o.Y + yOffset - rkt.Y;
      const double d2 = dx * dx + dy * dy;
      if (kFiringFactor * d2 < kFiringLimit) return true;
      if (d2 < nearest.neardist) {
        nearest.neardist = d2;
        nearest.nx = o.X;
        nearest.ny = o.Y;
      }
    }
  }
  return false;
}

// Moves every present ship of others one step; a ship gone stays absent.
void predictOthers(const std::vector<std::optional<Player>>& others,
                   std::vector<std::optional<Player>>& oth) {
  oth.clear();
  for (const std::optional<Player>& o : others) {
    if (o) {
      oth.push_back(reference::move(*o));
    } else {
      oth.emplace_back();
    }
  }
}

// Flies rkt step by step against the ships of oth, moving each ship after
// comparing it, for as long as every step brings a new closest approach.
Flight fly(Missile rkt, std::vector<std::optional<Player>>& oth) {
  Flight flight;
  Nearest nearest;
  double nearfirst = kNoApproach;
  // lrkt is the missile before the last step attempted; the missile as fired
  // when the first step already finds it gone.
  Missile lrkt = rkt;
  for (int j = 0; j < kMostSteps; ++j) {
    ++flight.steps;
    lrkt = rkt;
    std::optional<Missile> next = reference::move(rkt);
    if (!next) break;
    rkt = std::move(*next);
    for (std::optional<Player>& o : oth) {
      if (!o) continue;
      if (imageInFiringDistance(rkt, *o, nearest)) {
        flight.hit = true;
        return flight;
      }
      o = reference::move(*o);
    }
    if (!(nearest.neardist < nearfirst)) break;
    nearfirst = nearest.neardist;
  }
  // The cross product of the vector from lrkt to (nx, ny) with lrkt's
  // velocity: positive when the point lies clockwise of the flight.
  flight.dir = lrkt.VelocityX * (lrkt.Y - nearest.ny) + lrkt.VelocityY * (nearest.nx - lrkt.X);
  return flight;
}

// A draw that gives 0 sends the command; odds of 0 or less never draw.
bool drawn(std::int64_t odds, Random& random) {
  return odds > 0 && random.below(odds) == 0;
}

}  // namespace

Decision decide(const GameState* state, const Odds& odds, Random& random, Prediction& prediction) {
  Decision decision;
  if (state == nullptr || !state->You) return decision;
  const std::optional<Player> me = reference::move(*state->You);
  if (!me) return decision;

  Missile rkt = reference::shoot(*me, missileKinds::normal).missile;
  predictOthers(state->Others, prediction.others);
  const Flight flight = fly(std::move(rkt), prediction.others);
  decision.steps = flight.steps;
  if (flight.hit) {
    decision.commands.add(commands::missile);
    return decision;
  }

  if (drawn(odds.thrust, random)) decision.commands.add(commands::accelerate);
  // A dir of 0 or NaN takes the left branch.
  if (flight.dir > 0) {
    if (drawn(odds.wandr, random)) decision.commands.add(commands::right);
  } else {
    if (drawn(odds.wandl, random)) decision.commands.add(commands::left);
  }
  return decision;
}

}  // namespace flywild::reference
