// Ship motion: one step of the prediction model for a ship that only drifts.
// Pure function; no threads, no I/O.
#pragma once

#include <optional>

#include "world/records.hpp"

namespace flywild {

// Advances ship by one step: the pull of the centre (distance / Energy), each
// velocity component limited to -0.05..0.05 by itself, the move, the wrap at
// the edges, one unit of energy. Returns absent when the ship's Energy is not
// greater than 0 or it starts the step within 0.1 of the centre. Rotation and
// Id are carried over unchanged. The arithmetic is double precision in a fixed
// order, so the same ship always gives the same bits.
std::optional<Player> move(Player ship);

}  // namespace flywild
