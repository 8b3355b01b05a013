/*
 * Keeps the books of a sequential test between two entrants that is played in seat-swapped pairs.
 * The plan puts a pair's games at neighbouring indices, 2p and 2p + 1, and the later steps find a
 * game's partner by that parity. Finished games are scored in half points and tallied by pair; the
 * tally yields the log-likelihood ratio, the verdict and the Elo estimate, which then go into text
 * and sprt.json. What to start next is read from the run's folder instead, where a game counts as
 * started once its game folder exists.
 */
#include "tools/tournament/paired.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>

#include "support/io/replace_file.hpp"

namespace flywild::tournament {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Matches on the name and on a set command, so an entry with the right name but no command is
// passed over.
std::optional<int> rankOf(const arena::GameResult& result, const std::string& name) {
  for (const arena::PlayerResult& player : result.players) {
    if (player.name == name && player.command) return player.rank;
  }
  return std::nullopt;
}

std::string verdictName(SprtVerdict verdict) {
  switch (verdict) {
    case SprtVerdict::h0:
      return "H0";
    case SprtVerdict::h1:
      return "H1";
    case SprtVerdict::none:
      break;
  }
  return "none";
}

// JSON has no number for NaN or infinity, so both become null.
json::value finiteOrNull(double value) {
  if (std::isfinite(value)) return value;
  return nullptr;
}

std::string eloText(double elo) {
  if (std::isnan(elo)) return "–";
  if (std::isinf(elo)) return elo > 0 ? "+inf" : "-inf";
  return fmt::format("{:.0f}", elo);
}

}  // namespace

// With three entrants, pair 1 becomes game 2 with seats 0, 1, 2 and game 3 with seats 1, 0, 2.
// Fewer than two entrants, or no pairs, gives an empty plan.
std::vector<PlannedGame> planPairs(int entrants, int pairs, std::uint64_t seed) {
  std::vector<PlannedGame> games;
  if (entrants < 2 || pairs <= 0) return games;
  std::vector<int> seats(static_cast<std::size_t>(entrants));
  for (int i = 0; i < entrants; ++i) seats[static_cast<std::size_t>(i)] = i;
  games.reserve(static_cast<std::size_t>(pairs) * 2);
  for (int pair = 0; pair < pairs; ++pair) {
    // Drawn from the pair's number, not the game's, so that both games get the same seed.
    const std::uint64_t pairSeed = gameSeed(seed, pair);
    std::vector<int> swapped = seats;
    std::swap(swapped[baseEntrant], swapped[testEntrant]);
    games.push_back({2 * pair, pairSeed, seats});
    games.push_back({2 * pair + 1, pairSeed, std::move(swapped)});
  }
  return games;
}

// A smaller rank is the better one: test 1 against base 3 gives 2. The plan must hold at least the
// two entrants compared.
std::optional<int> testHalves(const TournamentPlan& plan, const arena::GameResult& result) {
  const std::optional<int> base = rankOf(result, plan.entrants[baseEntrant].name);
  const std::optional<int> test = rankOf(result, plan.entrants[testEntrant].name);
  if (!base || !test) return std::nullopt;
  if (*test < *base) return 2;
  return *test == *base ? 1 : 0;
}

// Takes halves from 0 to 2. An index outside the plan, or one already noted, changes nothing and
// returns false, so a game can't count twice.
bool PairTally::add(int index, int halves) {
  if (index < 0 || static_cast<std::size_t>(index) >= halves_.size()) return false;
  const auto at = static_cast<std::size_t>(index);
  if (halves_[at] >= 0) return false;
  halves_[at] = halves;
  // Flipping the lowest bit finds the other game of the pair: 6 gives 7, and 7 gives 6. With an
  // odd number of games the last one's partner lies past the end.
  const std::size_t partner = at ^ 1u;
  if (partner >= halves_.size() || halves_[partner] < 0) return false;
  // The two scores add up to 0 to 4, which is the bucket: a win and a tie, 2 + 1, count in bucket
  // 3.
  counts_[static_cast<std::size_t>(halves) + static_cast<std::size_t>(halves_[partner])] += 1;
  return true;
}

std::int64_t PairTally::pairs() const {
  std::int64_t sum = 0;
  for (const std::int64_t count : counts_) sum += count;
  return sum;
}

// Halves of 2 and 1 give 3 / 4.0 = 0.75.
std::optional<double> PairTally::pairScore(int pair) const {
  if (pair < 0 || 2 * static_cast<std::size_t>(pair) + 1 >= halves_.size()) return std::nullopt;
  const int first = halves_[2 * static_cast<std::size_t>(pair)];
  const int second = halves_[2 * static_cast<std::size_t>(pair) + 1];
  if (first < 0 || second < 0) return std::nullopt;
  return (first + second) / 4.0;
}

// After a verdict game 7 may still start but game 8 may not. Only the index is looked at, not
// whether game 6 was begun.
bool mayStartPaired(const SprtState& state, const PlannedGame& game) {
  return state.verdict == SprtVerdict::none || game.index % 2 == 1;
}

SprtProgress sprtProgress(const TournamentPlan& plan, const Collected& collected) {
  SprtProgress progress;
  const SprtSettings settings = plan.sprt.value_or(SprtSettings{});
  progress.plannedGames = static_cast<int>(plan.games.size());
  PairTally tally(plan.games.size());
  for (const FinishedGame& game : collected.finished) {
    const std::optional<int> halves = testHalves(plan, game.result);
    // A game without both ranks is left out, so its pair never becomes whole and adds nothing to
    // the counts.
    if (!halves) continue;
    progress.finishedGames += 1;
    if (tally.add(game.index, *halves)) {
      // Worked out from all the counts so far, one entry per completed pair, in the order in which
      // collected.finished completes them.
      progress.llrs.push_back(sprtLlr(tally.counts(), settings.elo0, settings.elo1));
    }
  }
  progress.counts = tally.counts();
  progress.pairVariance = std::nan("");
  progress.unpairedVariance = std::nan("");
  // A second pass lays the scores out by game index, since the variances need each pair's two
  // scores side by side.
  std::vector<int> halves(plan.games.size(), -1);
  for (const FinishedGame& game : collected.finished) {
    const std::optional<int> score = testHalves(plan, game.result);
    if (score) halves[static_cast<std::size_t>(game.index)] = *score;
  }
  std::vector<double> pairScores;
  std::vector<double> gameScores;
  for (std::size_t first = 0; first + 1 < halves.size(); first += 2) {
    if (halves[first] < 0 || halves[first + 1] < 0) continue;
    pairScores.push_back((halves[first] + halves[first + 1]) / 4.0);
    gameScores.push_back(halves[first] / 2.0);
    gameScores.push_back(halves[first + 1] / 2.0);
  }
  // The sample variance, which divides by one less than the number of values and so needs at least
  // two; the check on pairScores below sees to that.
  const auto variance = [](const std::vector<double>& values) {
    double mean = 0;
    for (const double value : values) mean += value;
    mean /= static_cast<double>(values.size());
    double sum = 0;
    for (const double value : values) sum += (value - mean) * (value - mean);
    return sum / static_cast<double>(values.size() - 1);
  };
  if (pairScores.size() >= 2) {
    progress.pairVariance = variance(pairScores);
    // If the first seat wins each game of two pairs, the game scores are 1, 0, 1, 0 with variance
    // 1/3, so this is 1/6, while both pair scores are 0.5 and pairVariance is 0.
    progress.unpairedVariance = variance(gameScores) / 2;
  }
  progress.pairs = tally.pairs();
  // Judged on the final counts alone; the path kept in llrs plays no part.
  progress.state = sprt(progress.counts, settings);
  progress.elo = pairElo(progress.counts);
  return progress;
}

std::string sprtProgressLine(const SprtProgress& progress) {
  std::string line = fmt::format("pairs {}  LLR {:.2f} [{:.2f}, {:.2f}]", progress.pairs,
                                 progress.state.llr, progress.state.lower, progress.state.upper);
  if (progress.pairs > 0) {
    line += fmt::format("  Elo {} ({} to {})", eloText(progress.elo.value),
                        eloText(progress.elo.low), eloText(progress.elo.high));
  }
  return line;
}

std::string sprtSentence(const TournamentPlan& plan, const SprtProgress& progress, bool done) {
  const SprtSettings settings = plan.sprt.value_or(SprtSettings{});
  // Counts games of whole pairs only; a finished game still waiting for its partner is not
  // included.
  const std::string played = fmt::format("{} pairs ({} games)", progress.pairs, 2 * progress.pairs);
  const std::string elo = fmt::format("Elo {} (95% interval {} to {})", eloText(progress.elo.value),
                                      eloText(progress.elo.low), eloText(progress.elo.high));
  switch (progress.state.verdict) {
    case SprtVerdict::h1:
      return fmt::format(
          "H1 accepted after {}: {} is rather {:g} than {:g} Elo stronger than {} "
          "(false-positive rate {:g}); {}.",
          played, plan.entrants[testEntrant].name, settings.elo1, settings.elo0,
          plan.entrants[baseEntrant].name, settings.alpha, elo);
    // The two Elo values change places against the H1 sentence, as the accepted one is named
    // first, and the error rate quoted is beta instead of alpha.
    case SprtVerdict::h0:
      return fmt::format(
          "H0 accepted after {}: {} is rather {:g} than {:g} Elo stronger than {} "
          "(false-negative rate {:g}); {}.",
          played, plan.entrants[testEntrant].name, settings.elo0, settings.elo1,
          plan.entrants[baseEntrant].name, settings.beta, elo);
    case SprtVerdict::none:
      break;
  }
  // Matters only without a verdict; the sentences above read the same either way.
  if (done) {
    return fmt::format(
        "No verdict: the cap of {} games was reached after {} with the LLR at {:.2f}, between "
        "its bounds {:.2f} and {:.2f}; {}.",
        progress.plannedGames, played, progress.state.llr, progress.state.lower,
        progress.state.upper, elo);
  }
  return fmt::format("No verdict yet after {}: the LLR is {:.2f}, between {:.2f} and {:.2f}; {}.",
                     played, progress.state.llr, progress.state.lower, progress.state.upper, elo);
}

std::string sprtText(const TournamentPlan& plan, const SprtProgress& progress, bool done) {
  const SprtSettings settings = plan.sprt.value_or(SprtSettings{});
  // Games covers whole pairs, FinishedGames also a scored game whose partner is not in: 24 pairs
  // and one such game give 48 and 49.
  const json::object object{
      {"Verdict", verdictName(progress.state.verdict)},
      {"Done", done},
      {"Llr", progress.state.llr},
      {"Lower", progress.state.lower},
      {"Upper", progress.state.upper},
      {"Elo0", settings.elo0},
      {"Elo1", settings.elo1},
      {"Alpha", settings.alpha},
      {"Beta", settings.beta},
      {"Pairs", progress.pairs},
      {"Games", 2 * progress.pairs},
      {"FinishedGames", progress.finishedGames},
      {"MaxGames", progress.plannedGames},
      {"Pentanomial", json::array(progress.counts.begin(), progress.counts.end())},
      {"Elo", json::object{{"Value", finiteOrNull(progress.elo.value)},
                           {"Low", finiteOrNull(progress.elo.low)},
                           {"High", finiteOrNull(progress.elo.high)}}},
      {"PairVariance", finiteOrNull(progress.pairVariance)},
      {"UnpairedVariance", finiteOrNull(progress.unpairedVariance)},
      {"Base", plan.entrants[baseEntrant].name},
      {"Test", plan.entrants[testEntrant].name},
      {"Summary", sprtSentence(plan, progress, done)},
  };
  return json::serialize(object) + '\n';
}

bool writeSprt(const fs::path& folder, const TournamentPlan& plan, const SprtProgress& progress,
               bool done, std::string& error) {
  return replaceFile(folder / "sprt.json", sprtText(plan, progress, done), error);
}

// The overload of exists with an error code keeps a failed lookup from throwing.
void dropUnstarted(Collected& collected, const fs::path& folder) {
  std::erase_if(collected.missing, [&folder](const MissingGame& game) {
    std::error_code ignored;
    return !fs::exists(gameFolder(folder, game.index), ignored);
  });
}

std::vector<int> unsettledGames(const TournamentPlan& plan, const fs::path& folder) {
  std::vector<int> games;
  for (const PlannedGame& game : plan.games) {
    std::error_code ignored;
    if (!fs::exists(gameFolder(folder, game.index), ignored)) continue;
    if (fs::exists(failureFile(folder, game.index), ignored)) continue;
    std::string reason;
    // Only whether a result comes back counts here; the reason is dropped.
    if (!finishedResult(plan, game, folder, reason)) games.push_back(game.index);
  }
  return games;
}

// A verdict ends the test even while games are still running. Without one, asking for a single
// pair is enough to learn whether a wholly unstarted pair remains.
bool pairedTestDone(const TournamentPlan& plan, const fs::path& folder,
                    const SprtProgress& progress) {
  if (progress.state.verdict != SprtVerdict::none) return true;
  return nextPairs(plan, folder, 1).empty() && unsettledGames(plan, folder).empty();
}

// Uses a game's place in the plan as its index, so the plan must be in index order, as planPairs
// makes it. Nothing is reserved: until game folders appear, another call returns the same games.
std::vector<int> nextPairs(const TournamentPlan& plan, const fs::path& folder, int pairs) {
  std::vector<int> games;
  for (std::size_t first = 0; first + 1 < plan.games.size() && pairs > 0; first += 2) {
    std::error_code ignored;
    // A folder for either game rules out the whole pair, and skipped pairs don't use up the limit.
    // With folders for games 0, 1 and 3 and a limit of 2, the result is 4, 5, 6, 7.
    if (fs::exists(gameFolder(folder, static_cast<int>(first)), ignored) ||
        fs::exists(gameFolder(folder, static_cast<int>(first + 1)), ignored)) {
      continue;
    }
    games.push_back(static_cast<int>(first));
    games.push_back(static_cast<int>(first + 1));
    pairs -= 1;
  }
  return games;
}

}  // namespace flywild::tournament
