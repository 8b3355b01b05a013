#include "arena/players/bots.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace flywild::arena {

namespace {

constexpr std::array<BotOdds, 6> oddsTable = {{
    {23, 23, 50},
    {10, 10, 20},
    {40, 40, 100},
    {15, 30, 30},
    {30, 15, 80},
    {6, 6, 12},
}};

constexpr auto pollInterval = std::chrono::milliseconds(20);

// Spawns one bot; returns its pid, or 0 with error set.
pid_t spawn(const std::filesystem::path& binary, const std::vector<std::string>& arguments,
            const std::filesystem::path& log, std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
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

  std::vector<char*> argv;
  std::string program = binary.string();
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int failed =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed) {
    error = fmt::format("cannot start {}: {}", program, std::strerror(failed));
    return 0;
  }
  return pid;
}

std::string describe(int status, bool terminatedByUs) {
  if (WIFEXITED(status)) return fmt::format("exited {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    if (terminatedByUs) return "stopped";
    return fmt::format("killed by signal {}", WTERMSIG(status));
  }
  return "ended";
}

// Reaps the bots in running that have ended, until none is left or the
// deadline passes.
void reap(std::vector<std::size_t>& running, const std::vector<Bot>& bots,
          std::vector<BotEnd>& ends, std::chrono::steady_clock::time_point deadline,
          bool terminatedByUs) {
  while (!running.empty()) {
    std::erase_if(running, [&](std::size_t index) {
      int status = 0;
      if (::waitpid(bots[index].pid, &status, WNOHANG) != bots[index].pid) return false;
      const bool ourSignal = terminatedByUs && WIFSIGNALED(status) &&
                             (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGKILL);
      ends[index].how = describe(status, ourSignal);
      ends[index].clean = (WIFEXITED(status) && WEXITSTATUS(status) == 0) || ourSignal;
      return true;
    });
    if (running.empty() || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(pollInterval);
  }
}

}  // namespace

BotOdds botOdds(int index) {
  return oddsTable[static_cast<std::size_t>(index) % oddsTable.size()];
}

std::filesystem::path defaultBotBinary() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "flyWild";
  return (self.parent_path() / ".." / "examples" / "flyWild" / "flyWild").lexically_normal();
}

std::vector<Bot> startBots(int count, const std::filesystem::path& binary, const std::string& host,
                           unsigned short port, const std::filesystem::path& logDirectory,
                           std::string& error) {
  std::vector<Bot> bots;
  for (int index = 0; index < count; ++index) {
    Bot bot;
    bot.name = fmt::format("bot{}", index + 1);
    bot.log = logDirectory / (bot.name + ".log");
    const BotOdds odds = botOdds(index);
    const std::vector<std::string> arguments = {"-host",   host,
                                                "-port",   std::to_string(port),
                                                "-name",   bot.name,
                                                "-wandl",  std::to_string(odds.wandl),
                                                "-wandr",  std::to_string(odds.wandr),
                                                "-thrust", std::to_string(odds.thrust)};
    bot.pid = spawn(binary, arguments, bot.log, error);
    if (bot.pid == 0) break;
    bots.push_back(std::move(bot));
  }
  return bots;
}

std::vector<BotEnd> stopBots(const std::vector<Bot>& bots, std::chrono::milliseconds grace) {
  std::vector<BotEnd> ends(bots.size());
  std::vector<std::size_t> running;
  for (std::size_t i = 0; i < bots.size(); ++i) {
    ends[i].name = bots[i].name;
    running.push_back(i);
  }
  reap(running, bots, ends, std::chrono::steady_clock::now() + grace, false);
  for (std::size_t index : running) ::kill(bots[index].pid, SIGTERM);
  reap(running, bots, ends, std::chrono::steady_clock::now() + grace, true);
  for (std::size_t index : running) ::kill(bots[index].pid, SIGKILL);
  reap(running, bots, ends, std::chrono::steady_clock::time_point::max(), true);
  return ends;
}

}  // namespace flywild::arena
