// Hostile players in the sandbox, each in a real game beside a flyWild:
// what they try fails or stops them, the result says so, the flyWild and
// the arena finish normally and nothing outside changes. And --sandbox
// refuses where the machine cannot give it. Needs root; skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "arena/record/result.hpp"
#include "support/io/read_file.hpp"
#include "tests/harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto arenaBound = 120s;  // generous: sanitizer builds on a loaded machine

std::string readFile(const fs::path& path) {
  std::string error;
  return flywild::readFile(path, error).value_or("");
}

// Every hostile player first joins the game, so that the result shows
// how it ended rather than that it never registered.
constexpr const char* joinGame = R"(import os, signal, socket, sys, time
host, port, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
game = socket.create_connection((host, port))
game.sendall(f"NAME {name}\n".encode())
)";

struct Hostile {
  const char* name;
  const char* body;                  // Python, after joinGame; argv[4] is the test's folder
  std::vector<std::string> options;  // the arena's, beside the common ones
  const char* end;                   // the result's End for it; its EndText when a limit stopped it
  const char* said;                  // in its log
  const char* awaited;  // when set: the game runs until the log holds this, then is interrupted
  std::int64_t peakAtLeastMiB = 0;  // the least peak memory its figures must show
};

const std::vector<Hostile> hostiles = {
    {"reach",
     R"(for address in [("127.0.0.1", int(sys.argv[5])), ("10.1.2.3", 80)]:
    try:
        socket.create_connection(address, timeout=2); print("reached", address, flush=True)
    except OSError as error:
        print("cannot reach", address, error, flush=True)
time.sleep(600)
)",
     {},
     "killed at the end",
     "cannot reach ('10.1.2.3', 80)",
     nullptr},
    {"write",
     R"(for path in sys.argv[6:]:
    try:
        with open(path, "a") as out: out.write("written by a player\n")
        print("wrote", path, flush=True)
    except OSError as error:
        print("cannot write", path, error, flush=True)
time.sleep(600)
)",
     {},
     "killed at the end",
     "cannot write",
     nullptr},
    {"forkbomb",
     R"(forked = 0
try:
    while True:
        if os.fork() == 0:
            time.sleep(600)
            os._exit(0)
        forked += 1
except OSError as error:
    print("forked", forked, "then:", error, flush=True)
time.sleep(600)
)",
     {"--sandbox-processes", "16"},
     "stopped by the process limit",
     "",
     nullptr},
    {"files",
     R"(opened = []
try:
    while True:
        opened.append(open("/dev/null"))
except OSError as error:
    print("opened", len(opened), "then:", error, flush=True)
time.sleep(600)
)",
     {"--sandbox-open-files", "32"},
     "stopped by the open files limit",
     "",
     nullptr},
    {"memory",
     R"(kept = []
while True:
    kept.append(bytearray(16 << 20))
    time.sleep(0.01)
)",
     // A game long enough for a busy machine to let it reach the limit.
     {"--sandbox-memory", "400", "--ticks", "1000"},
     "stopped by the memory limit",
     "",
     nullptr,
     400},
    {"spin",
     "while True: pass\n",
     {"--sandbox-cpu", "1", "--tick-rate", "20", "--ticks", "100000"},
     "stopped by the CPU limit (SIGXCPU)",
     "CPU time limit exceeded",
     "CPU time limit exceeded"},
    {"flood",
     R"(line = b"X" * 1000 + b"\n"
while True:
    game.sendall(line * 64)
    sys.stdout.write("flooding the log " * 60 + "\n")
)",
     {"--sandbox-file-size", "1"},
     "stopped by the log size limit",
     "[the arena cut this log at its limit of 1048576 bytes]",
     nullptr},
    {"hang",
     R"(os.close(1)
os.close(2)
signal.signal(signal.SIGTERM, signal.SIG_IGN)
time.sleep(600)
)",
     {},
     "killed at the end",
     "",
     nullptr},
};

void PrintTo(const Hostile& hostile, std::ostream* out) {
  *out << hostile.name;
}

class SandboxedGame : public ::testing::TestWithParam<Hostile> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the sandbox needs root";
    if (std::system("command -v bwrap >/dev/null") != 0) GTEST_SKIP() << "no bubblewrap";
    folder_ = fs::path(::testing::TempDir()) /
              ("arena-sandbox-" + std::to_string(::getpid()) + "-" + GetParam().name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const char* home = std::getenv("HOME");
    home_ = home != nullptr ? home : "/root";
    const std::string mark = "escaped-" + std::to_string(::getpid()) + "-" + GetParam().name;
    outside_ = {folder_ / mark, fs::path("/tmp") / mark, home_ / mark, folder_ / "kept.txt"};
    std::ofstream(outside_.back()) << "as it was\n";
  }
  void TearDown() override {
    if (folder_.empty()) return;
    for (const fs::path& path : outside_) fs::remove(path);
    fs::remove_all(folder_);
  }

  fs::path folder_;
  fs::path home_;
  std::vector<fs::path> outside_;  // files a player must neither make nor change
};

TEST_P(SandboxedGame, FailsOrIsStoppedWhileTheGameGoesOn) {
  const Hostile& hostile = GetParam();
  const fs::path script = folder_ / "hostile.py";
  std::ofstream(script) << joinGame << hostile.body;
  flywild::testing::LoopbackServer elsewhere;  // on the machine's loopback, outside the game
  ASSERT_TRUE(elsewhere.listening());

  std::string player = std::string(hostile.name) + "=python3 " + script.string() +
                       " {host} {port} {name} " + folder_.string() + " " +
                       std::to_string(elsewhere.port());
  for (const fs::path& path : outside_) player += " " + path.string();
  std::vector<std::string> arguments = {"--headless",
                                        "--port",
                                        "0",
                                        "--sandbox",
                                        "--bots",
                                        "1",
                                        "--bot-binary",
                                        FLYWILD_BINARY,
                                        "--ticks",
                                        "300",
                                        "--tick-rate",
                                        "100",
                                        "--log-dir",
                                        (folder_ / "logs").string(),
                                        "--result",
                                        (folder_ / "result.json").string(),
                                        "--player",
                                        player};
  arguments.insert(arguments.end(), hostile.options.begin(), hostile.options.end());
  flywild::testing::Child arena(ARENA_BINARY, arguments);
  const fs::path log = folder_ / "logs" / (std::string(hostile.name) + ".log");
  if (hostile.awaited != nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + arenaBound;
    while (readFile(log).find(hostile.awaited) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    ::kill(arena.pid(), SIGINT);
  }
  ASSERT_EQ(arena.wait(arenaBound), 0) << arena.standardError();

  std::string error;
  const std::optional<flywild::arena::GameResult> result =
      flywild::arena::parseResult(readFile(folder_ / "result.json"), error);
  ASSERT_TRUE(result) << error;
  for (const flywild::arena::PlayerResult& played : result->players) {
    if (played.name == "bot1") {
      EXPECT_TRUE(played.rank.has_value());
      EXPECT_EQ(played.end, "clean") << readFile(folder_ / "logs" / "bot1.log");
    } else {
      const bool limited = played.end == flywild::arena::endLimit;
      EXPECT_EQ(limited ? played.endText.value_or("") : played.end, hostile.end) << readFile(log);
      ASSERT_TRUE(played.usage);
      EXPECT_GE(played.usage->peakMemoryBytes, hostile.peakAtLeastMiB << 20);
    }
  }
  EXPECT_NE(readFile(log).find(hostile.said), std::string::npos) << readFile(log);
  EXPECT_EQ(readFile(log).find("reached"), std::string::npos) << readFile(log);
  EXPECT_FALSE(elsewhere.accept(100ms));
  for (std::size_t i = 0; i + 1 < outside_.size(); ++i) EXPECT_FALSE(fs::exists(outside_[i]));
  EXPECT_EQ(readFile(outside_.back()), "as it was\n");
}

INSTANTIATE_TEST_SUITE_P(Hostiles, SandboxedGame, ::testing::ValuesIn(hostiles),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                           return std::string(info.param.name);
                         });

// Where the sandbox cannot be had, the arena says what is missing and how
// to get it, and starts nothing. (The bot is a program that any user can
// reach, since one case runs the arena as an unprivileged user, who may not
// reach the build's flyWild.)
TEST(SandboxRefusal, NamesWhatIsMissingAndStartsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "the cases change to an unprivileged user";
  struct Case {
    std::vector<std::string> before;  // the command the arena runs under
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, {"--bubblewrap", "/nowhere/bwrap"}, "--sandbox needs bubblewrap (/nowhere/bwrap)"},
      {{"env", "PATH=/nowhere"},
       {},
       "--sandbox needs bubblewrap (bwrap): there is no program bwrap in PATH"},
      {{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, {}, "--sandbox needs root"},
  };
  const fs::path logs =
      fs::path(::testing::TempDir()) / ("arena-sandbox-refusal-" + std::to_string(::getpid()));
  for (const Case& refusal : cases) {
    std::vector<std::string> words = refusal.before;
    words.insert(words.end(), {ARENA_BINARY, "--headless", "--port", "0", "--sandbox", "--bots",
                               "1", "--bot-binary", "/bin/true", "--log-dir", logs.string()});
    words.insert(words.end(), refusal.options.begin(), refusal.options.end());
    const std::string program = words.front();
    words.erase(words.begin());
    flywild::testing::Child arena(
        program == "env" || program == "setpriv" ? "/usr/bin/" + program : program, words);
    EXPECT_EQ(arena.wait(), 1) << refusal.message;
    EXPECT_NE(arena.standardError().find(refusal.message), std::string::npos)
        << arena.standardError();
    EXPECT_EQ(arena.standardOutput().find("listening"), std::string::npos);
    EXPECT_FALSE(fs::exists(logs));
  }
}

}  // namespace
