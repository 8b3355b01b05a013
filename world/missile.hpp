// Missiles: firing from a ship and one step of flight. Pure functions; no
// threads, no I/O.
#pragma once

#include <optional>
#include <string_view>

#include "world/records.hpp"

namespace flywild {

// The missile kinds the rules know, as the Type text carries them (compared
// as exact text). Any other text is a valid kind that none of the
// kind-dependent rules apply to.
namespace missileKinds {
inline constexpr std::string_view normal = "NORMAL";
inline constexpr std::string_view seeking = "SEEKING";
inline constexpr std::string_view mine = "MINE";
}  // namespace missileKinds

// What shoot() makes: the new missile, and a copy of the ship that fired it
// with the energy cost of the missile's kind paid.
struct Shot {
  Missile missile;
  Player ship;
};

// Fires a missile of kind `type` from ship, at the ship's position, with Id
// and Owner 0 and Type `type`:
//   NORMAL  costs 10, Energy 1000, heading Rotation + pi, speed 0.05;
//   SEEKING costs 15, Energy 1000, heading Rotation + pi, speed 0.03;
//   MINE    costs 20, Energy 5000, heading straight away from the centre
//           (brought into 0..2 pi), speed 0.005;
//   any other text costs nothing, Energy 1000, Rotation + pi, at rest.
// Rotation + pi is not brought into any range. The ship's own velocity is not
// added to the missile's.
Shot shoot(Player ship, std::string_view type);

// Advances missile by one step: speed limit, pull of the centre, move, wrap,
// heading (NORMAL only), then either drag (Energy below 10) or fuel and thrust
// by kind. Returns absent when the missile starts the step within 0.1 of the
// centre. Id, Owner and Type are carried over. The arithmetic is double
// precision in a fixed order, so the same missile always gives the same bits.
std::optional<Missile> move(Missile missile);

}  // namespace flywild
