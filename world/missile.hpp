// Missiles: firing from a ship and one step of flight. Pure functions; no
// threads, no I/O.
#pragma once

#include <optional>
#include <string_view>

#include "world/records.hpp"

namespace flywild {

// What shoot() makes: the new missile, and a copy of the ship that fired it
// with the energy cost of the missile's kind paid.
struct Shot {
  Missile missile;
  Player ship;
};

// Fires a missile of kind `type` ("NORMAL", "SEEKING", "MINE"; any other
// text makes a missile at rest that costs nothing) from ship. The ship's own
// velocity is not added to the missile's.
Shot shoot(Player ship, std::string_view type);

// Advances missile by one step: speed limit, pull, move, wrap, heading,
// drag or fuel and thrust by kind. Returns absent when the missile starts
// the step within 0.1 of the centre. Id, Owner and Type are carried over.
std::optional<Missile> move(Missile missile);

}  // namespace flywild
