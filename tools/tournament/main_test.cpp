// The tournament program as a user runs it, with the real arena and flyWild
// in short games: its messages, its exit status and its folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/io/read_file.hpp"
#include "support/process/process.hpp"

namespace flywild::tournament {
namespace {

namespace fs = std::filesystem;

struct Ended {
  int status = -1;
  std::string output;
  std::string error;
};

std::string readText(const fs::path& path) {
  std::string error;
  return flywild::readFile(path, error).value_or("");
}

class TournamentProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("tournament-main-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs the tournament with these arguments (and the build's arena and
  // flyWild) to its end.
  Ended run(std::vector<std::string> arguments) {
    for (const char* option : {"--arena", "--flywild"}) {
      if (std::find(arguments.begin(), arguments.end(), option) != arguments.end()) continue;
      arguments.insert(arguments.begin(),
                       {option, option[2] == 'a' ? ARENA_BINARY : FLYWILD_BINARY});
    }
    arguments.insert(arguments.begin(), TOURNAMENT_BINARY);
    const ChildStreams streams{ChildStream::null(),
                               ChildStream::file((folder_ / "stdout").string()),
                               ChildStream::file((folder_ / "stderr").string())};
    std::string error;
    std::optional<Process> tournament = Process::start(arguments, streams, error);
    if (!tournament) return {-1, "", error};
    const std::optional<ChildEnd> end = tournament->waitFor(std::chrono::minutes(4));
    Ended done;
    done.status = end && end->exited ? end->code : -1;
    done.output = readText(folder_ / "stdout");
    done.error = readText(folder_ / "stderr");
    return done;
  }

  // A bot that fails at once, as one whose interpreter lacks a module.
  std::string brokenBot() {
    const fs::path bot = folder_ / "broken.sh";
    std::ofstream(bot) << "#!/bin/sh\necho 'ImportError: no module named pilot' >&2\nexit 2\n";
    // Readable and runnable by others: the sandbox runs it under a user of its own.
    fs::permissions(bot, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    return bot.string();
  }

  fs::path folder_;
};

TEST_F(TournamentProgram, ABadCommandLineIsToldWithTheProgramsName) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"--games", "x"}, "tournament: --games: 'x' is not a whole number (1 to 1000000)\n"},
      {{"--games", "0"}, "tournament: --games: 0 is out of range (1 to 1000000)\n"},
      {{"--tick", "100"},
       "tournament: unknown option --tick; did you mean --ticks or --tick-rate?\n"},
      {{"--jobs"}, "tournament: --jobs needs a value (1 to 1024)\n"},
      {{"--entrant", "a=flyWild", "--entrant", "gone=./no-such-bot -x"},
       "tournament: --entrant: gone: there is no program ./no-such-bot (looked for "},
      {{"--flywild", "/no/flyWild", "--sweep", "thrust=1,2"},
       "tournament: --flywild: there is no program /no/flyWild"},
  };
  for (const Case& c : cases) {
    const Ended done = run(c.arguments);
    EXPECT_EQ(done.status, 2) << done.error;
    EXPECT_EQ(done.error.rfind(c.error, 0), 0u) << done.error;
    EXPECT_NE(done.error.find("--help"), std::string::npos) << done.error;
  }
}

// An entrant that never starts stops the run after its first games, is
// named with how its program ended, is not rated, and the run fails; the
// same folder with other options is refused.
TEST_F(TournamentProgram, ABrokenEntrantStopsTheRunAndIsNotRated) {
  const std::string out = (folder_ / "run").string();
  const std::vector<std::string> options = {"--out",       out,
                                            "--seed",      "4",
                                            "--games",     "8",
                                            "--players",   "2",
                                            "--ticks",     "30",
                                            "--tick-rate", "600",
                                            "--jobs",      "1",
                                            "--entrant",   "calm=flyWild -thrust 100",
                                            "--entrant",   "busy=flyWild -thrust 12",
                                            "--entrant",   "bad=" + brokenBot()};
  const Ended done = run(options);
  EXPECT_EQ(done.status, 1) << done.error;
  EXPECT_NE(done.error.find("tournament: stopped early: entrant bad never registered (exited 2) "
                            "in each of its games so far"),
            std::string::npos)
      << done.error;
  EXPECT_NE(done.error.find("ends: ImportError: no module named pilot"), std::string::npos)
      << done.error;
  EXPECT_NE(done.output.find("bad                      did not play"), std::string::npos)
      << done.output;
  // Games the early stop left unplayed have no log to point to.
  EXPECT_NE(done.output.find(": not played yet\n"), std::string::npos) << done.output;
  EXPECT_EQ(done.output.find("not played yet; see"), std::string::npos) << done.output;
  const std::string report = readText(fs::path(out) / "report.md");
  EXPECT_NE(report.find("**bad did not play: it never registered (exited 2) in games"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("`flyWild -thrust 12`"), std::string::npos) << "the command as written";
  EXPECT_EQ(report.find(FLYWILD_BINARY), std::string::npos) << report;

  const Ended changed = run({"--out", out, "--ticks", "40", "--games", "8", "--entrant",
                             "calm=flyWild -thrust 100", "--entrant", "busy=flyWild -thrust 12"});
  EXPECT_EQ(changed.status, 2);
  EXPECT_NE(changed.error.find("holds another tournament; these options differ from its plan:\n"
                               "  --ticks 40, not 30\n  entrants calm=flyWild -thrust 100, "
                               "busy=flyWild -thrust 12, not "),
            std::string::npos)
      << changed.error;
}

// Without --out each tournament gets a folder of its own, also when one of
// the same second exists.
TEST_F(TournamentProgram, EachTournamentGetsAFolderOfItsOwn) {
  const fs::path before = fs::current_path();
  fs::current_path(folder_);
  const std::time_t now = std::time(nullptr);
  for (std::time_t second = now; second < now + 30; ++second) {
    std::tm local{};
    localtime_r(&second, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    fs::create_directories(folder_ / "tournaments" / stamp);
    std::ofstream(folder_ / "tournaments" / stamp / "plan.json") << "{}";
  }
  const Ended done = run({"--backend", "slurm", "--dry-run", "--games", "2", "--entrant",
                          "a=flyWild", "--entrant", "b=flyWild"});
  fs::current_path(before);
  EXPECT_EQ(done.status, 0) << done.error;
  EXPECT_NE(done.output.find("2 games among 2 entrants"), std::string::npos) << done.output;
  EXPECT_NE(done.output.find("-2\n"), std::string::npos) << done.output;
  EXPECT_EQ(done.output.find("resuming"), std::string::npos) << done.output;
}

}  // namespace
}  // namespace flywild::tournament
