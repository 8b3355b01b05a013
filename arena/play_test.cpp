// Whole games: the arena binary, headless, with real flyWild players.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::int64_t number(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return -1;
  return std::stoll(match[1]);
}

TEST(ArenaPlay, ThreeBotsFireHitAndEndCleanly) {
  if (!fs::exists(FLYWILD_BINARY)) GTEST_SKIP() << "no flyWild at " << FLYWILD_BINARY;
  const fs::path folder =
      fs::path(::testing::TempDir()) / ("arena-play-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);

  flywild::testing::Child arena(
      ARENA_BINARY,
      {"--headless", "--port", "0", "--bots", "3", "--tick-rate", "150", "--duration", "20",
       "--seed", "1", "--bot-binary", FLYWILD_BINARY, "--log-dir", (folder / "logs").string()});
  const std::optional<int> status = arena.wait(120s);
  const std::string out = arena.standardOutput();

  ASSERT_TRUE(status) << "the arena did not end in time, or a signal ended it\n" << out;
  EXPECT_EQ(*status, 0) << out;
  EXPECT_GT(number(out, R"(\bshots (\d+))"), 0) << out;
  EXPECT_GE(number(out, R"(\bhits (\d+))"), 1) << out;
  EXPECT_NE(out.find("bots ended cleanly: 3 of 3"), std::string::npos) << out;
  for (const char* bot : {"bot1", "bot2", "bot3"}) {
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string(R"(\n +\d+  )") + bot + " ")))
        << bot << " missing from the final scoreboard:\n"
        << out;
    const std::string log = readFile(folder / "logs" / (std::string(bot) + ".log"));
    EXPECT_NE(log.find("okay - let's do this"), std::string::npos) << bot;
  }
  fs::remove_all(folder);
}

}  // namespace
