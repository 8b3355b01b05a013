/*
 * Builds the text of an event by looking up both ships' names in the given world and filling them
 * into the pattern for its kind.
 */
#include "arena/game/event_text.hpp"

#include <fmt/format.h>

namespace flywild::arena {

std::string_view eventWording(TickEvent::Kind kind) {
  switch (kind) {
    case TickEvent::Kind::hit:
      return "{shooter} hits {ship}";
    case TickEvent::Kind::swallowed:
      return "{ship} falls into the well";
    case TickEvent::Kind::outOfEnergy:
      return "{ship} runs out of energy";
  }
  return "{ship}";
}

std::string eventText(const World& world, const TickEvent& event) {
  const auto name = [&world](std::int64_t id) {
    const Ship* ship = findShip(world, id);
    return ship ? ship->name : fmt::format("ship {}", id);
  };
  // Both names are passed for every kind; a pattern without "{shooter}" ignores that argument.
  return fmt::format(fmt::runtime(eventWording(event.kind)),
                     fmt::arg("shooter", name(event.shooter)), fmt::arg("ship", name(event.ship)));
}

}  // namespace flywild::arena
