// What happened in a tick, as the log and the web page tell it.
#pragma once

#include <string>
#include <string_view>

#include "arena/game/game.hpp"

namespace flywild::arena {

// The wording of an event of kind, with "{shooter}" and "{ship}" standing
// for the ships' names: "{shooter} hits {ship}", "{ship} falls into the
// well", "{ship} runs out of energy". The one source of these texts: the
// terminal fills them in here, the web page gets them from the arena.
std::string_view eventWording(TickEvent::Kind kind);

// Every kind of event, in a fixed order.
inline constexpr TickEvent::Kind eventKinds[] = {TickEvent::Kind::hit, TickEvent::Kind::swallowed,
                                                 TickEvent::Kind::outOfEnergy};

// One line for event of world's last tick: its wording with the names
// filled in; a ship no longer in the world is named "ship ID".
std::string eventText(const World& world, const TickEvent& event);

}  // namespace flywild::arena
