// The flyWild players the arena starts for --bots.
#pragma once

#include <filesystem>
#include <vector>

#include "arena/players/players.hpp"

namespace flywild::arena {

// A bot's odds, as its -wandl, -wandr and -thrust options.
struct BotOdds {
  int wandl = 23;
  int wandr = 23;
  int thrust = 50;
};

// The odds of the bot with this 0-based index: varied, from a fixed table.
BotOdds botOdds(int index);

// The flyWild program that belongs with this one: beside it when installed,
// <directory of this executable>/../examples/flyWild/flyWild in the build
// tree.
std::filesystem::path defaultBotBinary();

// count flyWild programs named bot1 ... botN, with the odds of botOdds.
std::vector<PlayerProgram> botPrograms(int count, const std::filesystem::path& binary);

}  // namespace flywild::arena
