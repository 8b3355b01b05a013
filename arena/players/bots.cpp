/*
 * Builds the command lines of the numbered bots, pairing each index with a row of a fixed table,
 * so the same count and binary give the same programs.
 */
#include "arena/players/bots.hpp"

#include <fmt/format.h>

#include <array>

#include "support/process/sibling_program.hpp"

namespace flywild::arena {

namespace {

constexpr std::array<BotOdds, 6> oddsTable = {{
    {23, 23, 50},
    {10, 10, 20},
    {40, 40, 100},
    {15, 30, 30},
    {30, 15, 80},
    {6, 6, 12},
}};

}  // namespace

BotOdds botOdds(int index) {
  // The table repeats after six bots: index 6, named bot7, plays with row 0 again. The unsigned
  // cast keeps even a negative index inside the table.
  return oddsTable[static_cast<std::size_t>(index) % oddsTable.size()];
}

std::filesystem::path defaultBotBinary() {
  return siblingProgram("flyWild", "../examples/flyWild/flyWild");
}

std::vector<PlayerProgram> botPrograms(int count, const std::filesystem::path& binary) {
  std::vector<PlayerProgram> programs;
  for (int index = 0; index < count; ++index) {
    const BotOdds odds = botOdds(index);
    programs.push_back({fmt::format("bot{}", index + 1),
                        {binary.string(), "-wandl", std::to_string(odds.wandl), "-wandr",
                         std::to_string(odds.wandr), "-thrust", std::to_string(odds.thrust)}});
  }
  return programs;
}

}  // namespace flywild::arena
