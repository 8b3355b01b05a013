// The field every body moves on: a square from -1 to 1 on each axis that
// wraps at its edges, with a gravity well at the centre. Shared by the ship
// and missile rules.
#pragma once

#include <numbers>

namespace flywild {

// The edges of the field on each axis. A body that ends a step beyond one
// edge is placed exactly on the opposite one (a jump, not a modulo).
inline constexpr double kFieldEdge = 1;

// A position on one axis after the wrap at the edges.
inline double wrapAtEdge(double position) {
  if (position > kFieldEdge) return -kFieldEdge;
  if (position < -kFieldEdge) return kFieldEdge;
  return position;
}

// A body whose distance from the centre is below this at the start of a
// step is swallowed by the well: the step yields absent.
inline constexpr double kWellRadius = 0.1;

// A full turn in radians, for bringing headings into 0 to 2 pi.
inline constexpr double kFullTurn = 2 * std::numbers::pi;

}  // namespace flywild
