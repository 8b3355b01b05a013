// The latest-state mailbox between the dispatcher and the pilot.
#pragma once

#include <string>

#include "support/channel/channel.hpp"
#include "world/records.hpp"

namespace flywild {

// The mailbox thread's body. Takes every state from world ("dlvrd state")
// and hands it to the pilot on lastState at once if the pilot is waiting;
// otherwise logs the state and "stateskip" and holds it as the one pending
// state, replacing (and releasing) any older one. The pilot receives the
// pending state as soon as it asks. The dispatcher is never kept waiting for
// the pilot. A kill token is consumed and ignored. Never returns.
[[noreturn]] void worldDecoupler(Channel<GameStatePtr>& world, Channel<GameStatePtr>& lastState,
                                 Channel<bool>& kill);

// The skip line's picture of a state: "&{[missiles] [others] you}", each
// record as its address in hexadecimal with a "0x" prefix, absent ones as
// "<nil>", list entries separated by single spaces.
std::string render(const GameState& state);

}  // namespace flywild
