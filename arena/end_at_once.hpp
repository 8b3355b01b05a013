// Ending the arena at once on a second interrupt: the programs it started
// are killed, the terminal is given back and the process exits 130, from a
// signal handler or from the event loop alike.
#pragma once

#include <vector>

#include "arena/players/players.hpp"

namespace flywild::arena {

// Exit status after a second interrupt.
constexpr int interruptedAgainStatus = 130;

// Remembers the process ids of players (up to 256) for endAtOnce, in plain
// values a signal handler may read. Call before endAtOnceOnInterrupt, on
// the main thread.
void rememberStarted(const std::vector<StartedPlayer>& players);

// Ends the process now: kills every remembered program (each leads its own
// process group), gives the terminal back, exits 130. Only calls that are
// safe in a signal handler.
[[noreturn]] void endAtOnce();

// From now on SIGINT, SIGTERM and SIGHUP call endAtOnce; for the time after
// the event loop, while the programs are stopped and nothing else watches
// for signals.
void endAtOnceOnInterrupt();

}  // namespace flywild::arena
