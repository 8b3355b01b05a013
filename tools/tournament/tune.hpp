// Tuning a bot's parameters by simultaneous perturbation (SPSA) on paired
// games. Pair k perturbs every parameter at once by ±c_k (a random sign
// each) around the current point θ: "plus" plays θ + c_k·Δ and "minus"
// θ − c_k·Δ, a pair of games of one seed with seats swapped. The pair's
// score r (plus's mean, 0 to 1) moves θ along Δ:
//
//   θ_i += a_k · (r − 1/2) · Δ_i · range_i² / c_{k,i}
//
// that is a step of a_k times the gradient estimate in units of each
// parameter's range. The gains decay as in the usual SPSA schedule:
// c_k = c / (k + 1)^γ and a_k = a / (k + 1 + A)^α, both fractions of each
// parameter's range (c_{k,i} = c_k · range_i, at least the parameter's step
// so that a whole-number parameter's two points differ). The step itself is
// a pure function; the folder's side records each pair's points so that
// every game of a pair, here or on a cluster, plays the same two commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flywild::tournament {

// One tuned parameter, from "NAME=LOW..HIGH[:STEP]". Values are
// LOW + n·STEP within [LOW, HIGH]; STEP 0 is a continuous parameter. Whole
// LOW and HIGH without a STEP take the step 1.
struct TuneParameter {
  std::string name;
  double low = 0;
  double high = 1;
  double step = 0;

  friend bool operator==(const TuneParameter&, const TuneParameter&) = default;
};

// Absent, with error set, for text that is not NAME=LOW..HIGH[:STEP] with
// a name of letters, digits and '_', LOW below HIGH and STEP above 0 and
// at most HIGH − LOW.
std::optional<TuneParameter> parseTuneParameter(std::string_view text, std::string& error);

// Whether every value of the parameter is a whole number.
bool wholeNumbers(const TuneParameter& parameter);

// The nearest value of the parameter to x: inside [low, high], on its
// steps.
double snapped(const TuneParameter& parameter, double x);

// The schedule's constants, as fractions of each parameter's range.
struct SpsaGains {
  double a = 0.05;
  double c = 0.2;
  double stability = 10;  // A; by default a tenth of the budget's pairs
  double alpha = 0.602;
  double gamma = 0.101;

  friend bool operator==(const SpsaGains&, const SpsaGains&) = default;
};

// The gains for a budget of `pairs` pairs: the defaults with A = pairs/10.
SpsaGains defaultGains(int pairs);

// What is tuned and how: the parameters, the tuned entrant's command line
// (with a {NAME} placeholder for each parameter, or flyWild's, whose
// -NAME V is added), and the gains.
struct TuneSettings {
  std::vector<TuneParameter> parameters;
  std::string command;
  SpsaGains gains;

  friend bool operator==(const TuneSettings&, const TuneSettings&) = default;
};

// The flyWild options that may be tuned without a placeholder.
bool isFlyWildOption(std::string_view name);

// The tuned entrant's command for these values: each {NAME} replaced by its
// value, and each flyWild option without a placeholder added as
// "-NAME V". Values are written as the shortest text that reads back the
// same ("6", "0.25").
std::string tunedCommand(const TuneSettings& settings, const std::vector<double>& values);

// Checks a command against the parameters: empty when every {NAME} in it is
// a tuned parameter and every tuned parameter appears in it (as {NAME}) or
// is a flyWild option of a flyWild command (flyWild: whether the command
// runs flyWild, whose options take whole numbers only). Otherwise what is
// wrong.
std::string checkTunedCommand(const std::vector<TuneParameter>& parameters,
                              std::string_view command, bool flyWild);

// The two points of one pair and where they came from.
struct TunePair {
  int pair = 0;
  std::vector<double> theta;  // the point perturbed
  std::vector<int> signs;     // Δ: +1 or −1 per parameter
  std::vector<double> c;      // the perturbation per parameter, in its units
  std::vector<double> plus;   // snapped(θ + c·Δ)
  std::vector<double> minus;  // snapped(θ − c·Δ)

  friend bool operator==(const TunePair&, const TunePair&) = default;
};

// The starting point: the middle of each range.
std::vector<double> startingPoint(const TuneSettings& settings);

// Pair k's two points around theta; its signs are fixed by seed and k.
TunePair proposePair(const TuneSettings& settings, std::uint64_t seed, int k,
                     const std::vector<double>& theta);

// theta moved by one pair's score (plus's mean over its two games), kept
// inside each range.
std::vector<double> spsaStep(const TuneSettings& settings, const TunePair& pair, double score,
                             std::vector<double> theta);

// theta on each parameter's steps: the settings to use.
std::vector<double> settled(const TuneSettings& settings, const std::vector<double>& theta);

// Where a tuning run stands: the pairs proposed, and the scores of those
// whose two games finished.
struct TuneProgress {
  std::vector<double> theta;  // after every scored pair, in the pairs' order
  int scoredPairs = 0;
  // One row per scored pair, in order: θ after its step and the estimated
  // strength of that θ over the start, in Elo.
  struct Row {
    int pair = 0;
    double score = 0;
    std::vector<double> theta;
    double elo = 0;
  };
  std::vector<Row> rows;
};

// Folds the scored pairs in the pairs' order from the start. The strength
// estimate adds, per pair, its gradient estimate (in Elo, from the score
// by the logistic slope at 1/2) times the move from the previous pair's θ
// to its own: the pair's games were played after that move, so their luck
// is not counted as gain.
TuneProgress tuneProgress(const TuneSettings& settings, const std::vector<TunePair>& pairs,
                          const std::map<int, double>& scores);

// The pairs' points as JSON lines, and back (absent with error set).
std::string tunePairsText(const std::vector<TunePair>& pairs);
std::optional<std::vector<TunePair>> parseTunePairs(std::string_view text, std::string& error);

// folder/tune/pairs.jsonl; reading a folder without one gives no pairs.
std::filesystem::path tunePairsFile(const std::filesystem::path& folder);
bool writeTunePairs(const std::filesystem::path& folder, const std::vector<TunePair>& pairs,
                    std::string& error);
std::optional<std::vector<TunePair>> readTunePairs(const std::filesystem::path& folder,
                                                   std::string& error);

// tune.json: the settings found (the final θ on its steps), θ unrounded,
// the pairs scored and games spent, whether the budget is spent, and each
// parameter's range. tune.csv: one row per scored pair: games so far, the
// score, every parameter's θ and the estimated Elo.
std::string tuneJson(const TuneSettings& settings, const TuneProgress& progress, int games,
                     bool done);
std::string tuneCsv(const TuneSettings& settings, const TuneProgress& progress);

// "pairs 12/100  wandl 7.3  wandr 8.1  thrust 20.4  Elo +35".
std::string tuneProgressLine(const TuneSettings& settings, const TuneProgress& progress,
                             int plannedPairs);

}  // namespace flywild::tournament
