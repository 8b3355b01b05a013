/*
 * Lays out a game's per-player figures as a table in plain text. figuresTable first finds the
 * longest name, then passes the heading and every player through one shared format, so that the
 * columns line up. Figures that were not measured become dashes before they reach that format.
 */
#include "arena/record/result_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace flywild::arena {

namespace {

// The count decides, not the value, so a measured time of zero still prints as 0.0. For example,
// 45300 microseconds print as 45.3.
std::string milliseconds(const ReactionSummary& reaction, std::int64_t micros) {
  if (reaction.count == 0) return "-";
  return fmt::format("{:.1f}", static_cast<double>(micros) / 1000);
}

}  // namespace

// With 310 lines, 10 of them unknown, and 200 states sent, this gives 300 / 200 = 1.5.
std::optional<double> commandsPerState(const PlayerTraffic& traffic) {
  if (traffic.statesSent <= 0) return std::nullopt;
  return static_cast<double>(traffic.lines - traffic.unknownLines) /
         static_cast<double>(traffic.statesSent);
}

std::string figuresTable(const GameResult& result) {
  // Starts at the length of the heading "name", so short names cannot make the column narrower
  // than its title.
  std::size_t nameWidth = 4;
  for (const PlayerResult& player : result.players) {
    nameWidth = std::max(nameWidth, player.name.size());
  }
  const auto line = [nameWidth](std::string_view name, std::string_view p50, std::string_view p99,
                                std::string_view max, std::string_view sent,
                                std::string_view dropped, std::string_view perState,
                                std::string_view unknown, std::string_view cpu,
                                std::string_view memory, std::string_view end) {
    // The name's width is itself an argument, taken right after the name. The widths are minimums:
    // a longer figure shifts its row but is not cut. The ending comes last and unpadded because
    // its length varies.
    return fmt::format(
        "{:<{}}  {:>7}  {:>7}  {:>7}  {:>6}  {:>7}  {:>9}  {:>7}  {:>6}  {:>8}  {}\n", name,
        nameWidth, p50, p99, max, sent, dropped, perState, unknown, cpu, memory, end);
  };
  std::string table = line("name", "p50 ms", "p99 ms", "max ms", "states", "dropped", "cmd/state",
                           "unknown", "cpu s", "peak MiB", "end");
  for (const PlayerResult& player : result.players) {
    const PlayerTraffic& traffic = player.traffic;
    const ReactionSummary& reaction = traffic.reaction;
    const std::optional<double> perState = commandsPerState(traffic);
    // The ending's detailed text is preferred, with the plain word as fallback, such as "left" for
    // a player without that text.
    table += line(
        player.name, milliseconds(reaction, reaction.p50Micros),
        milliseconds(reaction, reaction.p99Micros), milliseconds(reaction, reaction.maxMicros),
        fmt::format("{}", traffic.statesSent), fmt::format("{}", traffic.droppedStates),
        perState ? fmt::format("{:.2f}", *perState) : "-", fmt::format("{}", traffic.unknownLines),
        player.usage ? fmt::format("{:.2f}", player.usage->cpuSeconds) : "-",
        player.usage ? fmt::format("{:.1f}", static_cast<double>(player.usage->peakMemoryBytes) /
                                                 (1024.0 * 1024.0))
                     : "-",
        player.endText.value_or(player.end));
  }
  return table;
}

}  // namespace flywild::arena
