// The pilot thread: turns each state it is handed into zero, one or two
// commands.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/channel/channel.hpp"
#include "world/records.hpp"

namespace flywild {

// The body of the pilot thread. Waits on kill and world at once. On the kill
// token logs "pilotgone" and returns, even if states are still waiting. On a
// state decides its commands (pilot/decision.hpp) with the odds wandl, wandr
// and thrust and the process-wide generator pilotRandom(), and sends each
// command on cmd in order, each send waiting until it is taken. The states it
// receives are released once decided. Only one pilot thread may run.
void flyWild(Channel<GameStatePtr>& world, Channel<std::string_view>& cmd, Channel<bool>& kill,
             std::int64_t wandl, std::int64_t wandr, std::int64_t thrust);

}  // namespace flywild
