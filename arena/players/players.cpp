#include "arena/players/players.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>

#include "arena/players/command.hpp"

extern char** environ;

namespace flywild::arena {

namespace {

constexpr std::size_t maxPlayerNameBytes = 32;
constexpr auto pollInterval = std::chrono::milliseconds(20);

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

void setEnd(ProgramEnd& end, int status) {
  if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
}

}  // namespace

pid_t startProgram(const std::vector<std::string>& words, const std::filesystem::path& outputFile,
                   bool append, int& output, std::string& error) {
  int pipeEnds[2] = {-1, -1};
  if (outputFile.empty()) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
      error = fmt::format("cannot make a pipe: {}", std::strerror(errno));
      return 0;
    }
  } else {
    pipeEnds[1] = ::open(outputFile.c_str(),
                         O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (pipeEnds[1] < 0) {
      error = fmt::format("cannot write {}: {}", outputFile.string(), std::strerror(errno));
      return 0;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeEnds[1]);
  if (failed) {
    if (pipeEnds[0] >= 0) ::close(pipeEnds[0]);
    error = fmt::format("cannot start {}: {}", words[0], std::strerror(failed));
    return 0;
  }
  output = pipeEnds[0];
  return pid;
}

std::optional<ProgramEnd> programEnd(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  ProgramEnd end;
  setEnd(end, status);
  return end;
}

std::optional<ProgramEnd> waitProgram(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (std::optional<ProgramEnd> ended = programEnd(pid)) return ended;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pollInterval);
  }
}

ProgramEnd endProgram(pid_t pid, std::chrono::milliseconds grace) {
  if (std::optional<ProgramEnd> ended = programEnd(pid)) return *ended;
  ::kill(-pid, SIGTERM);
  if (std::optional<ProgramEnd> ended = waitProgram(pid, grace)) {
    ended->killedAtEnd = true;
    return *ended;
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProgramEnd end;
  setEnd(end, status);
  end.killedAtEnd = true;
  return end;
}

namespace {

// Reaps the players in running that have ended, until none is left or the
// deadline passes.
void reap(std::vector<std::size_t>& running, const std::vector<StartedPlayer>& players,
          std::vector<ProgramEnd>& ends, std::chrono::steady_clock::time_point deadline,
          bool signalledByUs) {
  while (!running.empty()) {
    std::erase_if(running, [&](std::size_t index) {
      int status = 0;
      if (::waitpid(players[index].pid, &status, WNOHANG) != players[index].pid) return false;
      ProgramEnd& end = ends[index];
      setEnd(end, status);
      end.killedAtEnd = signalledByUs;
      return true;
    });
    if (running.empty() || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(pollInterval);
  }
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
    StartedPlayer player;
    player.name = program.name;
    player.command = shownCommand(program);
    player.log = logDirectory / (program.name + ".log");
    player.pid =
        startProgram(playerArguments(program, host, port), {}, false, player.output, error);
    if (player.pid == 0) break;
    players.push_back(std::move(player));
  }
  return players;
}

std::string describeEnd(const ProgramEnd& end) {
  if (end.killedAtEnd) return "stopped";
  if (end.exitStatus) return fmt::format("exited {}", *end.exitStatus);
  if (end.signal) return fmt::format("killed by signal {}", *end.signal);
  return "ended";
}

std::vector<ProgramEnd> stopPlayers(const std::vector<StartedPlayer>& players,
                                    std::chrono::milliseconds grace) {
  std::vector<ProgramEnd> ends(players.size());
  std::vector<std::size_t> running;
  for (std::size_t i = 0; i < players.size(); ++i) {
    ends[i].name = players[i].name;
    running.push_back(i);
  }
  reap(running, players, ends, std::chrono::steady_clock::now() + grace, false);
  for (std::size_t index : running) ::kill(-players[index].pid, SIGTERM);
  reap(running, players, ends, std::chrono::steady_clock::now() + grace, true);
  for (std::size_t index : running) ::kill(-players[index].pid, SIGKILL);
  reap(running, players, ends, std::chrono::steady_clock::time_point::max(), true);
  return ends;
}

}  // namespace flywild::arena
