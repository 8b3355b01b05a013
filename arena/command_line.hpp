// The arena's command line: its exit status and message for a command line
// it cannot use, and the check of files it will write before a game starts.
// The checks of its numbers are tools/options/option_checks.hpp's.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/options/option_checks.hpp"

namespace flywild::arena {

// Exit status for a command line that cannot be used.
constexpr int badCommandLineStatus = 2;

// What the arena prints for a command line it cannot use: "arena: " and what
// is wrong, then a line that points to --help. For
// CLI::App::failure_message.
inline std::string commandLineFailure(const CLI::App* app, const CLI::Error& error) {
  return flywild::commandLineFailure("arena", app, error);
}

// The same for a message of the arena's own.
inline std::string commandLineFailure(std::string_view message) {
  return flywild::commandLineFailure("arena", message);
}

// Whether a file can be written at path, found without writing it: path is
// no folder, its folder exists and takes new files, and an existing file
// there may be written. False, with the reason in error, when not.
bool canMakeFile(const std::filesystem::path& path, std::string& error);

}  // namespace flywild::arena
