/*
 * Turns the world's ships into ranked rows and formats such rows as aligned text. The rows leave
 * here without a command; a caller may fill it in before asking for the table, which then gains a
 * column for it. Ranks come from comparing neighbours, so they are right only after the sort.
 */
#include "arena/game/scoreboard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

namespace flywild::arena {

std::vector<ScoreRow> scoreboard(const World& world) {
  std::vector<ScoreRow> rows;
  rows.reserve(world.ships.size());
  for (const Ship& ship : world.ships) {
    ScoreRow row;
    row.id = ship.body.Id;
    row.name = ship.name;
    row.kills = ship.kills;
    row.deaths = ship.deaths;
    row.state = ship.state;
    row.energy = ship.state == ShipState::alive ? ship.body.Energy : 0;
    // A respawn tick that has already passed would give a negative wait, so it is clamped to 0.
    row.respawnInTicks = std::max<std::int64_t>(0, ship.respawnTick - world.tick);
    rows.push_back(std::move(row));
  }
  const auto order = [](const ScoreRow& row) {
    // Kills are negated so that ascending order puts more kills first: 3 kills and 1 death gives
    // (-3, 1), ahead of (-3, 2). The id settles equal names, which keeps the order the same from
    // call to call.
    return std::tuple(-row.kills, row.deaths, std::string_view(row.name), row.id);
  };
  std::sort(rows.begin(), rows.end(),
            [&order](const ScoreRow& a, const ScoreRow& b) { return order(a) < order(b); });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool tied =
        i > 0 && rows[i].kills == rows[i - 1].kills && rows[i].deaths == rows[i - 1].deaths;
    // A tie copies the rank above and the next distinct row takes its position: kills/deaths of
    // 5/1, 3/2, 3/2, 1/0 rank 1, 2, 2, 4.
    rows[i].rank = tied ? rows[i - 1].rank : static_cast<int>(i + 1);
  }
  return rows;
}

std::string stateText(const ScoreRow& row, int tickRate) {
  switch (row.state) {
    case ShipState::alive:
      return "alive";
    case ShipState::respawning:
      // 45 ticks at 30 per second show as 1.5s; a rate of 0 or less counts as 1, so nothing
      // divides by zero.
      return fmt::format("respawn {:.1f}s",
                         static_cast<double>(row.respawnInTicks) / std::max(tickRate, 1));
    case ShipState::gone:
      return "left";
  }
  return "";
}

std::string energyText(const ScoreRow& row) {
  return row.state == ShipState::alive ? fmt::format("{:.0f}", row.energy) : "-";
}

std::string scoreTable(const std::vector<ScoreRow>& rows, int tickRate) {
  // The widths start at the lengths of the headings "name" and "state" and grow to the longest
  // entry, counted in bytes.
  std::size_t nameWidth = 4;
  for (const ScoreRow& row : rows) nameWidth = std::max(nameWidth, row.name.size());
  std::size_t stateWidth = 5;
  bool commands = false;
  for (const ScoreRow& row : rows) {
    stateWidth = std::max(stateWidth, stateText(row, tickRate).size());
    commands = commands || !row.command.empty();
  }
  // Without a command column the state ends the line, unpadded.
  const auto line = [&](auto rank, std::string_view name, auto kills, auto deaths,
                        std::string_view energy, std::string_view state, std::string_view command) {
    if (!commands) {
      return fmt::format("{:>4}  {:<{}}  {:>5}  {:>6}  {:>6}  {}\n", rank, name, nameWidth, kills,
                         deaths, energy, state);
    }
    return fmt::format("{:>4}  {:<{}}  {:>5}  {:>6}  {:>6}  {:<{}}  {}\n", rank, name, nameWidth,
                       kills, deaths, energy, state, stateWidth, command);
  };
  std::string table = line("rank", "name", "kills", "deaths", "energy", "state", "command");
  for (const ScoreRow& row : rows) {
    table += line(row.rank, row.name, row.kills, row.deaths, energyText(row),
                  stateText(row, tickRate), row.command);
  }
  return table;
}

std::string totalsLine(const Totals& totals) {
  return fmt::format("shots {}  hits {}  swallowed by the well {}  out of energy {}\n",
                     totals.shots, totals.hits, totals.swallowed, totals.outOfEnergy);
}

}  // namespace flywild::arena
