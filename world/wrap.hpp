// Distances on the wrapping field (world/field.hpp): the field is 2 wide on
// each axis, so the shortest way between two points may cross an edge.
// Pure functions; no threads, no I/O.
#pragma once

#include <cmath>

#include "world/field.hpp"

namespace flywild {

// The signed shortest step from a to b on one axis, across the wrap when
// that is shorter: within -2 * kFieldEdge / 2 and 2 * kFieldEdge / 2.
inline double wrappedDelta(double from, double to) {
  constexpr double width = 2 * kFieldEdge;
  double delta = to - from;
  if (delta > width / 2) delta -= width;
  if (delta < -width / 2) delta += width;
  return delta;
}

// The distance between two points to the nearest image across the wrap.
inline double wrappedDistance(double x1, double y1, double x2, double y2) {
  return std::hypot(wrappedDelta(x1, x2), wrappedDelta(y1, y2));
}

}  // namespace flywild
