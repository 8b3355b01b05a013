// Whole games: the arena binary, headless, with real flyWild players.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "arena/record/result.hpp"
#include "support/io/read_file.hpp"
#include "tests/harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The file's content; empty when it cannot be read.
std::string readFile(const fs::path& path) {
  std::string error;
  return flywild::readFile(path, error).value_or("");
}

// Gives the first capture group of the first match as an integer, or -1 when nothing matches. No
// count or tick here is negative, so -1 fails the comparisons made on it. The pattern needs a
// group that captures digits only, as std::stoll throws on text it cannot convert.
std::int64_t number(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return -1;
  return std::stoll(match[1]);
}

// A folder of its own for each game's logs and result, removed afterwards.
class ArenaPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and the process id keep tests that run at the same time in separate processes
    // out of each other's folders.
    folder =
        fs::path(::testing::TempDir()) /
        ("arena-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "-" + std::to_string(::getpid()));
    // A process id can come round again, so a folder left by a run that never reached TearDown is
    // emptied first.
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  // A headless arena on any free port that keeps its logs in the folder,
  // with the game's own arguments after these.
  std::vector<std::string> arena(std::vector<std::string> game) const {
    std::vector<std::string> arguments = {"--headless", "--port", "0", "--log-dir",
                                          (folder / "logs").string()};
    arguments.insert(arguments.end(), game.begin(), game.end());
    return arguments;
  }

  fs::path folder;
};

TEST_F(ArenaPlay, ThreeBotsFireHitAndEndCleanly) {
  if (!fs::exists(FLYWILD_BINARY)) GTEST_SKIP() << "no flyWild at " << FLYWILD_BINARY;
  // The local variable arena already hides the fixture's method inside its own initialiser, so the
  // method has to be called through this->.
  flywild::testing::Child arena(
      ARENA_BINARY, this->arena({"--bots", "3", "--tick-rate", "150", "--duration", "20", "--seed",
                                 "1", "--bot-binary", FLYWILD_BINARY}));
  const std::optional<int> status = arena.wait(120s);
  const std::string out = arena.standardOutput();

  // An empty status must stop the test here, because the next line dereferences it.
  ASSERT_TRUE(status) << "the arena did not end in time, or a signal ended it\n" << out;
  EXPECT_EQ(*status, 0) << out;
  // The final totals line, not a one-second summary line ("... shots 2 hits 0 ..."),
  // which says less than the whole game did.
  EXPECT_GT(number(out, R"((?:^|\n)shots (\d+)  hits \d+  swallowed)"), 0) << out;
  // The line start and the double spaces select the totals line. In "shots 12  hits 3  swallowed"
  // the pattern above captures 12 and this one 3.
  EXPECT_GE(number(out, R"((?:^|\n)shots \d+  hits (\d+)  swallowed)"), 1) << out;
  EXPECT_NE(out.find("bots ended cleanly: 3 of 3"), std::string::npos) << out;
  for (const char* bot : {"bot1", "bot2", "bot3"}) {
    // A scoreboard row is matched as a line with leading spaces, a number, two spaces and the
    // name, such as "  1  bot2 ". The space after the name keeps bot1 from matching a longer name
    // such as bot10.
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string(R"(\n +\d+  )") + bot + " ")))
        << bot << " missing from the final scoreboard:\n"
        << out;
    const std::string log = readFile(folder / "logs" / (std::string(bot) + ".log"));
    // The text comes from the bot's own output, so finding it shows that this output reached the
    // log named after the bot.
    EXPECT_NE(log.find("okay - let's do this"), std::string::npos) << bot;
  }
}

// Programs that never register, crash or flood are told apart in the
// result, and the game still plays every one of its ticks.
TEST_F(ArenaPlay, PlaysItsTicksWhateverThePlayersDoAndWritesTheResult) {
  if (!fs::exists(FLYWILD_BINARY)) GTEST_SKIP() << "no flyWild at " << FLYWILD_BINARY;
  // Opens descriptor 3 as a TCP connection to the arena and registers on it. /dev/tcp is a feature
  // of bash, which is why the players using this run bash and not sh. The text is pasted into a
  // single-quoted argument below, so it must not contain a single quote itself.
  const std::string connect = "exec 3<>/dev/tcp/{host}/{port}; echo NAME {name} >&3; ";
  const std::string result = (folder / "result.json").string();

  // Each scripted player takes a different path: silent writes only to standard error and never
  // connects, crash registers and then kills its own shell with SIGSEGV, and flood registers and
  // sends 3,000,000 bytes at once. The 600-second sleeps outlast the 120-second wait, so silent
  // and flood cannot end the test by finishing on their own.
  flywild::testing::Child arena(
      ARENA_BINARY,
      this->arena({"--bots", "1", "--tick-rate", "150", "--ticks", "300", "--seed", "3",
                   "--bot-binary", FLYWILD_BINARY, "--result", result, "--player",
                   "silent=sh -c 'echo cannot find my settings >&2; sleep 600'", "--player",
                   "crash=bash -c '" + connect + "sleep 0.2; kill -SEGV $$'", "--player",
                   "flood=bash -c '" + connect + "yes MISSILE | head -c 3000000 >&3; sleep 600'"}));
  const std::optional<int> status = arena.wait(120s);
  ASSERT_TRUE(status) << "the arena did not end in time, or a signal ended it\n"
                      << arena.standardOutput();
  EXPECT_EQ(*status, 0) << arena.standardError();

  std::string error;
  const std::optional<flywild::arena::GameResult> parsed =
      flywild::arena::parseResult(readFile(result), error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->seed, 3u);
  EXPECT_EQ(parsed->tickRate, 150);
  EXPECT_EQ(parsed->ticks, 300);
  std::map<std::string, flywild::arena::PlayerResult> players;
  for (const auto& player : parsed->players) players[player.name] = player;
  // operator[] below would insert an empty result for a name that is not there, so the number of
  // distinct names is settled first.
  ASSERT_EQ(players.size(), 4u) << readFile(result);
  EXPECT_EQ(players["bot1"].end, "clean");
  // Index 0 takes the first row of the odds table in bots.cpp, 23, 23 and 50. The command shows
  // the program without its folder.
  EXPECT_EQ(players["bot1"].command, "flyWild -wandl 23 -wandr 23 -thrust 50");
  EXPECT_EQ(players["silent"].end, "never registered");
  EXPECT_FALSE(players["silent"].rank);
  EXPECT_EQ(players["crash"].end, "crashed");
  EXPECT_EQ(players["crash"].signal, SIGSEGV);
  EXPECT_EQ(players["flood"].end, "killed at the end");
  // "MISSILE" and its line feed are 8 bytes, so 3,000,000 bytes make 375,000 lines, well above
  // this bound. The commands counted may still not exceed one for each of the 300 ticks.
  EXPECT_GT(players["flood"].traffic.lines, 300'000);
  EXPECT_LE(players["flood"].traffic.commands, 300);
  EXPECT_NE(arena.standardOutput().find("flyWild -wandl 23 -wandr 23 -thrust 50"),
            std::string::npos)
      << "the scoreboard shows each player's command";
  EXPECT_NE(readFile(folder / "logs" / "bot1.log").find("okay - let's do this"), std::string::npos);
  // The quoted ending is what the player wrote to standard error, so this also shows that standard
  // error goes to its log.
  EXPECT_NE(arena.standardOutput().find("silent never registered; its log " +
                                        (folder / "logs" / "silent.log").string() +
                                        " ends: cannot find my settings\n"),
            std::string::npos)
      << arena.standardOutput();
}

// What the game writes as it goes (the record, a tap, a player's log)
// fails here on a device that is always full. The arena says so, with the
// cause, while the game goes on, says it again at the end and exits 1.
TEST_F(ArenaPlay, SaysAtOnceWhatItCannotWrite) {
  if (!fs::exists(FLYWILD_BINARY)) GTEST_SKIP() << "no flyWild at " << FLYWILD_BINARY;
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    std::vector<std::string> arguments;
    fs::path full;  // made a link to /dev/full
    std::string failure;
  };
  const fs::path logs = folder / "logs";
  // The record's message is cut off after "at tick " because the tick of the failure is not known
  // beforehand; its cause is checked separately below. The last case needs no option, since the
  // bot's log is written in every game.
  const std::vector<Case> cases = {
      {{"--record", (folder / "record.jsonl").string()},
       folder / "record.jsonl",
       "cannot write the record " + (folder / "record.jsonl").string() + " at tick "},
      {{"--tap", "bot1", (folder / "tap.txt").string()},
       folder / "tap.txt",
       "cannot write the tap " + (folder / "tap.txt").string() +
           " of bot1: No space left on device"},
      {{},
       logs / "bot1.log",
       "cannot write " + (logs / "bot1.log").string() +
           ": No space left on device; the rest of its output is lost"},
  };
  for (const Case& tried : cases) {
    // Starting from an empty folder leaves just one full file per case, so a failure left over
    // from the previous case cannot be mistaken for this one.
    fs::remove_all(folder);
    fs::create_directories(logs);
    // The link has to exist before the arena starts. Opening the log for writing follows it, and
    // the writes then fail with "No space left on device".
    fs::create_symlink("/dev/full", tried.full);
    std::vector<std::string> game = {"--bots",      "1",    "--bot-binary", FLYWILD_BINARY,
                                     "--tick-rate", "1000", "--duration",   "0"};
    game.insert(game.end(), tried.arguments.begin(), tried.arguments.end());
    flywild::testing::Child arena(ARENA_BINARY, this->arena(game));
    // Said while the game goes on (it plays until interrupted).
    EXPECT_TRUE(arena.waitForError(tried.failure, 60s)) << tried.failure << "\n"
                                                        << arena.standardError();
    ::kill(arena.pid(), SIGINT);
    // The arena has to handle SIGINT and exit by itself: a process ended by the signal would have
    // no status here.
    const std::optional<int> status = arena.wait(60s);
    ASSERT_TRUE(status) << tried.failure;
    EXPECT_EQ(*status, 1) << tried.failure;
    const std::string error = arena.standardError();
    // The leading newline asks for the message at the start of a line that follows other output.
    EXPECT_NE(error.find("\narena: " + tried.failure), std::string::npos) << error;
    // Without extra arguments this is the log case, whose expected text already includes the
    // cause.
    if (tried.arguments.empty()) continue;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  }
}

// A tap holds every line between the arena and one player, both ways, in
// order, each marked with the tick.
TEST_F(ArenaPlay, ATapHoldsTheLinesOfOnePlayer) {
  if (!fs::exists(FLYWILD_BINARY)) GTEST_SKIP() << "no flyWild at " << FLYWILD_BINARY;
  const std::string tap = (folder / "bot2.tap").string();
  const std::string result = (folder / "result.json").string();
  flywild::testing::Child arena(
      ARENA_BINARY,
      this->arena({"--bots", "2", "--bot-binary", FLYWILD_BINARY, "--tick-rate", "200", "--ticks",
                   "200", "--seed", "5", "--tap", "bot2", tap, "--result", result}));
  const std::optional<int> status = arena.wait(120s);
  ASSERT_TRUE(status) << arena.standardOutput();
  EXPECT_EQ(*status, 0) << arena.standardError();

  std::istringstream lines(readFile(tap));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  // "<" marks a line from the player and ">" a line to it. The registration is consumed here,
  // ahead of the loop, so it is not part of the sent count.
  EXPECT_EQ(line, "0 < NAME bot2");
  const std::regex tapped(R"((\d+) ([<>]) (.*))");
  std::int64_t lastTick = 0;
  std::int64_t states = 0;
  std::int64_t sent = 0;
  while (std::getline(lines, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, tapped)) << line;
    const std::int64_t tick = std::stoll(match[1]);
    // Several lines may share a tick, so the number may repeat but not go back.
    EXPECT_GE(tick, lastTick) << line;
    lastTick = tick;
    // number() gives -1 for a line that is not a game state, so anything else sent to the bot
    // fails the comparison too.
    if (match[2] == ">") {
      // The state after that tick, as the bot got it.
      EXPECT_EQ(number(match[3], R"(^\{"Messagetype":"gamestate","Tick":(\d+),)"), tick) << line;
      states += 1;
    } else {
      sent += 1;
    }
  }
  EXPECT_GT(states, 0);
  EXPECT_LE(lastTick, 200);
  std::string error;
  const std::optional<flywild::arena::GameResult> parsed =
      flywild::arena::parseResult(readFile(result), error);
  ASSERT_TRUE(parsed) << error;
  for (const flywild::arena::PlayerResult& player : parsed->players) {
    if (player.name == "bot2") {
      // Both counts leave out the NAME line: a bot that registers and then sends 40 lines has 40
      // here, not 41.
      EXPECT_EQ(player.traffic.lines, sent);
    }
  }
}

// The minimal bot of docs/writing-a-bot.md registers, plays and ends with
// the game.
TEST_F(ArenaPlay, TheMinimalBotPlaysAGame) {
  // The path is checked exactly as the player commands below spell it, not looked up in PATH.
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
  const std::string result = (folder / "result.json").string();
  // MINIMAL_BOT is a string literal that the compiler joins with its neighbours. Both players run
  // the same script and differ only in the name filled in for {name}.
  flywild::testing::Child arena(
      ARENA_BINARY,
      this->arena({"--tick-rate", "100", "--ticks", "300", "--seed", "4", "--result", result,
                   "--player", "mini=/usr/bin/python3 " MINIMAL_BOT " {host} {port} {name}",
                   "--player", "other=/usr/bin/python3 " MINIMAL_BOT " {host} {port} {name}"}));
  const std::optional<int> status = arena.wait(120s);
  ASSERT_TRUE(status) << arena.standardOutput();
  EXPECT_EQ(*status, 0) << arena.standardError();
  std::string error;
  const std::optional<flywild::arena::GameResult> parsed =
      flywild::arena::parseResult(readFile(result), error);
  ASSERT_TRUE(parsed) << error;
  ASSERT_EQ(parsed->players.size(), 2u);
  for (const flywild::arena::PlayerResult& player : parsed->players) {
    // The player's log goes into the failure message because TearDown deletes the folder.
    EXPECT_EQ(player.end, "clean") << player.name << "\n"
                                   << readFile(folder / "logs" / (player.name + ".log"));
    EXPECT_GT(player.traffic.commands, 0) << player.name;
    // Every line the bot sent must be one the arena understood.
    EXPECT_EQ(player.traffic.unknownLines, 0) << player.name;
  }
}

}  // namespace
