// The bot's six command-line options with their defaults and help texts.
#pragma once

#include <string>

#include "support/options/options.hpp"

namespace flywild {

// The options host, port, name, wandl, wandr and thrust, at their defaults;
// programName is the program's name as invoked, for the usage text.
OptionSet botOptions(std::string programName);

}  // namespace flywild
