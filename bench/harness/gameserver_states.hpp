// The state lines the measuring server sends: realistic in size and shape,
// fixed from run to run (a fixed-seed generator), written by the arena's own
// state writer, one line each with its line feed.
#pragma once

#include <string>

namespace flywild::bench {

// How many other ships and missiles a state holds.
struct StateShape {
  int ships = 10;
  int missiles = 50;
};

// "ships10_missiles50": the shape's name in reports and file names.
std::string shapeName(StateShape shape);

// A state the bot answers without firing: its own ship in the upper half,
// heading so that a shot flies along it, the other ships drifting in the lower
// half away from the shot's path, and missiles of the three kinds anywhere.
std::string quietState(StateShape shape);

// A state the bot answers with "MISSILE": its own ship at rest at (0.5, 0.5)
// heading 0 and one ship at rest at (-0.5, 0.5), straight down the shot's
// path, with the same missiles as quietState(shape).
std::string firingState(StateShape shape);

}  // namespace flywild::bench
