// Paired games for the sequential test. A pair is two games with the same
// seed (so the same starting places and draws) in which the base (entrant
// 0) and the test (entrant 1) swap seats; any other entrants are a fixed
// field that keeps its seats. The arena places the ships of the players it
// starts in the order of its --player options, so a seat is a place in
// that list. Each game scores whether the test ranked above the base; a
// pair, the mean of its two games.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/tournament/folder.hpp"
#include "tools/tournament/sprt.hpp"

namespace flywild::tournament {

inline constexpr int baseEntrant = 0;
inline constexpr int testEntrant = 1;

// `pairs` pairs among `entrants` entrants (base, test, then the field):
// pair p is games 2p and 2p + 1, both of seed gameSeed(seed, p); in game 2p
// the base sits first and the test second, in 2p + 1 the two swap.
std::vector<PlannedGame> planPairs(int entrants, int pairs, std::uint64_t seed);

// The test's score in a finished game, in halves: 2 when it ranked above
// the base, 1 for the same rank, 0 below. Absent when the result lacks a
// rank for either.
std::optional<int> testHalves(const TournamentPlan& plan, const arena::GameResult& result);

// The pentanomial counts of whole pairs, fed one finished game at a time
// in any order: a pair counts once both its games are in.
class PairTally {
 public:
  explicit PairTally(std::size_t games) : halves_(games, -1) {}

  // Notes game index's score in halves; true when that completes its pair.
  bool add(int index, int halves);

  const Pentanomial& counts() const { return counts_; }
  std::int64_t pairs() const;
  // Pair number pair's score, 0 to 1 (its two games' halves over 4); absent
  // until both of its games are in.
  std::optional<double> pairScore(int pair) const;

 private:
  std::vector<int> halves_;  // per game, -1 until it is in
  Pentanomial counts_ = noPairs;
};

// Whether a game of a paired test may start: always while the test has no
// verdict, and the second game of a pair always, so that a pair begun is
// finished and counted.
bool mayStartPaired(const SprtState& state, const PlannedGame& game);

// Where a paired test stands by the finished games of a folder.
struct SprtProgress {
  Pentanomial counts = noPairs;
  std::int64_t pairs = 0;
  int finishedGames = 0;
  int plannedGames = 0;
  SprtState state;
  Estimate elo;
  // The log-likelihood ratio after each whole pair, in the pairs' order.
  std::vector<double> llrs;
  // What pairing buys, over the games of whole pairs: the variance of the
  // pair score, and that of the mean of two independent games (half the
  // variance of one game's score). Pairing helps where the first is the
  // smaller. NaN for fewer than two pairs.
  double pairVariance = 0;
  double unpairedVariance = 0;
};

SprtProgress sprtProgress(const TournamentPlan& plan, const Collected& collected);

// "pairs 12  LLR 1.23 [-2.94, 2.94]  Elo 45 (-20 to 110)".
std::string sprtProgressLine(const SprtProgress& progress);

// sprt.json: the verdict ("H0", "H1" or "none"), whether the test is over
// (done: a verdict, or every planned game played without one), the LLR
// with its bounds, pairs and games, the pentanomial counts, the Elo
// estimate with its 95% interval (null where it is infinite: a test that
// won or lost every pair).
std::string sprtText(const TournamentPlan& plan, const SprtProgress& progress, bool done);

// A sentence for people: "H1 accepted after 24 pairs (48 games): ..." or
// that the cap was reached with no verdict, or that the test goes on.
std::string sprtSentence(const TournamentPlan& plan, const SprtProgress& progress, bool done);

// Writes sprt.json into folder; false with error set.
bool writeSprt(const std::filesystem::path& folder, const TournamentPlan& plan,
               const SprtProgress& progress, bool done, std::string& error);

// Drops from collected.missing the games that were never started (no game
// folder): a paired test leaves the games after its verdict unplayed.
void dropUnstarted(Collected& collected, const std::filesystem::path& folder);

// The games started (they have a folder) that have neither a finished
// result nor a failure.txt: running, queued on a cluster after their task
// began, or stopped.
std::vector<int> unsettledGames(const TournamentPlan& plan, const std::filesystem::path& folder);

// Whether the paired test in folder is over: it has a verdict, or every
// planned game was started and none is unsettled (the cap was reached).
bool pairedTestDone(const TournamentPlan& plan, const std::filesystem::path& folder,
                    const SprtProgress& progress);

// The games not started yet (no game folder), in whole pairs in order, at
// most `pairs` pairs: the next batch of a paired test.
std::vector<int> nextPairs(const TournamentPlan& plan, const std::filesystem::path& folder,
                           int pairs);

}  // namespace flywild::tournament
