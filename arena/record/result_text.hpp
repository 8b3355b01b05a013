// A game result's per-player figures as a text table, for the arena's
// closing report and the replay's summary.
#pragma once

#include <optional>
#include <string>

#include "arena/record/result.hpp"

namespace flywild::arena {

// Commands per state sent: the command lines (repeats included) over the
// states whose write began; absent when no state was sent.
std::optional<double> commandsPerState(const PlayerTraffic& traffic);

// One line per player, after a heading: reaction p50, p99 and max in
// milliseconds, states sent and dropped, commands per state, unknown
// lines, CPU seconds, peak memory in MiB and how the program ended. A
// figure not measured shows as "-".
std::string figuresTable(const GameResult& result);

}  // namespace flywild::arena
