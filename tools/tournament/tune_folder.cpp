/*
 * Keeps a tuning run going from what its folder holds: theta and the strength estimate are
 * computed afresh from the stored points and the finished games' scores, with no state kept in
 * memory between calls. proposePairs extends the stored points, tuneState turns points and scores
 * into a TuneState, and writeTune and tuneSentence report that state. tunePlots reads back the
 * columns writeTune lays out in tune.dat, so the two must change together. Most functions here
 * dereference plan.tune, so the plan must carry tuning settings.
 */
#include "tools/tournament/tune_folder.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "support/io/replace_file.hpp"
#include "tools/tournament/paired.hpp"

namespace flywild::tournament {

namespace fs = std::filesystem;

namespace {

// Wraps text in double quotes for gnuplot, with a backslash before each quote or backslash, so a"b
// becomes "a\"b" and cannot end the string early.
std::string plotQuoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

std::map<int, double> tuneScores(const TournamentPlan& plan, const Collected& collected) {
  PairTally tally(plan.games.size());
  std::map<int, double> scores;
  for (const FinishedGame& game : collected.finished) {
    // A result that testHalves gives no value for is skipped, so its pair gets no score from it.
    const std::optional<int> halves = testHalves(plan, game.result);
    if (halves && tally.add(game.index, *halves)) {
      // Games 2p and 2p + 1 form pair p, so games 6 and 7 both score pair 3.
      scores[game.index / 2] = *tally.pairScore(game.index / 2);
    }
  }
  return scores;
}

bool pairEnded(const TournamentPlan& plan, const fs::path& folder, int pair) {
  for (const int index : {2 * pair, 2 * pair + 1}) {
    if (index >= static_cast<int>(plan.games.size())) return false;
    std::string reason;
    // The error_code overload keeps exists from throwing; a failed check counts as not ended.
    std::error_code ignored;
    if (!finishedResult(plan, plan.games[static_cast<std::size_t>(index)], folder, reason) &&
        !fs::exists(failureFile(folder, index), ignored)) {
      return false;
    }
  }
  return true;
}

bool proposePairs(const TournamentPlan& plan, const fs::path& folder, const Collected& collected,
                  const std::vector<int>& wanted, std::string& error) {
  std::optional<std::vector<TunePair>> pairs = readTunePairs(folder, error);
  if (!pairs) return false;
  // Theta is taken once, before the loop, so all pairs added in one call are placed around the
  // same point.
  const TuneProgress progress = tuneProgress(*plan.tune, *pairs, tuneScores(plan, collected));
  bool added = false;
  for (const int pair : wanted) {
    // The search covers pairs added earlier in this loop too, so a number repeated in wanted gets
    // points once, and stored points are never replaced.
    const bool known = std::any_of(pairs->begin(), pairs->end(),
                                   [pair](const TunePair& points) { return points.pair == pair; });
    if (known) continue;
    pairs->push_back(proposePair(*plan.tune, plan.seed, pair, progress.theta));
    added = true;
  }
  return !added || writeTunePairs(folder, *pairs, error);
}

TuneState tuneState(const TournamentPlan& plan, const fs::path& folder, const Collected& collected,
                    std::string& error) {
  TuneState state;
  const std::optional<std::vector<TunePair>> pairs = readTunePairs(folder, error);
  const std::map<int, double> scores = tuneScores(plan, collected);
  // When the pairs file cannot be read, progress is computed from an empty list, so callers learn
  // of the failure only through error.
  state.progress = tuneProgress(*plan.tune, pairs.value_or(std::vector<TunePair>{}), scores);
  state.finishedGames = static_cast<int>(collected.finished.size());
  state.done = true;
  // Only whole pairs are checked: with 5 games, pairs 0 and 1. A scored pair needs no look at the
  // folder.
  for (int pair = 0; 2 * pair + 1 < static_cast<int>(plan.games.size()); ++pair) {
    if (scores.count(pair) == 0 && !pairEnded(plan, folder, pair)) {
      state.done = false;
      break;
    }
  }
  return state;
}

bool writeTune(const fs::path& folder, const TournamentPlan& plan, const TuneState& state,
               std::string& error) {
  std::error_code code;
  fs::create_directories(folder / "plots", code);
  // Each row holds the games played, one theta per parameter, then Elo; this first row is the
  // starting point at 0 games and 0 Elo.
  std::string rows = "0";
  for (const double theta : startingPoint(*plan.tune)) rows += fmt::format(" {}", theta);
  rows += " 0\n";
  for (std::size_t row = 0; row < state.progress.rows.size(); ++row) {
    const TuneProgress::Row& line = state.progress.rows[row];
    // Two games per pair: the third progress row stands at 6 games.
    rows += fmt::format("{}", 2 * (row + 1));
    for (const double theta : line.theta) rows += fmt::format(" {}", theta);
    rows += fmt::format(" {}\n", line.elo);
  }
  // The writes stop at the first failure, leaving the later files as they were.
  return replaceFile(folder / "tune.json",
                     tuneJson(*plan.tune, state.progress, state.finishedGames, state.done),
                     error) &&
         replaceFile(folder / "tune.csv", tuneCsv(*plan.tune, state.progress), error) &&
         replaceFile(folder / "plots" / "tune.dat", rows, error);
}

std::string tunePlots(const fs::path& folder, const TournamentPlan& plan) {
  const std::vector<TuneParameter>& parameters = plan.tune->parameters;
  std::string lines;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const TuneParameter& parameter = parameters[i];
    // Column 1 is the games, so parameter i is column i + 2. The parentheses keep a negative low
    // valid: a range of -3 to 3 gives (($2-(-3))/(6)), which maps -3 to 0 and 3 to 1.
    lines += fmt::format("{}{} using 1:((${}-({:g}))/({:g})) with steps lw 2 title {}",
                         i ? ", " : "", plotQuoted((folder / "plots" / "tune.dat").string()), i + 2,
                         parameter.low, parameter.high - parameter.low,
                         plotQuoted(fmt::format("{} ({:g} to {:g})", parameter.name, parameter.low,
                                                parameter.high)));
  }
  // The second reset drops the first plot's y range and labels, which would not suit Elo. Elo
  // follows the last parameter: with three parameters, column 5.
  return fmt::format(
      "reset\nset terminal pngcairo size 900,500 font ',10'\nset output {}\n"
      "set title 'Tuning: each parameter as a share of its range'\nset xlabel 'games'\n"
      "set ylabel '(value - low) / (high - low)'\nset grid\nset key outside right\n"
      "set yrange [-0.02:1.02]\nplot {}\n"
      "reset\nset terminal pngcairo size 900,400 font ',10'\nset output {}\n"
      "set title 'Tuning: estimated strength over the starting point'\nset xlabel 'games'\n"
      "set ylabel 'Elo'\nset grid\nset key off\n"
      "plot {} using 1:{} with steps lw 2 lc rgb '#1f77b4'\n",
      plotQuoted((folder / "tune.png").string()), lines,
      plotQuoted((folder / "tune-elo.png").string()),
      plotQuoted((folder / "plots" / "tune.dat").string()), parameters.size() + 2);
}

std::string tuneSentence(const TournamentPlan& plan, const TuneState& state) {
  // Theta can lie between steps, so the sentence names the settled values: 2.6 on whole-number
  // steps reads 3.
  const std::vector<double> values = settled(*plan.tune, state.progress.theta);
  std::string settings;
  for (std::size_t i = 0; i < values.size(); ++i) {
    settings += fmt::format("{}{} {:g}", i ? ", " : "", plan.tune->parameters[i].name, values[i]);
  }
  // Before any pair is scored there is no last row to read, so the estimate is 0.
  const double elo = state.progress.rows.empty() ? 0.0 : state.progress.rows.back().elo;
  return fmt::format(
      "{} {} parameter{} in {} pairs ({} games): {}; estimated {:+.0f} Elo over "
      "the start.",
      state.done ? "Tuned" : "Tuning goes on: so far", values.size(), values.size() == 1 ? "" : "s",
      state.progress.scoredPairs, state.finishedGames, settings, elo);
}

}  // namespace flywild::tournament
