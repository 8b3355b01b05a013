// The pilot's decision as it was before its speed-up: the reference that
// bench/decision_compare.cpp checks the current decision against, and that
// bench/decision_bench.cpp measures beside it. Not part of the bot.
#pragma once

#include <optional>

#include "pilot/decision.hpp"
#include "pilot/random.hpp"
#include "world/missile.hpp"
#include "world/records.hpp"

namespace flywild::reference {

std::optional<Player> move(Player ship);
Shot shoot(Player ship, std::string_view type);
std::optional<Missile> move(Missile missile);

// As flywild::decide, computed as the decision was before its speed-up.
Decision decide(const GameState* state, const Odds& odds, Random& random, Prediction& prediction);

}  // namespace flywild::reference
