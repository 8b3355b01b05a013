// The states the decision is measured on: the own ship, one "pacer" ship that
// the predicted missile approaches a little closer at every step without ever
// coming within firing distance, so the prediction runs all 42 steps, and
// more ships drawn from a fixed-seed generator, kept only if they leave that
// so: each is compared and moved at every step, and none ends the loop early.
#pragma once

#include <cstdint>

#include "bench/decision_reference.hpp"
#include "pilot/decision.hpp"
#include "pilot/random.hpp"
#include "support/random/splitmix.hpp"
#include "world/fixtures.hpp"
#include "world/records.hpp"

namespace flywild::bench {

inline constexpr int kMostSteps = 42;

// A double uniform in [low, high) from the top 53 bits of one output.
inline double uniform(Random& random, double low, double high) {
  return low + (high - low) * unitInterval(random.next());
}

inline bool runsAllStepsWithoutFiring(const GameState& state) {
  Random random;
  Prediction prediction;
  const Decision decision = reference::decide(&state, Odds{}, random, prediction);
  // With all odds 0 the only possible command is MISSILE.
  return decision.steps == kMostSteps && decision.commands.empty();
}

// The state with the own ship, the pacer and `others - 1` more ships; for 0
// others, the own ship alone.
inline GameState makeState(int others) {
  using fixtures::ship;
  GameState state;
  state.You = ship(-0.79701958979231602, 0.078314687794853066, 0.033355046564632597,
                   0.019307974979149701, 878.6581302458236, 3.8419806729237109);
  if (others == 0) return state;
  state.Others.emplace_back(ship(-0.2885329414846276, 0.35177266938544216, 0.030693289446845785,
                                 0.018957819051025761, 1909.0199054611235));
  GameState trial = state;
  Random random(static_cast<std::uint64_t>(others));
  while (static_cast<int>(state.Others.size()) < others) {
    const Player candidate =
        ship(uniform(random, -1, 1), uniform(random, -1, 1), uniform(random, -0.05, 0.05),
             uniform(random, -0.05, 0.05), uniform(random, 500, 2000));
    // First against the pacer alone, which rejects most misfits cheaply.
    trial.Others.emplace_back(candidate);
    const bool fits = runsAllStepsWithoutFiring(trial);
    trial.Others.pop_back();
    if (!fits) continue;
    state.Others.emplace_back(candidate);
    if (!runsAllStepsWithoutFiring(state)) state.Others.pop_back();
  }
  return state;
}

}  // namespace flywild::bench
