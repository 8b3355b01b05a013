/*
 * Checks how a finished game is turned into a result and how that result survives as text. Most
 * tests share one fixture, which builds a world, the started programs, how each ended and their
 * traffic by hand, and runs them through gameResult. The first tests check ranks, order and the
 * words for each ending. The later ones take the result through resultLine and parseResult, feed
 * parseResult older and broken text, and write the line to disk.
 */
#include "arena/record/result.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace flywild::arena {
namespace {

Ship ship(std::int64_t id, std::string name, std::int64_t kills, ShipState state) {
  Ship made;
  made.body.Id = id;
  made.body.Energy = 640;
  made.name = std::move(name);
  made.kills = kills;
  made.state = state;
  return made;
}

// A game of five ships and five started programs: "fast" and "slow" played
// and exited; "crash" played and died of a signal; "early" registered and
// crashed before its first kill or death (the world keeps no ship for it);
// "ghost" never registered; "visitor" and "gone" came on their own, one of
// them left.
GameResult fixtureResult() {
  World world = newWorld(1);
  world.tick = 900;
  // The ships stand in another order than the started programs below, so pairing the two by
  // position would give "slow" the command of "fast".
  world.ships = {ship(1, "slow", 1, ShipState::alive), ship(2, "fast", 3, ShipState::alive),
                 ship(3, "crash", 0, ShipState::gone), ship(4, "visitor", 2, ShipState::respawning),
                 ship(5, "gone", 0, ShipState::gone)};
  std::vector<StartedPlayer> started;
  for (const auto& [name, command] : {std::pair{"fast", "flyWild -thrust 12"},
                                      {"slow", "flyWild -thrust 200"},
                                      {"crash", "crasher"},
                                      {"ghost", "ghost --quiet"},
                                      {"early", "early"}}) {
    started.push_back({name, command, {}, -1, {}, {}, {}});
  }
  // Each entry belongs to the started program at the same index: signal 11 at index 2 is for
  // "crash", exit status 1 at index 3 for "ghost".
  std::vector<ProgramEnd> ends(5);
  ends[0].exitStatus = 0;
  ends[0].usage = ChildUsage{1.25, std::int64_t{50} << 20};
  ends[1].exitStatus = 0;
  ends[1].killedAtEnd = false;
  ends[2].signal = 11;
  ends[3].exitStatus = 1;
  ends[4].signal = 6;
  std::map<std::int64_t, PlayerTraffic> traffic;
  // Traffic is keyed by ship id, so 2 is "fast". Id 6 has no ship in the world; its name here is
  // the only trace that "early" registered, while "ghost" has neither ship nor traffic.
  traffic[2] = {"fast", 120, 100, 20, 5, 300, {290, 8000, 31000, 45000}};
  traffic[6].name = "early";
  return gameResult(world, 77, 300, started, ends, traffic);
}

TEST(GameResult, RanksPlayersAndTellsHowEachProgramEnded) {
  const GameResult result = fixtureResult();
  EXPECT_EQ(result.seed, 77u);
  EXPECT_EQ(result.tickRate, 300);
  EXPECT_EQ(result.ticks, 900);
  struct Expected {
    const char* name;
    std::optional<int> rank;
    const char* end;
    std::optional<std::string> command;
  };
  // Kills of 3, 2 and 1 give ranks 1 to 3. The three players without a kill share rank 4 and stand
  // in alphabetical order, and the one that never registered comes last without a rank.
  const Expected expected[] = {
      {"fast", 1, "clean", "flyWild -thrust 12"},
      {"visitor", 2, "connected", std::nullopt},
      {"slow", 3, "clean", "flyWild -thrust 200"},
      {"crash", 4, "crashed", "crasher"},
      {"early", 4, "crashed", "early"},
      {"gone", 4, "left", std::nullopt},
      {"ghost", std::nullopt, "never registered", "ghost --quiet"},
  };
  // Stops the test on a wrong count, since the loop and the checks after it index into the
  // players.
  ASSERT_EQ(result.players.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const PlayerResult& player = result.players[i];
    EXPECT_EQ(player.name, expected[i].name) << i;
    EXPECT_EQ(player.rank, expected[i].rank) << player.name;
    EXPECT_EQ(player.end, expected[i].end) << player.name;
    EXPECT_EQ(player.command, expected[i].command) << player.name;
  }
  // Indexes follow the table above: 0 is "fast", 1 "visitor", 3 "crash" and 6 "ghost".
  EXPECT_EQ(result.players[0].kills, 3);
  EXPECT_EQ(result.players[0].energy, 640);
  EXPECT_EQ(result.players[0].traffic.unknownLines, 20);
  EXPECT_EQ(result.players[3].signal, 11);
  EXPECT_EQ(result.players[6].exitStatus, 1);
  EXPECT_EQ(result.players[0].endText, "exited 0");
  EXPECT_EQ(result.players[0].usage, (ChildUsage{1.25, std::int64_t{50} << 20}));
  EXPECT_EQ(result.players[0].traffic.reaction.p50Micros, 8000);
  // The arena did not start "visitor", so there is no program ending to put into words.
  EXPECT_EQ(result.players[1].endText, std::nullopt);
  EXPECT_EQ(result.players[6].endText, "exited 1");
}

TEST(GameResult, AProgramTheArenaHadToEndIsToldApart) {
  World world = newWorld(1);
  world.ships = {ship(1, "stuck", 0, ShipState::alive)};
  ProgramEnd end;
  end.signal = 15;
  // This flag must win over the signal: signals 11 and 6 without it read as "crashed" in the
  // fixture.
  end.killedAtEnd = true;
  std::vector<StartedPlayer> started;
  started.push_back({"stuck", "stuck", {}, -1, {}, {}, {}});
  const GameResult result = gameResult(world, 1, 30, started, {end}, {});
  EXPECT_EQ(result.players.at(0).end, "killed at the end");
}

TEST(ResultLine, ReadsBackAsTheSameResult) {
  const GameResult result = fixtureResult();
  const std::string line = resultLine(result);
  EXPECT_EQ(line.back(), '\n');
  // With a line feed already known to be last, a count of one proves that none stands inside, so a
  // result is exactly one line.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  std::string error;
  // A failed parse gives an empty optional, which equals no result, so this one comparison covers
  // both failure and any changed field.
  EXPECT_EQ(parseResult(line, error), result) << error;
}

// A result written before reaction times and usage were kept still reads,
// with those absent.
TEST(ResultLine, ReadsAFirstVersionResult) {
  const std::string old =
      R"({"Seed":3,"TickRate":30,"Ticks":90,"Players":[{"Name":"a","Command":"a","Rank":1,)"
      R"("Kills":2,"Deaths":0,"Energy":500.5,"End":"clean","ExitStatus":0,"Signal":null,)"
      R"("Lines":90,"Commands":88,"UnknownLines":1,"DroppedStates":4}]})";
  std::string error;
  const std::optional<GameResult> result = parseResult(old, error);
  ASSERT_TRUE(result) << error;
  const PlayerResult& player = result->players.at(0);
  EXPECT_EQ(player.traffic.droppedStates, 4);
  // An absent count reads as zero, whereas the absent ending text and usage below stay empty
  // optionals.
  EXPECT_EQ(player.traffic.statesSent, 0);
  EXPECT_EQ(player.traffic.reaction, ReactionSummary{});
  EXPECT_EQ(player.endText, std::nullopt);
  EXPECT_EQ(player.usage, std::nullopt);
}

TEST(ResultLine, RejectsWhatIsNoWholeResult) {
  const std::string whole = resultLine(fixtureResult());
  // In order: no text, a line cut in half, JSON that is not an object, no Players, a negative
  // Seed, a player with nothing but a name, and a Version of 3.
  const std::string cases[] = {
      "",
      whole.substr(0, whole.size() / 2),
      "[]",
      R"({"Seed":1,"TickRate":30,"Ticks":5})",
      R"({"Seed":-1,"TickRate":30,"Ticks":5,"Players":[]})",
      R"({"Seed":1,"TickRate":30,"Ticks":5,"Players":[{"Name":"a"}]})",
      R"({"Version":3,"Seed":1,"TickRate":30,"Ticks":5,"Players":[]})",
  };
  for (const std::string& text : cases) {
    // Fresh for each case, so a message left by an earlier one cannot pass for this one's.
    std::string error;
    EXPECT_FALSE(parseResult(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(ResultFile, HoldsTheWholeLineAndNoPartialFileRemains) {
  // The process id keeps test runs that share a temporary folder from writing the same file.
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                     ("result-" + std::to_string(::getpid()) + ".json");
  std::string error;
  ASSERT_TRUE(writeResultFile(path, fixtureResult(), error)) << error;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), resultLine(fixtureResult()));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".partial"));
  std::filesystem::remove(path);

  // The parent folder does not exist, so the write must fail and the message must name the place.
  EXPECT_FALSE(writeResultFile("/nonexistent/folder/result.json", fixtureResult(), error));
  EXPECT_NE(error.find("/nonexistent/folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace flywild::arena
