#include "world/motion.hpp"

#include <cmath>

#include "world/field.hpp"

namespace flywild {
namespace {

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

}  // namespace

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

}  // namespace flywild
