/*
 * Runs a loop that passes one state at a time through decide and on to cmd, watching kill only
 * between states.
 */
#include "pilot/pilot.hpp"

#include "pilot/decision.hpp"
#include "pilot/random.hpp"
#include "support/log/log.hpp"

namespace flywild {

void flyWild(Channel<GameStatePtr>& world, Channel<std::string_view>& cmd, Channel<bool>& kill,
             std::int64_t wandl, std::int64_t wandr, std::int64_t thrust) {
  const Odds odds{wandl, wandr, thrust};
  Random& random = pilotRandom();
  Prediction prediction;
  for (;;) {
    bool token = false;
    GameStatePtr state;
    // Case 0 is kill; if both are ready the pick is random, so a state may still go first.
    if (select(onReceive(kill, token), onReceive(world, state)) == 0) {
      logLine("pilotgone");
      return;
    }
    const Decision decision = decide(state.get(), odds, random, prediction);
    // Freed before the sends, so a slow taker on cmd does not keep the state alive.
    state.reset();
    for (const std::string_view command : decision.commands) cmd.send(command);
  }
}

}  // namespace flywild
