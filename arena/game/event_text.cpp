#include "arena/game/event_text.hpp"

#include <fmt/format.h>

namespace flywild::arena {

std::string eventText(const World& world, const TickEvent& event) {
  const auto name = [&world](std::int64_t id) {
    const Ship* ship = findShip(world, id);
    return ship ? ship->name : fmt::format("ship {}", id);
  };
  switch (event.kind) {
    case TickEvent::Kind::hit:
      return fmt::format("{} hits {}", name(event.shooter), name(event.ship));
    case TickEvent::Kind::swallowed:
      return fmt::format("{} falls into the well", name(event.ship));
    case TickEvent::Kind::outOfEnergy:
      return fmt::format("{} runs out of energy", name(event.ship));
  }
  return "";
}

}  // namespace flywild::arena
