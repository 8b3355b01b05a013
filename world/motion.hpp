// Ship motion: one step of the prediction model for a ship that only drifts.
// Pure function; no threads, no I/O.
#pragma once

#include <optional>

#include "world/records.hpp"

namespace flywild {

// Advances ship by one step: the pull of the centre, the velocity limit of
// 0.05 per component, the wrap at the edges, one unit of energy. Returns
// absent when the ship has no energy left or starts the step within 0.1 of
// the centre. Rotation and Id are carried over unchanged.
std::optional<Player> move(Player ship);

}  // namespace flywild
