// What happened in a tick, as the log tells it.
#pragma once

#include <string>

#include "arena/game/game.hpp"

namespace flywild::arena {

// One line for event of world's last tick: "bot1 hits bot2", "bot3 falls
// into the well", "bot4 runs out of energy"; a ship no longer in the world
// is named "ship ID".
std::string eventText(const World& world, const TickEvent& event);

}  // namespace flywild::arena
