// Checks of command-line values for CLI11 whose messages say what is wrong
// ("four" is not a whole number; 0 is out of range), near-miss option
// names, and the text a program prints for a command line it cannot use.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace flywild {

// Accepts a whole number (as CLI11 reads one: decimal, 0x hexadecimal, 0
// octal) from min to max; max at the type's limit means "min or more".
CLI::Validator wholeNumberIn(std::int64_t min,
                             std::int64_t max = std::numeric_limits<std::int64_t>::max());

// The same for a seed: a decimal whole number from 0 to 2^64-1, never
// wrapped.
CLI::Validator seedNumber();

// Accepts a finite number, fractions allowed, from min to max.
CLI::Validator numberIn(double min, double max);

// The long options among names that given may have been meant for: those
// one or two edits away (one for short names), and those given begins or
// ends. Dashes in front of given are ignored, so "-bots" finds "--bots".
// Closest first, each with its two dashes.
std::vector<std::string> nearOptions(std::string_view given, const std::vector<std::string>& names);

// What program prints for a command line it cannot use: "PROGRAM: " and
// what is wrong (for an unknown option, the options it may have meant; for
// an option without its value, the values it takes), then a line that
// points to --help. For CLI::App::failure_message.
std::string commandLineFailure(std::string_view program, const CLI::App* app,
                               const CLI::Error& error);

// The same for a message of the program's own.
std::string commandLineFailure(std::string_view program, std::string_view message);

}  // namespace flywild
