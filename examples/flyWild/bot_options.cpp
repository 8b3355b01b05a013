#include "examples/flyWild/bot_options.hpp"

#include <utility>

namespace flywild {

OptionSet botOptions(std::string programName) {
  OptionSet options(std::move(programName));
  options.addText("host", "127.0.0.1", "the host to connect to");
  options.addInteger("port", 54321, "the port to connect to");
  options.addText("name", "revevuru", "i can hear voices");
  options.addInteger("wandl", 23, "do random turning - sometimes");
  options.addInteger("wandr", 23, "do random turning - sometimes");
  options.addInteger("thrust", 50, "do random thrusting - sometimes");
  return options;
}

}  // namespace flywild
