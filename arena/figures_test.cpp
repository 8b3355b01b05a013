// The per-player figures of whole games, against script players whose
// behaviour is known: one answers each state after a fixed delay, one
// answers every state at once, one sends lines that are no command, one
// never reads. Lower bounds are tight and upper bounds loose: the machine
// may be busy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>

#include "arena/record/result.hpp"
#include "support/io/read_file.hpp"
#include "tests/harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using flywild::arena::GameResult;
using flywild::arena::PlayerResult;

// The players, one script: MODE HOST PORT NAME.
constexpr const char* playerScript = R"(import socket, sys, time
mode, host, port, name = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
bigMiB = 200
connection = socket.socket(socket.AF_INET6 if ':' in host else socket.AF_INET)
if mode == 'deaf':
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
connection.connect((host, port))
connection.sendall(f'NAME {name}\n'.encode())
if mode == 'deaf':
    time.sleep(600)
if mode == 'big':
    held = b'x' * (bigMiB << 20)
states = 0
try:
    for line in connection.makefile('rb'):
        states += 1
        if mode == 'delay':
            time.sleep(0.015)
        if mode == 'unknown' and states <= 5:
            connection.sendall(b'DANCE\n')
        connection.sendall(b'LEFT\n')
except (BrokenPipeError, ConnectionResetError):
    pass
)";

constexpr double delayMs = 15;
constexpr std::int64_t bigBytes = std::int64_t{200} << 20;

class ArenaFigures : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::path(::testing::TempDir()) /
             ("arena-figures-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
              std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "player.py") << playerScript;
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string player(const std::string& mode) const {
    return mode + "=/usr/bin/python3 " + (folder / "player.py").string() + " " + mode +
           " {host} {port} {name}";
  }

  // Plays a headless game with these players and returns its result by name.
  std::map<std::string, PlayerResult> play(std::vector<std::string> game,
                                           const std::vector<std::string>& modes) {
    const std::string resultFile = (folder / "result.json").string();
    std::vector<std::string> arguments = {
        "--headless", "--port",  "0", "--log-dir", (folder / "logs").string(),
        "--result",   resultFile};
    arguments.insert(arguments.end(), game.begin(), game.end());
    for (const std::string& mode : modes) {
      arguments.push_back("--player");
      arguments.push_back(player(mode));
    }
    flywild::testing::Child arena(ARENA_BINARY, arguments);
    const std::optional<int> status = arena.wait(180s);
    output = arena.standardOutput();
    EXPECT_TRUE(status) << output;
    EXPECT_EQ(status, 0) << arena.standardError();
    std::string error;
    std::string text = flywild::readFile(resultFile, error).value_or("");
    const std::optional<GameResult> result = flywild::arena::parseResult(text, error);
    EXPECT_TRUE(result) << error;
    std::map<std::string, PlayerResult> players;
    if (result) {
      for (const PlayerResult& player : result->players) players[player.name] = player;
    }
    return players;
  }

  fs::path folder;
  std::string output;
};

TEST_F(ArenaFigures, PlayersThatReadShowTheirReactionsAndLines) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
  // 50 ms between states: the delayed answer comes well before the next.
  std::map<std::string, PlayerResult> players =
      play({"--tick-rate", "20", "--ticks", "60", "--seed", "5"}, {"delay", "every", "unknown"});
  ASSERT_EQ(players.size(), 3u) << output;

  const PlayerResult& delay = players["delay"];
  const auto& delayed = delay.traffic.reaction;
  ASSERT_GT(delayed.count, 30) << output;
  // Never faster than the delay (less the histogram's 1/32).
  EXPECT_GE(delayed.p50Micros, delayMs * 1000 * 31 / 32) << output;
  EXPECT_LT(delayed.p50Micros, 1'000'000) << output;
  EXPECT_LE(delayed.p50Micros, delayed.p99Micros);
  EXPECT_LE(delayed.p99Micros, delayed.maxMicros);

  for (const char* name : {"every", "unknown"}) {
    SCOPED_TRACE(name);
    const PlayerResult& player = players[name];
    const flywild::arena::PlayerTraffic& traffic = player.traffic;
    EXPECT_GE(traffic.statesSent, 55);
    EXPECT_EQ(traffic.droppedStates, 0);
    // One command line per state; the last state or two may be answered
    // after the server stopped reading.
    const std::int64_t commandLines = traffic.lines - traffic.unknownLines;
    EXPECT_LE(commandLines, traffic.statesSent);
    EXPECT_GE(commandLines, traffic.statesSent - 2);
    EXPECT_GE(traffic.reaction.count, traffic.statesSent - 2);
    ASSERT_TRUE(player.usage);
    EXPECT_GT(player.usage->cpuSeconds, 0);
    EXPECT_GT(player.usage->peakMemoryBytes, 1 << 20);
    EXPECT_EQ(player.endText, "exited 0");
  }
  EXPECT_EQ(players["every"].traffic.unknownLines, 0);
  EXPECT_EQ(players["unknown"].traffic.unknownLines, 5);
  // The closing report shows the figures.
  EXPECT_NE(output.find("p50 ms   p99 ms   max ms  states  dropped  cmd/state"), std::string::npos)
      << output;
}

// The peak memory is each program's own: one that holds 200 MiB shows at
// least that, and a small one far less than the arena, which it was started
// from as a copy (the kernel's accounting at its end would count the
// arena's memory too).
TEST_F(ArenaFigures, PeakMemoryIsTheProgramsOwn) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
  std::map<std::string, PlayerResult> players =
      play({"--tick-rate", "20", "--ticks", "30", "--seed", "5"}, {"every", "big"});
  ASSERT_EQ(players.size(), 2u) << output;
  ASSERT_TRUE(players["big"].usage && players["every"].usage) << output;
  EXPECT_GE(players["big"].usage->peakMemoryBytes, bigBytes);
  EXPECT_LT(players["big"].usage->peakMemoryBytes, bigBytes + (std::int64_t{64} << 20));
  EXPECT_GT(players["every"].usage->peakMemoryBytes, 1 << 20);
  EXPECT_LT(players["every"].usage->peakMemoryBytes, std::int64_t{48} << 20);
}

// A player that never reads: the server keeps only the newest state for
// it, so states are dropped, and it answers none.
TEST_F(ArenaFigures, APlayerThatNeverReadsLosesStatesAndHasNoReaction) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
  std::map<std::string, PlayerResult> players =
      play({"--tick-rate", "1000", "--ticks", "4000", "--seed", "6"}, {"deaf"});
  ASSERT_EQ(players.size(), 1u) << output;
  const PlayerResult& deaf = players["deaf"];
  EXPECT_GT(deaf.traffic.statesSent, 0);
  EXPECT_GT(deaf.traffic.droppedStates, 0) << output;
  EXPECT_EQ(deaf.traffic.lines, 0);
  EXPECT_EQ(deaf.traffic.reaction.count, 0);
  EXPECT_EQ(deaf.end, "killed at the end");
  EXPECT_EQ(deaf.endText, "stopped");
}

}  // namespace
