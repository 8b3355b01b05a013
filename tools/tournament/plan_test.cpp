/*
 * Checks that planned games are even and repeatable, that sweeps and entrants parse into the
 * expected command lines, and that program words resolve as documented. The evenness test recounts
 * meetings and games from the returned plan through spreadOf, so it does not lean on the planner's
 * own tallies. The last test moves the process to a temporary folder, and must move it back before
 * that folder is removed.
 */
#include "tools/tournament/plan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace flywild::tournament {
namespace {

struct Spread {
  int pairs;  // most minus fewest meetings of a pair
  int games;  // most minus fewest games of an entrant
};

// Counts from the games alone. Games {0,1} and {0,2} among 3 entrants give pair counts 1, 1 and 0
// and game counts 2, 1 and 1, so both spreads are 1. It needs at least two entrants: with one
// there is no pair to replace the starting value of fewest.
Spread spreadOf(const std::vector<PlannedGame>& games, int entrants) {
  std::vector<int> played(static_cast<std::size_t>(entrants), 0);
  std::vector<int> met(static_cast<std::size_t>(entrants * entrants), 0);
  for (const PlannedGame& game : games) {
    for (const int a : game.entrants) {
      played[static_cast<std::size_t>(a)] += 1;
      for (const int b : game.entrants) {
        // The two loops reach a pair in both orders and an entrant with itself; a < b keeps one of
        // these, so a pair counts once per game. Among 5 entrants, pair (1, 3) is cell 8.
        if (a < b) met[static_cast<std::size_t>(a * entrants + b)] += 1;
      }
    }
  }
  int most = 0;
  int fewest = 1 << 30;
  for (int a = 0; a < entrants; ++a) {
    for (int b = a + 1; b < entrants; ++b) {
      most = std::max(most, met[static_cast<std::size_t>(a * entrants + b)]);
      fewest = std::min(fewest, met[static_cast<std::size_t>(a * entrants + b)]);
    }
  }
  const auto [least, mostPlayed] = std::minmax_element(played.begin(), played.end());
  return {most - fewest, *mostPlayed - *least};
}

TEST(PlanGames, EveryPairMeetsAsOftenAsEveryOtherWithinOne) {
  struct Case {
    int entrants;
    Format format;
    int players;
    int games;
  };
  // 200 games of 4 make 1200 meetings over 66 pairs, which cannot divide evenly, so a spread of 1
  // is the best there; 33 games make 198, exactly 3 each. The 7 duels among 5 entrants stop
  // halfway through the fourth round, when entrant 4 has played 4 games and entrants 0 and 1 have
  // played 2.
  const Case cases[] = {
      {12, Format::freeForAll, 4, 200}, {12, Format::freeForAll, 4, 33},
      {5, Format::freeForAll, 4, 50},   {9, Format::freeForAll, 3, 100},
      {7, Format::freeForAll, 4, 70},   {4, Format::freeForAll, 4, 10},
      {6, Format::duels, 2, 45},        {5, Format::duels, 2, 7},
  };
  for (const Case& c : cases) {
    const std::vector<PlannedGame> games = planGames(c.entrants, c.format, c.players, c.games, 42);
    ASSERT_EQ(games.size(), static_cast<std::size_t>(c.games));
    for (const PlannedGame& game : games) {
      // Holds because no case asks for more players than entrants; planGames lowers players to
      // entrants otherwise.
      EXPECT_EQ(game.entrants.size(), static_cast<std::size_t>(c.players));
      EXPECT_EQ(std::set<int>(game.entrants.begin(), game.entrants.end()).size(),
                game.entrants.size())
          << "an entrant twice in game " << game.index;
    }
    const Spread spread = spreadOf(games, c.entrants);
    EXPECT_LE(spread.pairs, 1) << c.entrants << " entrants, " << c.games << " games";
    // A round-robin cut off within a round leaves some to play one more.
    if (c.format == Format::freeForAll) {
      EXPECT_LE(spread.games, 1) << c.entrants << " entrants, " << c.games << " games";
    }
  }
}

TEST(PlanGames, SeedsAreDerivedPerGameAndStable) {
  const std::vector<PlannedGame> games = planGames(8, Format::freeForAll, 4, 40, 7);
  std::set<std::uint64_t> seeds;
  for (const PlannedGame& game : games) {
    EXPECT_EQ(game.seed, gameSeed(7, game.index));
    seeds.insert(game.seed);
  }
  EXPECT_EQ(seeds.size(), games.size());
  // Fixed values: a change here makes earlier tournaments impossible to rerun.
  EXPECT_EQ(gameSeed(7, 0), 7191089600892374487u);
  // Index 0 cancels the multiplier in gameSeed, so a second index is needed to pin that constant
  // too.
  EXPECT_EQ(gameSeed(7, 39), 8650326473738119407u);
  // Compares index, seed and entrants of each game, so it covers the draw as well as the seeds.
  EXPECT_EQ(planGames(8, Format::freeForAll, 4, 40, 7), games);
  EXPECT_NE(planGames(8, Format::freeForAll, 4, 40, 8), games);
}

TEST(Sweeps, GiveOneEntrantPerPointOfTheGrid) {
  std::string error;
  const std::optional<Sweep> wand = parseSweep("wand=6,12", error);
  const std::optional<Sweep> thrust = parseSweep("thrust=12,50,200", error);
  // Stops the test here on failure, as both sweeps are dereferenced below.
  ASSERT_TRUE(wand && thrust) << error;
  const std::vector<Entrant> entrants = sweepEntrants({*wand, *thrust}, "/bin/flyWild");
  // Two wand values times three thrust values. The first sweep varies slowest, so entry 0 has the
  // first value of both and entry 5 the last of both.
  ASSERT_EQ(entrants.size(), 6u);
  EXPECT_EQ(entrants[0], (Entrant{"wand6-thrust12", "/bin/flyWild -wandl 6 -wandr 6 -thrust 12",
                                  "flyWild -wandl 6 -wandr 6 -thrust 12"}));
  EXPECT_EQ(entrants[5],
            (Entrant{"wand12-thrust200", "/bin/flyWild -wandl 12 -wandr 12 -thrust 200",
                     "flyWild -wandl 12 -wandr 12 -thrust 200"}));
}

TEST(Sweeps, RejectUnknownOptionsAndBadValues) {
  // In turn: an unknown option, no '=', nothing after it, an empty value between commas, a value
  // that is no number, and an empty option name.
  for (const char* text : {"speed=1,2", "thrust", "thrust=", "thrust=1,,2", "thrust=1,x", "=1"}) {
    // A fresh string for each text, so that a message from the text before cannot satisfy the
    // check.
    std::string error;
    EXPECT_FALSE(parseSweep(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  for (const char* text : {"calm", "=flyWild", "calm="}) {
    std::string error;
    EXPECT_FALSE(parseEntrant(text, error)) << text;
  }
}

// A program that is not there is found before any game is played, and a
// relative path is made absolute so that it runs from any folder.
TEST(ResolveProgram, MakesPathsAbsoluteAndNamesWhatIsMissing) {
  struct Case {
    std::string word;
    std::optional<std::string> resolved;
    std::string error;  // a part of the error
  };
  const std::string here = std::filesystem::current_path().string();
  const Case cases[] = {
      {"sh", "sh", ""},
      {"/bin/sh", "/bin/sh", ""},
      {"./no-such-bot.py", std::nullopt,
       "there is no program ./no-such-bot.py (looked for " + here},
      {"no-such-bot-program", std::nullopt, "no program no-such-bot-program in PATH"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(resolveProgram(c.word, error), c.resolved) << c.word;
    // An empty expected part is found in any string, so this asserts nothing for words that
    // resolve.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.word << ": " << error;
  }
  // From another folder, the same relative path is another program.
  const std::filesystem::path before = std::filesystem::current_path();
  // The process id keeps test processes running at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("resolve-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "bots");
  std::ofstream(folder / "bots" / "mine.py") << "#!/bin/sh\n";
  // A newly written file has no execute permission; "plain" below is left that way to be refused.
  std::filesystem::permissions(folder / "bots" / "mine.py", std::filesystem::perms::owner_all);
  std::ofstream(folder / "plain") << "text\n";
  // The working directory belongs to the whole process. The checks that follow are EXPECT, which
  // carry on after a failure, so the line restoring it is still reached.
  std::filesystem::current_path(folder);
  std::string error;
  EXPECT_EQ(resolveProgram("bots/mine.py", error), (folder / "bots" / "mine.py").string()) << error;
  EXPECT_FALSE(resolveProgram("./plain", error));
  EXPECT_NE(error.find("plain is not an executable file"), std::string::npos) << error;
  std::filesystem::current_path(folder / "bots");
  // From here the word means bots/bots/mine.py, which does not exist.
  EXPECT_FALSE(resolveProgram("bots/mine.py", error));
  std::filesystem::current_path(before);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace flywild::tournament
