// The arena's command line: the options it takes, its exit status and
// message for a command line it cannot use, and the check of files it will
// write before a game starts. The checks of its numbers are
// tools/options/option_checks.hpp's.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arena/game/rules.hpp"
#include "arena/players/players.hpp"
#include "arena/players/sandbox.hpp"
#include "arena/server/tap.hpp"
#include "arena/web/web_address.hpp"
#include "tools/options/option_checks.hpp"

namespace flywild::arena {

// Exit status for a command line that cannot be used.
constexpr int badCommandLineStatus = 2;

// What the arena was asked to do.
struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = defaultPort;
  int tickRate = defaultTickRate;
  double duration = defaultDurationSeconds;  // 0: until interrupted
  std::optional<std::uint64_t> seed;         // absent: a random one
  int bots = 0;
  std::filesystem::path botBinary;
  std::filesystem::path logDirectory;  // empty: a new folder under logs/
  int keepLogs = 10;
  std::string record;
  bool headless = false;
  std::int64_t ticks = 0;
  std::string result;
  std::vector<PlayerProgram> players;  // --bots first, then --player
  std::string replay;
  std::int64_t fromTick = 1;
  std::optional<WebAddress> web;
  std::vector<TapRequest> taps;
  SandboxOptions sandbox;  // off unless --sandbox
};

// The options of argv, or the exit status when the arena is to end at once:
// 0 after --help or --version (printed), badCommandLineStatus for a command
// line it cannot use (what is wrong printed on standard error).
struct ParsedCommandLine {
  std::optional<Options> options;
  int exitStatus = 0;
};
ParsedCommandLine parseCommandLine(int argc, char** argv);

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
