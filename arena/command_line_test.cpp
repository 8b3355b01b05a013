// The arena's command line as a user meets it: what it refuses and how, the
// first line that says where it listens, host names, and the log folders it
// keeps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One row of the refusal tables in the two tests below. The message leaves out the "arena: " in
// front, which the tests add.
struct Refusal {
  std::vector<std::string> arguments;
  std::string message;  // the first line on standard error
};

// A command line the arena cannot use: status 2, the one line that says
// what is wrong, then where the options are listed; nothing starts.
TEST(ArenaCommandLine, RefusesWhatItCannotUseWithStatusTwoAndSaysWhy) {
  // Several values lie just past a limit: 18446744073709551616 is 2^64, one more than a seed can
  // be, 65 is one bot too many, and 1073741825 is 2^30 + 1. --tick is the start of two real
  // options, so it must be refused with both suggested rather than taken as either; --tick=5 shows
  // that the value is cut off before the name is looked up. The last two rows repeat first a tap's
  // name, then its file.
  const std::vector<Refusal> cases = {
      {{"--seed", "-1"}, "--seed: '-1' is not a whole number (0 to 18446744073709551615)"},
      {{"--seed", "18446744073709551616"},
       "--seed: 18446744073709551616 is out of range (0 to 18446744073709551615)"},
      {{"--seed", "1.5"}, "--seed: '1.5' is not a whole number (0 to 18446744073709551615)"},
      {{"--tick-rate", "0"}, "--tick-rate: 0 is out of range (1 to 1000)"},
      {{"--duration", "-1"}, "--duration: -1 is out of range (0 to 10000000)"},
      {{"--duration", "nan"}, "--duration: 'nan' is not a number (0 to 10000000)"},
      {{"--bots", "65"}, "--bots: 65 is out of range (0 to 64)"},
      {{"--bots", "four"}, "--bots: 'four' is not a whole number (0 to 64)"},
      {{"--ticks", "0"}, "--ticks: 0 is out of range (1 or more)"},
      {{"--from", "x"}, "--from: 'x' is not a whole number (1 or more)"},
      {{"--port", "70000"}, "--port: 70000 is out of range (0 to 65535)"},
      {{"--sandbox-processes", "many"},
       "--sandbox-processes: 'many' is not a whole number (0 to 1048576)"},
      {{"--sandbox-cpu", "1073741825"},
       "--sandbox-cpu: 1073741825 is out of range (0 to 1073741824)"},
      {{"--sandbox-memory", "-5"}, "--sandbox-memory: -5 is out of range (0 to 1073741824)"},
      {{"--port"}, "--port needs a value (0 to 65535)"},
      {{"--no-such-option"}, "unknown option --no-such-option"},
      {{"--tick", "5"}, "unknown option --tick; did you mean --ticks or --tick-rate?"},
      {{"--duration", "1", "--tick=5"},
       "unknown option --tick; did you mean --ticks or --tick-rate?"},
      {{"-bots", "4"}, "unknown option -bots; did you mean --bots?"},
      {{"--recod", "x"}, "unknown option --recod; did you mean --record?"},
      {{"four"}, "unexpected argument 'four'"},
      {{"--player", "calm"}, "--player: a player is NAME=COMMAND: 'calm'"},
      {{"--web", "host:"}, "--web host:: the port must be a number from 0 to 65535"},
      {{"--tap", "bot1", "a", "--tap", "bot1", "b"}, "--tap: bot1 is tapped twice"},
      {{"--tap", "bot1", "a", "--tap", "bot2", "a"}, "--tap: a is named twice"},
  };
  for (const Refusal& refusal : cases) {
    flywild::testing::Child arena(ARENA_BINARY, refusal.arguments);
    // The status is empty when the arena has not exited by itself within the time. The ASSERT then
    // leaves the test before *status is read.
    const std::optional<int> status = arena.wait(30s);
    ASSERT_TRUE(status) << refusal.message;
    EXPECT_EQ(*status, 2) << refusal.message;
    // The whole of standard error is compared, so an extra line, or a missing pointer to --help,
    // fails as well as a wrong message.
    EXPECT_EQ(arena.standardError(),
              "arena: " + refusal.message + "\nRun 'arena --help' for the options.\n");
    // An arena that listens says so on standard output, so an empty one shows that it never got
    // that far.
    EXPECT_EQ(arena.standardOutput(), "") << refusal.message;
  }
}

// Files the game would write and programs it would start, checked before
// it starts: status 1, the file or program and the reason, and nothing
// listens, starts or is written.
TEST(ArenaCommandLine, RefusesFilesAndProgramsItCannotUseBeforeTheGame) {
  // The process id in the name keeps test runs that share the temporary folder apart.
  const fs::path folder =
      fs::path(::testing::TempDir()) / ("arena-outputs-" + std::to_string(::getpid()));
  // A failed ASSERT returns before the cleanup at the end, so a folder of this name may be left
  // from an earlier run.
  fs::remove_all(folder);
  // Only "folder" is made. "missing" must not exist, since most rows below depend on its absence.
  fs::create_directories(folder / "folder");
  const std::string missing = (folder / "missing" / "file").string();
  const std::string there = (folder / "missing").string();
  // The three --player rows take the three ways a program is looked up: an absolute path, a
  // relative path with a slash, resolved against the current folder that the child shares with
  // this test, and a bare name, searched for in PATH.
  const std::vector<Refusal> cases = {
      {{"--result", missing},
       "cannot write the result to " + missing + ": there is no folder " + there},
      {{"--record", missing},
       "cannot write the record to " + missing + ": there is no folder " + there},
      {{"--tap", "bot1", missing},
       "cannot write the tap of bot1 to " + missing + ": there is no folder " + there},
      {{"--result", (folder / "folder").string()},
       "cannot write the result to " + (folder / "folder").string() + ": it is a folder"},
      {{"--player", "mine=" + missing + " -x"}, "--player mine: there is no program " + missing},
      {{"--player", "mine=./missing/file"},
       "--player mine: there is no program ./missing/file (looked for " +
           (fs::current_path() / "missing" / "file").string() + ")"},
      {{"--player", "mine=no-such-bot-anywhere"},
       "--player mine: there is no program no-such-bot-anywhere in PATH"},
      {{"--bots", "1", "--bot-binary", missing},
       "there is no program " + missing +
           "; build the flyWild target, or name it with --bot-binary"},
  };
  for (const Refusal& refusal : cases) {
    // Port 0 avoids a clash with other servers, and a single tick keeps the game short should a
    // row be accepted by mistake. The row's own arguments follow these.
    std::vector<std::string> arguments = {
        "--headless", "--port", "0", "--ticks", "1", "--log-dir", (folder / "logs").string()};
    arguments.insert(arguments.end(), refusal.arguments.begin(), refusal.arguments.end());
    flywild::testing::Child arena(ARENA_BINARY, arguments);
    const std::optional<int> status = arena.wait(30s);
    ASSERT_TRUE(status) << refusal.message;
    // Status 1, not 2: the options themselves parse, and it is what they name that cannot be used.
    // For the same reason the message has no second line about --help.
    EXPECT_EQ(*status, 1) << refusal.message;
    EXPECT_EQ(arena.standardError(), "arena: " + refusal.message + "\n");
    EXPECT_EQ(arena.standardOutput(), "") << refusal.message;
  }
  fs::remove_all(folder);
}

// A port in use: the arena says how to get a free one, and an earlier
// record of that name is left as it was.
TEST(ArenaCommandLine, APortInUseLeavesTheRecordAndSuggestsAnyFreePort) {
  const fs::path record =
      fs::path(::testing::TempDir()) / ("arena-kept-" + std::to_string(::getpid()) + ".jsonl");
  { std::ofstream(record) << "an earlier game\n"; }
  // Holds a port for as long as the test runs, so it has to outlive the child that tries to listen
  // there.
  flywild::testing::LoopbackServer taken;
  ASSERT_TRUE(taken.listening());
  // The record can be written, so the only thing to stop this game is the port. The test therefore
  // fixes an order: the arena must not empty the record before it has managed to listen.
  flywild::testing::Child arena(ARENA_BINARY, {"--headless", "--port", std::to_string(taken.port()),
                                               "--record", record.string()});
  const std::optional<int> status = arena.wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(arena.standardError(), "arena: cannot listen on 127.0.0.1 port " +
                                       std::to_string(taken.port()) +
                                       ": Address already in use (--port 0 takes any free port)\n");
  // Had the file been opened for writing and emptied, getline would leave the line empty and the
  // comparison would fail.
  std::ifstream kept(record);
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "an earlier game");
  fs::remove(record);
}

// The web view's port in use: the arena says how to get a free one.
TEST(ArenaCommandLine, AWebPortInUseSuggestsAnyFreePort) {
  flywild::testing::LoopbackServer taken;
  ASSERT_TRUE(taken.listening());
  // The game itself takes any free port, so only the web port can clash. A bare number for --web
  // also checks that the address falls back to 127.0.0.1.
  flywild::testing::Child arena(ARENA_BINARY, {"--headless", "--port", "0", "--duration", "0.1",
                                               "--web", std::to_string(taken.port())});
  const std::optional<int> status = arena.wait(30s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  // Searches for the message instead of comparing all of standard error, so other lines may stand
  // around it.
  EXPECT_NE(arena.standardError().find("cannot serve the web view on 127.0.0.1 port " +
                                       std::to_string(taken.port()) +
                                       ": Address already in use (--web 0 takes any free port)\n"),
            std::string::npos)
      << arena.standardError();
}

TEST(ArenaCommandLine, ListensOnAHostNameAndSaysWhereFirst) {
  // Also when it serves the web view, which it names after.
  for (const bool web : {false, true}) {
    // The seed is 2^64 - 1, the largest allowed. It must come back digit for digit below, which a
    // signed 64-bit integer or a double on the way would spoil.
    std::vector<std::string> arguments = {"--host", "localhost",           "--port",
                                          "0",      "--duration",          "0.1",
                                          "--seed", "18446744073709551615"};
    if (web) arguments.insert(arguments.end(), {"--web", "127.0.0.1:0"});
    flywild::testing::Child arena(ARENA_BINARY, arguments);
    const std::optional<int> status = arena.wait(30s);
    const std::string out = arena.standardOutput();
    ASSERT_TRUE(status) << out;
    EXPECT_EQ(*status, 0) << arena.standardError();
    // localhost may resolve to IPv4 or IPv6, so both forms pass. The port must start with a digit
    // from 1 to 9: the line has to name the port really taken, not the 0 asked for.
    EXPECT_TRUE(
        std::regex_search(out, std::regex(R"(^listening on (127\.0\.0\.1|\[::1\]):[1-9]\d*\n)")))
        << out;
    EXPECT_NE(out.find("seed 18446744073709551615"), std::string::npos) << out;
    // Comparing with web checks both rounds at once: the line must be there with --web and must be
    // absent without it.
    EXPECT_EQ(out.find("web view at http://127.0.0.1:") != std::string::npos, web) << out;
  }
}

TEST(ArenaCommandLine, KeepsOnlyTheNewestOfItsOwnLogFolders) {
  if (!fs::exists(FLYWILD_BINARY)) GTEST_SKIP() << "no flyWild at " << FLYWILD_BINARY;
  const fs::path folder =
      fs::path(::testing::TempDir()) / ("arena-logs-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  // Three of the five share one time and differ only in their suffix. With the new game's folder
  // there are six, and --keep-logs 3 leaves the 2021 one, the 2022 one and the new one.
  const std::vector<std::string> old = {"arena-20200101-000000", "arena-20200101-000000-2",
                                        "arena-20200101-000000-10", "arena-20210101-000000",
                                        "arena-20220101-000000"};
  for (const std::string& name : old) fs::create_directories(folder / "logs" / name);
  fs::create_directories(folder / "logs" / "mine");  // not the arena's: never touched

  // The current folder belongs to the whole process and the child inherits it. It is put back
  // before the first ASSERT, so a failure cannot leave later tests in a folder that is gone.
  const fs::path before = fs::current_path();
  fs::current_path(folder);  // the default log folder is relative to where the arena runs
  // No --log-dir here: --keep-logs is about the default log folder only.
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
  // A directory iterator promises no order. Sorted, the arena's names run from old to new, since
  // the date comes first in them, and "mine" comes last.
  std::sort(left.begin(), left.end());
  // The three folders kept and "mine" make four. This is an ASSERT because the lines below index
  // up to left[3].
  ASSERT_EQ(left.size(), 4u) << ::testing::PrintToString(left);
  EXPECT_EQ(left[0], "arena-20210101-000000");
  EXPECT_EQ(left[1], "arena-20220101-000000");
  // The new folder's date is not known beforehand, so only its form is checked; the log inside
  // shows that this game used it.
  EXPECT_TRUE(std::regex_match(left[2], std::regex(R"(arena-\d{8}-\d{6})"))) << left[2];
  EXPECT_TRUE(fs::exists(folder / "logs" / left[2] / "bot1.log"));
  EXPECT_EQ(left[3], "mine");
  fs::remove_all(folder);
}

// As cmake --install lays them out: arena and flyWild side by side in one
// bin folder, nothing else.
TEST(ArenaCommandLine, AnInstalledArenaPlaysTheFlyWildBesideIt) {
  if (!fs::exists(FLYWILD_BINARY)) GTEST_SKIP() << "no flyWild at " << FLYWILD_BINARY;
  // bin gets a parent folder of its own, so that the logs can go beside it and bin holds nothing
  // but the two programs.
  const fs::path bin =
      fs::path(::testing::TempDir()) / ("arena-installed-" + std::to_string(::getpid())) / "bin";
  fs::remove_all(bin.parent_path());
  fs::create_directories(bin);
  fs::copy_file(ARENA_BINARY, bin / "arena");
  fs::copy_file(FLYWILD_BINARY, bin / "flyWild");

  // Without --bot-binary the arena has to find the flyWild program through its default.
  flywild::testing::Child arena((bin / "arena").string(),
                                {"--headless", "--port", "0", "--bots", "1", "--duration", "0.5",
                                 "--log-dir", (bin.parent_path() / "logs").string()});
  const std::optional<int> status = arena.wait(60s);
  const std::string out = arena.standardOutput();
  // The output is already read and the child has been waited for, so the folder can go before the
  // ASSERT, which might otherwise leave it behind.
  fs::remove_all(bin.parent_path());
  ASSERT_TRUE(status) << out;
  EXPECT_EQ(*status, 0) << arena.standardError();
  // Shows that the bot was found, ran and ended by itself, which the arena's own status does not
  // say.
  EXPECT_NE(out.find("bot1 exited 0"), std::string::npos) << out;
}

}  // namespace
