/*
 * Checks the way of a player from its option to its log and its end. The first tests call the
 * parsing and text functions directly, with no process involved. Those on the StartedPrograms
 * fixture run on a real event loop: two of them copy pipes into files in a temporary folder with a
 * LogPump, and one of these also starts shell scripts and waits for them with stopPlayers. The
 * pump and the wait share that loop, so output is copied while the ends are awaited.
 */
#include "arena/players/players.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "arena/players/bots.hpp"
#include "arena/players/log_pump.hpp"
#include "support/io/read_file.hpp"
#include "support/io/write_fully.hpp"

namespace flywild::arena {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The second '=' belongs to the command, and the quotes around a=b are gone after splitting.
TEST(PlayerOption, TakesANameAndACommand) {
  std::string error;
  const std::optional<PlayerProgram> program =
      parsePlayerOption("calm=flyWild -wandl 40 -note 'a=b'", error);
  ASSERT_TRUE(program) << error;
  EXPECT_EQ(program->name, "calm");
  EXPECT_EQ(program->command,
            (std::vector<std::string>{"flyWild", "-wandl", "40", "-note", "a=b"}));
}

TEST(PlayerOption, RejectsBadNamesAndCommands) {
  // In order: no '=', an empty name, a '/', a leading '.', a blank, an empty command, an open
  // quote, and a name of 33 bytes, one above the maximum.
  for (const char* option :
       {"calm", "=flyWild", "a/b=flyWild", ".hidden=flyWild", "two words=flyWild",
        "calm=", "calm=flyWild 'open", "abcdefghijklmnopqrstuvwxyz0123456=flyWild"}) {
    std::string error;
    EXPECT_FALSE(parsePlayerOption(option, error)) << option;
    EXPECT_FALSE(error.empty()) << option;
  }
}

TEST(PlayerArguments, FillsPlaceholdersOrAppendsTheBotsOptions) {
  // {port} stands inside a word here, which is enough to keep the -host, -port and -name options
  // from being appended.
  const PlayerProgram own{"mine", {"python3", "bot.py", "{host}:{port}", "--as", "{name}"}};
  EXPECT_EQ(playerArguments(own, "::1", 4000),
            (std::vector<std::string>{"python3", "bot.py", "::1:4000", "--as", "mine"}));
  const PlayerProgram flyWild{"calm", {"/opt/flyWild", "-thrust", "100"}};
  EXPECT_EQ(playerArguments(flyWild, "127.0.0.1", 4000),
            (std::vector<std::string>{"/opt/flyWild", "-thrust", "100", "-host", "127.0.0.1",
                                      "-port", "4000", "-name", "calm"}));
  EXPECT_EQ(shownCommand(flyWild), "flyWild -thrust 100");
}

// What a log said last: the last line with text, read from the end, and
// nothing from what is not a regular file (a log linked to a device).
TEST(LastLine, IsTheLastLineWithTextOfARegularFile) {
  const fs::path file =
      fs::path(::testing::TempDir()) / ("last-line-" + std::to_string(::getpid()));
  std::string many;
  // Makes 98890 bytes, far more than the 4096 that lastLine reads, so this case starts in the
  // middle of a line and must still find the last one.
  for (int i = 0; i < 10000; ++i) many += "line " + std::to_string(i) + "\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"one", "one"},      {"first\nsecond\n\n  \t\n", "second"},
      {"dos\r\n", "dos"}, {many, "line 9999"},
  };
  for (const auto& [text, last] : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(lastLine(file), last) << text.substr(0, 40);
  }
  fs::remove(file);
  // A file that is gone is not a regular file, so the answer is empty rather than an error.
  EXPECT_EQ(lastLine(file), "");
  EXPECT_EQ(lastLine("/dev/full"), "");
  EXPECT_EQ(lastLine("/dev/zero"), "");
}

TEST(BotPrograms, NameTheBotsAndGiveThemTheOddsOfTheTable) {
  const std::vector<PlayerProgram> bots = botPrograms(2, "/bin/flyWild");
  // An assertion that ends the test, as bots[1] is read below.
  ASSERT_EQ(bots.size(), 2u);
  EXPECT_EQ(bots[1].name, "bot2");
  EXPECT_EQ(shownCommand(bots[1]), "flyWild -wandl 10 -wandr 10 -thrust 20");
}

// Real programs through the shell, each with a {port} so that nothing is
// appended to their command.
class StartedPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart; tests within one process
    // reuse the path, so what is left there is removed first.
    folder_ = fs::path(::testing::TempDir()) / ("players-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static PlayerProgram shell(std::string name, std::string script) {
    // The shell sees the filled-in port as a comment. Its presence keeps playerArguments from
    // adding options, which sh would take as arguments of the script.
    return {std::move(name), {"sh", "-c", script + " # {port}"}};
  }

  // An unreadable log gives an empty string, so a comparison with the expected text fails instead
  // of the test crashing.
  std::string log(const std::string& name) const {
    std::string error;
    return readFile(folder_ / (name + ".log"), error).value_or("");
  }

  fs::path folder_;
};

TEST_F(StartedPrograms, TheirOutputReachesTheLogsAndTheirEndsAreTold) {
  std::string error;
  std::vector<StartedPlayer> players =
      startPlayers({shell("talker", "echo {name} on {port}; echo to-error >&2; exit 3"),
                    shell("crasher", "kill -SEGV $$"), shell("sleeper", "exec sleep 60")},
                   "127.0.0.1", 4242, folder_, error);
  ASSERT_EQ(players.size(), 3u) << error;
  std::vector<PumpedOutput> outputs;
  for (const StartedPlayer& player : players)
    outputs.push_back({player.output, player.log, 0, nullptr});
  boost::asio::io_context io;
  LogPump pump(io, std::move(outputs), nullptr, error);
  ASSERT_TRUE(error.empty()) << error;

  // The first two end on their own, however long the machine takes; the
  // sleeper has to be ended.
  std::vector<ProgramEnd> ends;
  // Runs the loop until stopPlayers has called done, appending the ends to those of earlier calls.
  const auto stop = [&io, &ends](std::span<StartedPlayer> some, std::chrono::milliseconds grace) {
    bool stopped = false;
    stopPlayers(io, some, grace, [&](std::vector<ProgramEnd> theirs) {
      ends.insert(ends.end(), theirs.begin(), theirs.end());
      stopped = true;
      io.stop();
    });
    // A stopped context runs nothing until it is restarted, and the previous call left it stopped.
    // If done was called at once, this also clears that stop, and the loop below is skipped.
    io.restart();
    while (!stopped && io.run_one() > 0) {
    }
  };
  // 60 s is only an upper bound: the wait is over as soon as both have ended. The sleeper gets a
  // call of its own, so that its short grace does not hurry these two.
  stop(std::span(players).first(2), 60s);
  stop(std::span(players).subspan(2), 200ms);
  // The writers are gone by now, but their last output may still be in the pipes; the logs are
  // complete once finish reports.
  pump.finish(std::chrono::steady_clock::now() + 10s, [&io] { io.stop(); });
  io.restart();
  io.run();

  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0].exitStatus, 3);
  EXPECT_FALSE(ends[0].killedAtEnd);
  EXPECT_EQ(ends[1].signal, SIGSEGV);
  EXPECT_FALSE(ends[1].killedAtEnd);
  // These players have no sandbox user, so the signals come straight from the child's end and not
  // from a status above 128.
  EXPECT_EQ(ends[2].signal, SIGTERM);
  EXPECT_TRUE(ends[2].killedAtEnd);
  EXPECT_EQ(describeEnd(ends[1]), "killed by SIGSEGV");
  // Both streams share one pipe, so the lines keep the order in which the script wrote them.
  EXPECT_EQ(log("talker"), "talker on 4242\nto-error\n");
}

// A log whose writes fail (here on a device that is always full) is
// reported with the cause as the pump meets it; the other logs go on.
TEST_F(StartedPrograms, ALogThatCannotBeWrittenIsReportedWithItsCause) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::vector<PumpedOutput> outputs;
  for (const fs::path& log : {fs::path("/dev/full"), folder_ / "kept.log"}) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Seven bytes fit into an empty pipe, so this does not block although nobody reads yet. With
    // the write end closed, the pump then finds the line followed by the end.
    ASSERT_TRUE(writeFully(ends[1], "a line\n"));
    ::close(ends[1]);
    outputs.push_back({ends[0], log, 0, nullptr});
  }
  std::vector<std::string> reported;
  std::string error;
  boost::asio::io_context io;
  LogPump pump(
      io, std::move(outputs),
      [&reported](const std::string& failure) { reported.push_back(failure); }, error);
  // Opening the full device succeeds; only writing to it fails, so the failure must come through
  // the callback and not through error.
  ASSERT_TRUE(error.empty()) << error;
  pump.finish(std::chrono::steady_clock::now() + 10s, [] {});
  io.run();

  ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
  EXPECT_EQ(reported[0],
            "cannot write /dev/full: No space left on device; the rest of its output is lost");
  EXPECT_EQ(pump.failures(), reported);
  EXPECT_EQ(log("kept"), "a line\n");
}

TEST_F(StartedPrograms, AMissingProgramIsAnError) {
  std::string error;
  const std::vector<StartedPlayer> players =
      startPlayers({{"ghost", {"/nonexistent/bot", "{port}"}}}, "127.0.0.1", 4242, folder_, error);
  EXPECT_TRUE(players.empty());
  EXPECT_NE(error.find("/nonexistent/bot"), std::string::npos) << error;
}

}  // namespace
}  // namespace flywild::arena
