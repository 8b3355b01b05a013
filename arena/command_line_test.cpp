// The arena's command line as a user meets it: what it refuses and how, the
// first line that says where it listens, host names, and the log folders it
// keeps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Refusal {
  std::vector<std::string> arguments;
  std::string message;
};

TEST(ArenaCommandLine, RefusesWhatItCannotUseWithStatusTwoAndTheUsage) {
  const std::vector<Refusal> cases = {
      {{"--seed", "-1"}, "--seed: must be a whole number"},
      {{"--seed", "18446744073709551616"}, "--seed: must be a whole number"},
      {{"--seed", "1.5"}, "--seed: must be a whole number"},
      {{"--tick-rate", "0"}, "--tick-rate"},
      {{"--duration", "-1"}, "--duration"},
      {{"--bots", "65"}, "--bots"},
      {{"--no-such-option"}, "--no-such-option"},
      {{"--port"}, "--port"},
      {{"--port", "70000"}, "--port"},
  };
  for (const Refusal& refusal : cases) {
    flywild::testing::Child arena(ARENA_BINARY, refusal.arguments);
    const std::optional<int> status = arena.wait(30s);
    const std::string error = arena.standardError();
    ASSERT_TRUE(status) << refusal.message;
    EXPECT_EQ(*status, 2) << refusal.message << "\n" << error;
    EXPECT_NE(error.find("arena: "), std::string::npos) << error;
    EXPECT_NE(error.find(refusal.message), std::string::npos) << error;
    EXPECT_NE(error.find("Usage:"), std::string::npos) << error;
    EXPECT_EQ(arena.standardOutput(), "") << refusal.message;
  }
}

TEST(ArenaCommandLine, ListensOnAHostNameAndSaysWhereFirst) {
  // Also when it serves the web view, which it names after.
  for (const bool web : {false, true}) {
    std::vector<std::string> arguments = {"--host",     "localhost", "--port", "0", "--duration",
                                          "0.1",        "--seed",    "18446744073709551615"};
    if (web) arguments.insert(arguments.end(), {"--web", "127.0.0.1:0"});
    flywild::testing::Child arena(ARENA_BINARY, arguments);
    const std::optional<int> status = arena.wait(30s);
    const std::string out = arena.standardOutput();
    ASSERT_TRUE(status) << out;
    EXPECT_EQ(*status, 0) << arena.standardError();
    EXPECT_TRUE(
        std::regex_search(out, std::regex(R"(^listening on (127\.0\.0\.1|\[::1\]):[1-9]\d*\n)")))
        << out;
    EXPECT_NE(out.find("seed 18446744073709551615"), std::string::npos) << out;
    EXPECT_EQ(out.find("web view at http://127.0.0.1:") != std::string::npos, web) << out;
  }
}

TEST(ArenaCommandLine, KeepsOnlyTheNewestOfItsOwnLogFolders) {
  if (!fs::exists(FLYWILD_BINARY)) GTEST_SKIP() << "no flyWild at " << FLYWILD_BINARY;
  const fs::path folder =
      fs::path(::testing::TempDir()) / ("arena-logs-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const std::vector<std::string> old = {"arena-20200101-000000", "arena-20200101-000000-2",
                                        "arena-20200101-000000-10", "arena-20210101-000000",
                                        "arena-20220101-000000"};
  for (const std::string& name : old) fs::create_directories(folder / "logs" / name);
  fs::create_directories(folder / "logs" / "mine");  // not the arena's: never touched

  const fs::path before = fs::current_path();
  fs::current_path(folder);  // the default log folder is relative to where the arena runs
  flywild::testing::Child arena(
      ARENA_BINARY, {"--headless", "--port", "0", "--bots", "1", "--duration", "0.5", "--keep-logs",
                     "3", "--bot-binary", FLYWILD_BINARY});
  const std::optional<int> status = arena.wait(60s);
  fs::current_path(before);
  ASSERT_TRUE(status) << arena.standardOutput();
  EXPECT_EQ(*status, 0) << arena.standardError();

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder / "logs")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 4u) << ::testing::PrintToString(left);
  EXPECT_EQ(left[0], "arena-20210101-000000");
  EXPECT_EQ(left[1], "arena-20220101-000000");
  EXPECT_TRUE(std::regex_match(left[2], std::regex(R"(arena-\d{8}-\d{6})"))) << left[2];
  EXPECT_TRUE(fs::exists(folder / "logs" / left[2] / "bot1.log"));
  EXPECT_EQ(left[3], "mine");
  fs::remove_all(folder);
}

// As cmake --install lays them out: arena and flyWild side by side in one
// bin folder, nothing else.
TEST(ArenaCommandLine, AnInstalledArenaPlaysTheFlyWildBesideIt) {
  if (!fs::exists(FLYWILD_BINARY)) GTEST_SKIP() << "no flyWild at " << FLYWILD_BINARY;
  const fs::path bin =
      fs::path(::testing::TempDir()) / ("arena-installed-" + std::to_string(::getpid())) / "bin";
  fs::remove_all(bin.parent_path());
  fs::create_directories(bin);
  fs::copy_file(ARENA_BINARY, bin / "arena");
  fs::copy_file(FLYWILD_BINARY, bin / "flyWild");

  flywild::testing::Child arena((bin / "arena").string(),
                                {"--headless", "--port", "0", "--bots", "1", "--duration", "0.5",
                                 "--log-dir", (bin.parent_path() / "logs").string()});
  const std::optional<int> status = arena.wait(60s);
  const std::string out = arena.standardOutput();
  fs::remove_all(bin.parent_path());
  ASSERT_TRUE(status) << out;
  EXPECT_EQ(*status, 0) << arena.standardError();
  EXPECT_NE(out.find("bot1 exited 0"), std::string::npos) << out;
}

}  // namespace
