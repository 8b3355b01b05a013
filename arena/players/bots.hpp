// The flyWild players the arena starts for --bots, and their end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace flywild::arena {

// A bot's odds, as its -wandl, -wandr and -thrust options.
struct BotOdds {
  int wandl = 23;
  int wandr = 23;
  int thrust = 50;
};

// The odds of the bot with this 0-based index: varied, from a fixed table.
BotOdds botOdds(int index);

struct Bot {
  std::string name;
  pid_t pid = 0;
  std::filesystem::path log;
};

// How a bot ended.
struct BotEnd {
  std::string name;
  std::string how;     // "exited 0", "stopped", "exited 3", "killed by signal 11"
  bool clean = false;  // exited 0, or ended by the signal the arena sent
};

// The flyWild binary of the same build as this program:
// <directory of this executable>/../examples/flyWild/flyWild.
std::filesystem::path defaultBotBinary();

// Starts count bots named bot1 ... botN, each in its own process group (so
// that Ctrl-C in the terminal reaches only the arena), connecting to host
// and port, with standard output and standard error going to
// logDirectory/<name>.log. Returns those started; sets error if a bot could
// not be started (the rest are not tried).
std::vector<Bot> startBots(int count, const std::filesystem::path& binary, const std::string& host,
                           unsigned short port, const std::filesystem::path& logDirectory,
                           std::string& error);

// Waits up to grace for the bots to end on their own (they do once the
// arena closes their connections), then sends SIGTERM to those still
// running and waits up to grace again, then SIGKILL. Every bot is reaped.
std::vector<BotEnd> stopBots(const std::vector<Bot>& bots, std::chrono::milliseconds grace);

}  // namespace flywild::arena
