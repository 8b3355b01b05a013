#include "world/missile.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "world/field.hpp"

namespace flywild {
namespace {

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

}  // namespace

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

}  // namespace flywild
