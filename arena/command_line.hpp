// The arena's command line as CLI11 reads it: the checks of its numbers,
// with messages that say what is wrong, and the message for a command line
// it cannot use.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace flywild::arena {

// Exit status for a command line that cannot be used.
constexpr int badCommandLineStatus = 2;

// Accepts a whole number (as CLI11 reads one: decimal, 0x hexadecimal, 0
// octal) from min to max; max at the type's limit means "min or more". The
// message tells a word that is no number ("four" is not a whole number)
// from a number out of range.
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

// What the arena prints for a command line it cannot use: "arena: " and what
// is wrong (for an unknown option, the options it may have meant), then a
// line that points to --help. For CLI::App::failure_message.
std::string commandLineFailure(const CLI::App* app, const CLI::Error& error);

// The same for a message of the arena's own.
std::string commandLineFailure(std::string_view message);

// Whether a file can be written at path, found without writing it: path is
// no folder, its folder exists and takes new files, and an existing file
// there may be written. False, with the reason in error, when not.
bool canMakeFile(const std::filesystem::path& path, std::string& error);

}  // namespace flywild::arena
