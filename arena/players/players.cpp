#include "arena/players/players.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "arena/players/command.hpp"

namespace flywild::arena {

namespace {

constexpr std::size_t maxPlayerNameBytes = 32;

bool validName(std::string_view name, std::string& error) {
  if (name.empty() || name.size() > maxPlayerNameBytes) {
    error = fmt::format("a player name has 1 to {} bytes: '{}'", maxPlayerNameBytes, name);
    return false;
  }
  const bool printable = std::all_of(
      name.begin(), name.end(), [](char c) { return c > ' ' && c <= '~' && c != '/' && c != '='; });
  if (!printable || name.front() == '.') {
    error = fmt::format(
        "a player name is printable ASCII without blanks, '/' or '=', not starting with '.': "
        "'{}'",
        name);
    return false;
  }
  return true;
}

ProgramEnd programEnd(std::string name, const ChildEnd& child, bool stopRequested) {
  ProgramEnd end{std::move(name), {}, {}, stopRequested || child.stoppedByUs};
  if (child.exited) end.exitStatus = child.code;
  if (child.signalled) end.signal = child.signal;
  return end;
}

// Waits until deadline for each player in running to end, recording the
// ends; those that end leave running.
void reap(std::vector<std::size_t>& running, std::span<StartedPlayer> players,
          std::vector<ProgramEnd>& ends, std::chrono::steady_clock::time_point deadline,
          bool stopRequested) {
  std::erase_if(running, [&](std::size_t index) {
    std::optional<ChildEnd> child = players[index].process->waitUntil(deadline);
    if (child) ends[index] = programEnd(players[index].name, *child, stopRequested);
    return child.has_value();
  });
}

}  // namespace

std::optional<PlayerProgram> parsePlayerOption(std::string_view option, std::string& error) {
  const std::size_t equals = option.find('=');
  if (equals == std::string_view::npos) {
    error = fmt::format("a player is NAME=COMMAND: '{}'", option);
    return std::nullopt;
  }
  PlayerProgram program;
  program.name = std::string(option.substr(0, equals));
  if (!validName(program.name, error)) return std::nullopt;
  std::optional<std::vector<std::string>> words = splitCommand(option.substr(equals + 1), error);
  if (!words) {
    error = fmt::format("player {}: {}", program.name, error);
    return std::nullopt;
  }
  program.command = std::move(*words);
  return program;
}

std::vector<std::string> playerArguments(const PlayerProgram& program, const std::string& host,
                                         unsigned short port) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"host", host}, {"port", std::to_string(port)}, {"name", program.name}};
  std::vector<std::string> words;
  bool namesPort = false;
  for (const std::string& word : program.command) {
    namesPort = namesPort || word.find("{port}") != std::string::npos;
    words.push_back(fillPlaceholders(word, values));
  }
  if (!namesPort) {
    words.insert(words.end(),
                 {"-host", host, "-port", std::to_string(port), "-name", program.name});
  }
  return words;
}

std::string shownCommand(const PlayerProgram& program) {
  std::vector<std::string> words = program.command;
  words.front() = std::filesystem::path(words.front()).filename().string();
  return joinCommand(words);
}

std::vector<StartedPlayer> startPlayers(const std::vector<PlayerProgram>& programs,
                                        const std::string& host, unsigned short port,
                                        const std::filesystem::path& logDirectory,
                                        std::string& error) {
  std::vector<StartedPlayer> players;
  for (const PlayerProgram& program : programs) {
    ChildStreams streams;
    streams.output = ChildStream::pipe();
    streams.error = ChildStream::sameAsOutput();
    std::optional<Process> process =
        Process::start(playerArguments(program, host, port), streams, error);
    if (!process) break;
    const int output = process->takeStream(1);
    players.push_back({program.name, shownCommand(program), std::move(process), output,
                       logDirectory / (program.name + ".log")});
  }
  return players;
}

std::string lastLine(const std::filesystem::path& log) {
  // Only the end of a regular file is read: a log may be large, or a device
  // that never ends.
  constexpr std::streamoff tail = 4096;
  std::error_code error;
  if (!std::filesystem::is_regular_file(log, error)) return {};
  std::ifstream in(log, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  in.seekg(std::max<std::streamoff>(0, size - tail));
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  }
  if (!last.empty() && last.back() == '\r') last.pop_back();
  return last;
}

std::string describeEnd(const ProgramEnd& end) {
  if (end.killedAtEnd) return "stopped";
  if (end.exitStatus) return fmt::format("exited {}", *end.exitStatus);
  if (end.signal) return "killed by " + signalName(*end.signal);
  return "ended";
}

std::vector<ProgramEnd> stopPlayers(std::span<StartedPlayer> players,
                                    std::chrono::milliseconds grace) {
  std::vector<ProgramEnd> ends(players.size());
  std::vector<std::size_t> running;
  for (std::size_t i = 0; i < players.size(); ++i) {
    ends[i].name = players[i].name;
    if (players[i].process) running.push_back(i);
  }
  reap(running, players, ends, std::chrono::steady_clock::now() + grace, false);
  for (std::size_t index : running) players[index].process->requestStop();
  reap(running, players, ends, std::chrono::steady_clock::now() + grace, true);
  for (std::size_t index : running) {
    ends[index] = programEnd(players[index].name, players[index].process->kill(), true);
  }
  return ends;
}

}  // namespace flywild::arena
