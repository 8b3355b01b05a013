// The arena always ends: after its duration, whenever that falls (while the
// bots register, on a summary line, mid-game), after one interrupt in order,
// and at once after a second. Every wait is bounded; a hang fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto endBound = 30s;  // generous: sanitizer builds on a loaded machine

class ArenaEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(FLYWILD_BINARY)) GTEST_SKIP() << "no flyWild at " << FLYWILD_BINARY;
    // A parameterised test's name holds a '/', which would make the folder
    // a nested one whose parent TearDown leaves behind.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    folder_ =
        fs::path(::testing::TempDir()) / ("arena-end-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<std::string> arguments(const std::string& duration) const {
    return {"--headless",
            "--port",
            "0",
            "--bots",
            "3",
            "--duration",
            duration,
            "--bot-binary",
            FLYWILD_BINARY,
            "--log-dir",
            (folder_ / "logs").string()};
  }

  fs::path folder_;
};

// The port from the first line, "listening on 127.0.0.1:PORT"; 0 until it
// is there.
int listeningPort(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match, std::regex(R"(^listening on 127\.0\.0\.1:(\d+)\n)"))) return 0;
  return std::stoi(match[1]);
}

int waitForPort(const flywild::testing::Child& arena) {
  const auto deadline = std::chrono::steady_clock::now() + endBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const int port = listeningPort(arena.standardOutput())) return port;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// The processes whose command line names this port after -port: the bots
// of one arena.
// A file of /proc, whole; empty when the process it describes is gone
// (reading it then fails with ESRCH, which a stream would throw).
std::string procFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (ssize_t got = 0; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

int botsConnectingTo(int port) {
  int count = 0;
  const std::string wanted = std::string("-port") + '\0' + std::to_string(port) + '\0';
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    if (procFile(entry.path() / "cmdline").find(wanted) == std::string::npos) continue;
    std::istringstream stat(procFile(entry.path() / "stat"));
    std::string pid, name, state;
    stat >> pid >> name >> state;
    if (!state.empty() && state != "Z") count += 1;  // an unreaped zombie has ended
  }
  return count;
}

// Waits until the three bots have registered (the arena logs each).
bool waitForThreeBots(const flywild::testing::Child& arena) {
  const auto deadline = std::chrono::steady_clock::now() + endBound;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string log = arena.standardError();
    int registered = 0;
    for (std::size_t at = log.find("registers as"); at != std::string::npos;
         at = log.find("registers as", at + 1)) {
      registered += 1;
    }
    if (registered == 3) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct EndCase {
  const char* name;
  const char* duration;
  bool botsPlay;  // false: the game may end before a bot connects (it then exits 1)
};

void PrintTo(const EndCase& endCase, std::ostream* out) {
  *out << endCase.name << " (--duration " << endCase.duration << ")";
}

class ArenaEndAfter : public ArenaEnd, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ArenaEndAfter, ItsDurationEveryTime) {
  constexpr int runs = 5;
  for (int run = 0; run < runs; ++run) {
    flywild::testing::Child arena(ARENA_BINARY, arguments(GetParam().duration));
    const std::optional<int> status = arena.wait(endBound);
    const std::string out = arena.standardOutput();
    ASSERT_TRUE(status) << "run " << run << ": no end\n" << out << arena.standardError();
    EXPECT_EQ(*status, 0) << out;
    EXPECT_NE(listeningPort(out), 0) << out;
    // Every bot is reaped and accounted for.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nbots ended cleanly: \d of 3;)"))) << out;
    if (GetParam().botsPlay) {
      EXPECT_NE(out.find("bots ended cleanly: 3 of 3"), std::string::npos) << out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Durations, ArenaEndAfter,
                         ::testing::Values(EndCase{"WhileBotsRegister", "0.02", false},
                                           EndCase{"OnTheFirstSummaryLine", "1", false},
                                           EndCase{"MidGame", "1.6", false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ArenaEnd, OneInterruptEndsTheGameInOrder) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    flywild::testing::Child arena(ARENA_BINARY, arguments("0"));
    ASSERT_TRUE(waitForThreeBots(arena)) << arena.standardOutput() << arena.standardError();
    ::kill(arena.pid(), signal);
    const std::optional<int> status = arena.wait(endBound);
    const std::string out = arena.standardOutput();
    ASSERT_TRUE(status) << "signal " << signal << ": no end\n" << out;
    EXPECT_EQ(*status, 0) << out;
    EXPECT_NE(out.find("bots ended cleanly: 3 of 3"), std::string::npos) << out;
  }
}

TEST_F(ArenaEnd, ASecondInterruptEndsItAtOnceAndTakesTheBotsAlong) {
  // The second interrupt comes while the arena stops its bots, or just
  // after it has: either way it ends, and no bot outlives it.
  flywild::testing::Child arena(ARENA_BINARY, arguments("0"));
  const int port = waitForPort(arena);
  ASSERT_NE(port, 0) << arena.standardError();
  ASSERT_TRUE(waitForThreeBots(arena)) << arena.standardError();
  ::kill(arena.pid(), SIGINT);
  std::this_thread::sleep_for(20ms);
  ::kill(arena.pid(), SIGINT);
  const std::optional<int> status = arena.wait(endBound);
  ASSERT_TRUE(status || arena.signalled()) << arena.standardOutput();
  if (status && *status == 130) {
    EXPECT_NE(arena.standardError().find("interrupted again"), std::string::npos);
  } else {
    // The first interrupt finished the whole end before the second came.
    EXPECT_EQ(status.value_or(-1), 0) << arena.standardError();
  }
  const auto deadline = std::chrono::steady_clock::now() + endBound;
  while (botsConnectingTo(port) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(botsConnectingTo(port), 0) << "bots outlived the arena";
}

}  // namespace
