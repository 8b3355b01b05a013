/*
 * Checks the functions that write, read and merge a tournament's folder, on real files in the test
 * temp directory. The fixture writes one small plan to disk, and the tests then put result files
 * into the game folders by hand, so no arena program runs. finish() builds a valid result from the
 * plan and passes it to write(), which the tests also call directly to leave broken or unusual
 * text. What collect() makes of those files is then handed on to writeResults, outcomes,
 * ratePlayed and unplayedEntrants, in the order a real report uses them.
 */
#include "tools/tournament/folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace flywild::tournament {
namespace {

namespace fs = std::filesystem;

// A plan of four games among three entrants, and its folder.
class TournamentFolder : public ::testing::Test {
 protected:
  // The folder's name holds just the process id, so tests run in one process share it; removing it
  // here and in TearDown keeps one test's results out of the next.
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("tournament-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    plan_.arena = "/opt/arena";
    // Each entrant is name, command run and command as written. They differ here so that a test
    // can tell which of the two a function used.
    plan_.entrants = {{"a", "/bin/flyWild -thrust 12", "flyWild -thrust 12"},
                      {"b", "/bin/flyWild -thrust 50", "flyWild -thrust 50"},
                      {"c", "/home/me/bot.py", "./bot.py"}};
    plan_.sweeps = {{"thrust", {12, 50}}};
    plan_.players = 2;
    plan_.ticks = 100;
    plan_.seed = 9;
    // Four games of two seats each among three entrants, from the plan's own seed 9; the tests
    // below use game numbers 0 to 3.
    plan_.games = planGames(3, Format::freeForAll, 2, 4, 9);
    std::string error;
    ASSERT_TRUE(writePlan(folder_, plan_, error)) << error;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Writes game's result: its players ranked in seat order, or the text.
  void finish(int index, std::int64_t ticks = 100) {
    // The seed comes from the planned game, because readResult takes a result only if it is of
    // that game's seed. index must be one of the plan's games.
    const PlannedGame& game = plan_.games[static_cast<std::size_t>(index)];
    arena::GameResult result{game.seed, 300, ticks, {}};
    int rank = 1;
    for (const int entrant : game.entrants) {
      arena::PlayerResult player;
      player.name = plan_.entrants[static_cast<std::size_t>(entrant)].name;
      player.traffic.name = player.name;
      player.command = "x";
      player.rank = rank;
      // The increment comes after the use: the first seat has rank 1 and 3 - 1 = 2 kills, the
      // second rank 2 and 1 kill.
      player.kills = 3 - rank++;
      player.end = "clean";
      result.players.push_back(player);
    }
    write(index, arena::resultLine(result));
  }

  // Takes the text as it is, so it can leave half a result, and replaces what an earlier call
  // wrote for that game.
  void write(int index, const std::string& text) {
    fs::create_directories(gameFolder(folder_, index));
    std::ofstream(gameFolder(folder_, index) / "result.json") << text;
  }

  fs::path folder_;
  TournamentPlan plan_;
};

TEST_F(TournamentFolder, ThePlanReadsBackWhole) {
  std::string error;
  EXPECT_EQ(readPlan(folder_, error), plan_) << error;
  // A plan of an earlier version, without the written commands, shows the
  // commands run.
  std::string old = planText(plan_);
  // Cuts from each ,"Written": up to the closing brace of its entrant. This needs the key to be
  // the last of its object and the commands to hold no brace of their own.
  for (std::size_t at; (at = old.find(",\"Written\":")) != std::string::npos;) {
    old.erase(at, old.find('}', at) - at);
  }
  std::optional<TournamentPlan> earlier = parsePlan(old, error);
  ASSERT_TRUE(earlier) << error << old;
  EXPECT_EQ(earlier->entrants[2].written, "/home/me/bot.py");
  // Valid JSON that lacks most of a plan: it must be refused, and the error must name the file.
  std::ofstream(folder_ / "plan.json") << "{\"Arena\":\"x\"}";
  EXPECT_FALSE(readPlan(folder_, error));
  EXPECT_NE(error.find("plan.json"), std::string::npos) << error;
}

TEST_F(TournamentFolder, ArenaCommandPlaysTheGameIntoItsFolder) {
  const std::vector<std::string> command = arenaCommand(plan_, plan_.games[2], folder_);
  const std::string here = gameFolder(folder_, 2).string();
  EXPECT_EQ(command.front(), "/opt/arena");
  // Gives the word that follows an option, or an empty string when the option is absent or is the
  // last word, so a missing option fails a comparison and is not read past the end.
  const auto after = [&command](const std::string& option) {
    const auto at = std::find(command.begin(), command.end(), option);
    return at == command.end() || at + 1 == command.end() ? std::string() : *(at + 1);
  };
  EXPECT_EQ(after("--seed"), std::to_string(plan_.games[2].seed));
  EXPECT_EQ(after("--ticks"), "100");
  EXPECT_EQ(after("--port"), "0");
  EXPECT_EQ(after("--result"), here + "/result.json");
  EXPECT_EQ(std::count(command.begin(), command.end(), "--player"), 2);
  EXPECT_EQ(std::count(command.begin(), command.end(), "--record"), 0);
}

// Collect runs while games are still being written: a missing result, a
// half-written one, one of another game and one cut short are all missing,
// each with its reason and its log, and nothing else is lost.
TEST_F(TournamentFolder, CollectTakesWholeResultsAndTellsWhatIsMissing) {
  finish(0);
  finish(3);
  const std::string whole = [&] {
    std::ifstream in(gameFolder(folder_, 0) / "result.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The first half of game 0's text is JSON cut off in the middle, as a reader may see while a
  // result is being written.
  write(1, whole.substr(0, whole.size() / 2));
  // A well-formed result of the right seed that ends at tick 60, where the plan asks for 100.
  finish(2, 60);

  const Collected collected = collect(plan_, folder_);
  ASSERT_EQ(collected.finished.size(), 2u);
  EXPECT_EQ(collected.finished[0].index, 0);
  EXPECT_EQ(collected.finished[1].index, 3);
  ASSERT_EQ(collected.missing.size(), 2u);
  EXPECT_EQ(collected.missing[0].index, 1);
  EXPECT_NE(collected.missing[0].reason.find("bad result"), std::string::npos);
  EXPECT_EQ(collected.missing[0].log, gameFolder(folder_, 1) / "arena.log");
  EXPECT_NE(collected.missing[1].reason.find("after 60 ticks"), std::string::npos);

  // Game 0's result is put in game 2's folder. It has the planned 100 ticks, so the seed alone
  // tells that it belongs elsewhere, and games 1 and 2 stay missing.
  write(0, whole);
  fs::copy_file(gameFolder(folder_, 0) / "result.json", gameFolder(folder_, 2) / "result.json",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(collect(plan_, folder_).missing.size(), 2u) << "game 0's result is not game 2's";

  std::string error;
  // collected was taken before the copying above and holds games 0 and 3, hence the two lines
  // counted below.
  ASSERT_TRUE(writeResults(folder_, collected, error)) << error;
  std::ifstream lines(folder_ / "results.jsonl");
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("{\"Game\":", 0), 0u) << line;
    ++count;
  }
  EXPECT_EQ(count, 2);
}

// A game in which an entrant's program never registered is no result: it
// is missing, with who did not play and how its program ended, and an
// entrant with no finished game is not rated at all.
TEST_F(TournamentFolder, AGameInWhichAnEntrantNeverRegisteredIsNotFinished) {
  const PlannedGame& game = plan_.games[0];
  arena::GameResult result{game.seed, 300, 100, {}};
  for (const int entrant : game.entrants) {
    arena::PlayerResult player;
    player.name = plan_.entrants[static_cast<std::size_t>(entrant)].name;
    player.command = "x";
    player.end = "never registered";
    // The first seat played and won; the other keeps its default rank and kills and has an exit
    // status, which the reason must quote.
    if (entrant == game.entrants[0]) {
      player.rank = 1;
      player.kills = 4;
    } else {
      player.exitStatus = 2;
    }
    result.players.push_back(player);
  }
  write(0, arena::resultLine(result));
  for (int index = 1; index < 4; ++index) finish(index);

  const Collected collected = collect(plan_, folder_);
  ASSERT_EQ(collected.missing.size(), 1u);
  const int absent = game.entrants[1];
  const std::string& name = plan_.entrants[static_cast<std::size_t>(absent)].name;
  EXPECT_EQ(collected.missing[0].reason, name + " never registered (exited 2)");
  EXPECT_EQ(collected.missing[0].absent,
            (std::vector<AbsentEntrant>{{absent, "never registered (exited 2)"}}));
  const std::vector<Outcome> played = outcomes(plan_, collected);
  // Games 1 to 3 finished; game 0 gives no outcome, although one of its players did play.
  ASSERT_EQ(played.size(), 3u);

  // With no finished game for one entrant, the others are rated alone.
  const Collected none{{}, collected.missing};
  const Ratings unrated = ratePlayed(plan_, none, 10);
  for (const EntrantRating& entrant : unrated.entrants) {
    EXPECT_EQ(entrant.games, 0);
    EXPECT_TRUE(std::isnan(entrant.rating.value));
  }
  const std::vector<UnplayedEntrant> unplayed = unplayedEntrants(plan_, folder_, none);
  ASSERT_EQ(unplayed.size(), 3u);
  // With no finished game all three entrants are listed, so an entrant's number is also its place
  // in the list.
  EXPECT_EQ(unplayed[static_cast<std::size_t>(absent)].games, std::vector<int>{0});
  EXPECT_EQ(unplayed[static_cast<std::size_t>(absent)].log,
            gameFolder(folder_, 0) / "logs" / (name + ".log"));
}

// Resuming a folder with other settings is refused with each difference.
TEST_F(TournamentFolder, PlanDifferencesNameEachChangedSetting) {
  EXPECT_TRUE(planDifferences(plan_, plan_).empty());
  TournamentPlan wanted = plan_;
  wanted.ticks = 500;
  // Six games from the same seed and settings, so that the number of games is what the difference
  // names.
  wanted.games = planGames(3, Format::freeForAll, 2, 6, 9);
  wanted.entrants[2].command = "/home/me/other.py";
  wanted.entrants[2].written = "./other.py";
  EXPECT_EQ(planDifferences(plan_, wanted),
            (std::vector<std::string>{
                "--games 6, not 4", "--ticks 500, not 100",
                "entrants a=flyWild -thrust 12, b=flyWild -thrust 50, c=./other.py, not a=flyWild "
                "-thrust 12, b=flyWild -thrust 50, c=./bot.py"}));
}

}  // namespace
}  // namespace flywild::tournament
