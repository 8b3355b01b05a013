// Whole games: the arena binary, headless, with real flyWild players.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ArenaRun {
  int status = -1;
  std::string out;
};

// Runs the arena with arguments, its output to files in folder; stops it
// (by its pid) if it has not ended within limit.
ArenaRun runArena(const std::vector<std::string>& arguments, const fs::path& folder,
                  std::chrono::seconds limit) {
  const fs::path out = folder / "arena.out";
  const fs::path err = folder / "arena.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> copies = arguments;
  std::string program = ARENA_BINARY;
  std::vector<char*> argv = {program.data()};
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ArenaRun run;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &run.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &run.status, 0);
      ADD_FAILURE() << "the arena did not end in time";
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  run.out = readFile(out);
  return run;
}

std::int64_t number(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return -1;
  return std::stoll(match[1]);
}

TEST(ArenaPlay, ThreeBotsFireHitAndEndCleanly) {
  if (!fs::exists(FLYWILD_BINARY)) GTEST_SKIP() << "no flyWild at " << FLYWILD_BINARY;
  const fs::path folder =
      fs::path(testing::TempDir()) / ("arena-play-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);

  const ArenaRun run = runArena(
      {"--headless", "--port", "0", "--bots", "3", "--tick-rate", "150", "--duration", "20",
       "--seed", "1", "--bot-binary", FLYWILD_BINARY, "--log-dir", (folder / "logs").string()},
      folder, 120s);

  ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
  EXPECT_GT(number(run.out, R"(\bshots (\d+))"), 0) << run.out;
  EXPECT_GE(number(run.out, R"(\bhits (\d+))"), 1) << run.out;
  EXPECT_NE(run.out.find("bots ended cleanly: 3 of 3"), std::string::npos) << run.out;
  for (const char* bot : {"bot1", "bot2", "bot3"}) {
    EXPECT_TRUE(std::regex_search(run.out, std::regex(std::string(R"(\n +\d+  )") + bot + " ")))
        << bot << " missing from the final scoreboard:\n"
        << run.out;
    const std::string log = readFile(folder / "logs" / (std::string(bot) + ".log"));
    EXPECT_NE(log.find("okay - let's do this"), std::string::npos) << bot;
  }
  fs::remove_all(folder);
}

}  // namespace
