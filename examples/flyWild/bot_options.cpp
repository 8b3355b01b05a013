/*
 * Extends the library's standard options with three integers that main.cpp reads back by the same
 * names, so renaming one means changing both places.
 */
#include "examples/flyWild/bot_options.hpp"

#include <utility>

#include "bot/bot.hpp"

namespace flywild {

OptionSet botOptions(std::string programName) {
  OptionSet options = standardOptions(std::move(programName), "revevuru", "i can hear voices");
  options.addInteger("wandl", 23, "do random turning - sometimes");
  options.addInteger("wandr", 23, "do random turning - sometimes");
  options.addInteger("thrust", 50, "do random thrusting - sometimes");
  return options;
}

}  // namespace flywild
