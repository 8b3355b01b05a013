// What the decision comparisons (decision_compare, hawk_compare) share: the
// odds they draw for a pilot, and the arena games they play tick by tick to
// get states as a real game gives them.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "arena/game/game.hpp"
#include "arena/server/state_json.hpp"
#include "link/parse.hpp"
#include "pilot/decision.hpp"
#include "pilot/random.hpp"

namespace flywild::bench {

// A pilot's odds, each drawn from choices (not empty).
inline Odds drawOdds(Random& random, std::span<const std::int64_t> choices) {
  const auto size = static_cast<std::int64_t>(choices.size());
  const auto pick = [&] { return choices[static_cast<std::size_t>(random.below(size))]; };
  return Odds{pick(), pick(), pick()};
}

// Plays `ticks` ticks of an arena game from seed with `players` players, Ids
// 1 to players, named p1 and on, all there from the first tick. After each
// tick, every living player's state line, written by the arena's state
// writer and decoded by the bot's own decoder, goes to play(index, message)
// (index 0 for Id 1), which may take the message's state and returns the
// command words that player sends for the next tick.
template <class Play>
void playArenaGame(int players, int ticks, std::uint64_t seed, Play play) {
  arena::World world = arena::newWorld(seed);
  arena::TickInput input;
  for (int i = 0; i < players; ++i) input.joined.push_back({i + 1, fmt::format("p{}", i + 1)});
  for (int tick = 0; tick < ticks; ++tick) {
    world = arena::step(std::move(world), input);
    input = {};
    arena::StateWriter writer(world);
    for (int i = 0; i < players; ++i) {
      const std::int64_t id = i + 1;
      const arena::Ship* ship = arena::findShip(world, id);
      if (ship == nullptr || ship->state != arena::ShipState::alive) continue;
      Message message = parse(writer.lineFor(id));
      const std::vector<std::string_view> words = play(i, message);
      for (const std::string_view word : words) {
        if (const auto command = arena::commandFromWord(word)) {
          input.commands.push_back({id, *command});
        }
      }
    }
  }
}

}  // namespace flywild::bench
