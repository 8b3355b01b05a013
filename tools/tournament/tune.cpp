/*
 * Turns tuning texts into parameter ranges, proposes the two points each pair plays, and folds the
 * pairs' scores into a moving θ that is reported as JSON, CSV and a progress line. A TunePair
 * carries what proposePair drew over to spsaStep, so a score can be applied long after the
 * proposal. No state is kept between calls: tuneProgress starts again from startingPoint each
 * time, so its result rests only on the settings, the pairs and the scores. Vectors of values run
 * parallel to settings.parameters and are indexed without a check. Only writeTunePairs and
 * readTunePairs touch the disk.
 */
#include "tools/tournament/tune.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "support/io/read_file.hpp"
#include "support/io/replace_file.hpp"
#include "support/random/splitmix.hpp"

namespace flywild::tournament {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// checkTunedCommand spells these names out again in its message, so a change here needs one there.
constexpr std::string_view flyWildOptions[] = {"wandl", "wandr", "thrust"};

// Elo per unit of score near a score of 1/2 (logistic scale): the inverse
// of the slope ln(10)/400 · 1/4.
const double eloPerScore = 1600 / std::log(10.0);

// Takes the text only if all of it is one finite number: "1e3" passes, while "5x", " 5", "+5" and
// the empty text do not. from_chars itself reads "inf" and "nan", hence the isfinite test.
std::optional<double> numberOf(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, code] = std::from_chars(text.data(), end, value);
  if (code != std::errc() || stop != end || text.empty() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

bool isWhole(double value) {
  return std::floor(value) == value;
}

// The shortest text of value that reads back the same.
std::string valueText(double value) {
  if (value == 0) return "0";  // never "-0"
  return fmt::format("{}", value);
}

double rangeOf(const TuneParameter& parameter) {
  return parameter.high - parameter.low;
}

json::array numbers(const std::vector<double>& values) {
  return json::array(values.begin(), values.end());
}

}  // namespace

// Cuts the text at the first '=', then the rest at the first ':' and the part before that at the
// first "..". "speed=0.5..2:0.25" gives the name speed, low 0.5, high 2 and step 0.25. Each
// failure leaves through fail, which sets error; on success error is left untouched.
std::optional<TuneParameter> parseTuneParameter(std::string_view text, std::string& error) {
  const auto fail = [&](std::string_view why) {
    error = fmt::format(
        "'{}': {} (write NAME=LOW..HIGH or NAME=LOW..HIGH:STEP, e.g. "
        "wandl=1..30 or {{speed}}=0.5..2:0.25)",
        text, why);
    return std::nullopt;
  };
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return fail("no '='");
  std::string_view name = text.substr(0, equals);
  // {name} is taken for name, as the placeholder is written.
  if (name.size() > 2 && name.front() == '{' && name.back() == '}') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.empty()) return fail("no name");
  // This keeps braces, spaces and commas out of names, which tunedCommand writes as placeholders
  // and options and tuneCsv as column heads, all without quoting.
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      return fail("a name is of letters, digits and '_'");
    }
  }
  std::string_view range = text.substr(equals + 1);
  std::string_view stepText;
  const std::size_t colon = range.find(':');
  if (colon != std::string_view::npos) {
    stepText = range.substr(colon + 1);
    range = range.substr(0, colon);
  }
  // A single decimal point does not match, so "0.5..2" splits into "0.5" and "2".
  const std::size_t dots = range.find("..");
  if (dots == std::string_view::npos) return fail("no LOW..HIGH");
  const std::optional<double> low = numberOf(range.substr(0, dots));
  const std::optional<double> high = numberOf(range.substr(dots + 2));
  if (!low || !high) return fail("LOW and HIGH are numbers");
  if (!(*low < *high)) return fail("LOW must be below HIGH");
  TuneParameter parameter{std::string(name), *low, *high, 0};
  if (colon != std::string_view::npos) {
    const std::optional<double> step = numberOf(stepText);
    if (!step) return fail("STEP is a number");
    if (!(*step > 0) || *step > *high - *low)
      return fail("STEP must be above 0 and at most HIGH - LOW");
    // Without a STEP, 1..30 takes the step 1, but 0.5..2 keeps the step 0 and is continuous.
    parameter.step = *step;
  } else if (isWhole(*low) && isWhole(*high)) {
    parameter.step = 1;
  }
  return parameter;
}

// A whole low and a whole step make every low + n·step whole, so high need not be: 1..10.5:2 gives
// 1, 3, 5, 7 and 9. The test for a step above 0 is needed because 0 is whole too, yet means
// continuous.
bool wholeNumbers(const TuneParameter& parameter) {
  return parameter.step > 0 && isWhole(parameter.low) && isWhole(parameter.step);
}

double snapped(const TuneParameter& parameter, double x) {
  x = std::clamp(x, parameter.low, parameter.high);
  if (parameter.step <= 0) return x;
  // Steps are counted from low, not from 0: with 1..10:2, x = 6.2 is 2.6 steps up, rounds to 3 and
  // gives 7.
  const double steps = std::round((x - parameter.low) / parameter.step);
  // The last step that fits caps the rounding: in 0..5:3, x = 5 rounds to 2 steps, or 6, but only
  // one fits, so the result is 3. The 1e-9 makes up for division error: 0.3 / 0.1 comes out just
  // under 3, and floor alone would lose the top value.
  const double last = std::floor((parameter.high - parameter.low) / parameter.step + 1e-9);
  return parameter.low + std::min(steps, last) * parameter.step;
}

SpsaGains defaultGains(int pairs) {
  SpsaGains gains;
  // 100 pairs give 10. The floor of 1 applies to budgets under 10 pairs.
  gains.stability = std::max(1.0, pairs / 10.0);
  return gains;
}

bool isFlyWildOption(std::string_view name) {
  return std::find(std::begin(flyWildOptions), std::end(flyWildOptions), name) !=
         std::end(flyWildOptions);
}

// Needs one value per parameter, in the same order. A parameter without a placeholder is added as
// an option whatever its name; checkTunedCommand is what tells whether that fits the command.
std::string tunedCommand(const TuneSettings& settings, const std::vector<double>& values) {
  std::string command = settings.command;
  std::string added;
  for (std::size_t i = 0; i < settings.parameters.size(); ++i) {
    const std::string placeholder = "{" + settings.parameters[i].name + "}";
    const std::string value = valueText(values[i]);
    bool found = false;
    // Replaces every occurrence and resumes behind the inserted value, so the search moves on past
    // text already written.
    for (std::size_t at = command.find(placeholder); at != std::string::npos;
         at = command.find(placeholder, at + value.size())) {
      command.replace(at, placeholder.size(), value);
      found = true;
    }
    if (!found) added += fmt::format(" -{} {}", settings.parameters[i].name, value);
  }
  return command + added;
}

// Looks both ways: first for placeholders that no parameter fills, then for parameters that have
// nowhere to go. The first problem found is the one returned.
std::string checkTunedCommand(const std::vector<TuneParameter>& parameters,
                              std::string_view command, bool flyWild) {
  const auto tuned = [&parameters](std::string_view name) {
    return std::any_of(parameters.begin(), parameters.end(),
                       [name](const TuneParameter& p) { return p.name == name; });
  };
  for (std::size_t open = command.find('{'); open != std::string_view::npos;
       open = command.find('{', open + 1)) {
    const std::size_t close = command.find('}', open);
    // A '{' with no '}' after it is no placeholder, and nothing later can be one either.
    if (close == std::string_view::npos) break;
    const std::string_view name = command.substr(open + 1, close - open - 1);
    if (!tuned(name)) {
      return fmt::format("the placeholder {{{}}} in '{}' is not tuned: add --tune {}=LOW..HIGH",
                         name, command, name);
    }
  }
  for (const TuneParameter& parameter : parameters) {
    // A placeholder may take any value, so the tests below, whole numbers included, are for added
    // options only.
    if (command.find("{" + parameter.name + "}") != std::string_view::npos) continue;
    if (!isFlyWildOption(parameter.name)) {
      return fmt::format(
          "{} is neither a placeholder {{{}}} in the tuned entrant's command ('{}') nor one of "
          "flyWild's options wandl, wandr, thrust",
          parameter.name, parameter.name, command);
    }
    if (!flyWild) {
      return fmt::format(
          "{} is no placeholder {{{}}} in '{}', which does not run flyWild: write {{{}}} where "
          "its value goes",
          parameter.name, parameter.name, command, parameter.name);
    }
    if (!wholeNumbers(parameter)) {
      return fmt::format("flyWild's -{} takes whole numbers: give whole LOW, HIGH and STEP",
                         parameter.name);
    }
  }
  return {};
}

std::vector<double> startingPoint(const TuneSettings& settings) {
  std::vector<double> theta;
  for (const TuneParameter& parameter : settings.parameters) {
    // Not snapped: 1..30 starts at 15.5, and only the points played and the settled values lie on
    // steps.
    theta.push_back((parameter.low + parameter.high) / 2);
  }
  return theta;
}

TunePair proposePair(const TuneSettings& settings, std::uint64_t seed, int k,
                     const std::vector<double>& theta) {
  TunePair pair;
  pair.pair = k;
  pair.theta = theta;
  // k + 1 rather than k, as pair 0 would otherwise use the bare seed. The signs do not depend on
  // theta, so proposing pair k again with the same seed gives the same directions.
  std::uint64_t state = seed ^ (0xA24BAED4963EE407u * (static_cast<std::uint64_t>(k) + 1));
  const double ck = settings.gains.c / std::pow(k + 1, settings.gains.gamma);
  for (std::size_t i = 0; i < settings.parameters.size(); ++i) {
    const TuneParameter& parameter = settings.parameters[i];
    const int sign = (splitMix64(state) >> 63) != 0 ? 1 : -1;
    // Far less than a step could round both points to one value: around 15 with step 1, ±0.2 gives
    // 15 twice. For 1..30 at pair 0 with c = 0.2, this is 0.2 · 29 = 5.8, so θ = 15.5 and sign +1
    // give 21.3 and 9.7, snapped to 21 and 10.
    const double c = std::max(ck * rangeOf(parameter), parameter.step);
    pair.signs.push_back(sign);
    pair.c.push_back(c);
    pair.plus.push_back(snapped(parameter, theta[i] + c * sign));
    pair.minus.push_back(snapped(parameter, theta[i] - c * sign));
  }
  return pair;
}

// theta is the running point, which need not equal pair.theta. With the default gains, pair 0,
// range 29, c = 5.8, sign +1 and score 1, ak is about 0.0118 and θ moves by 0.0118 · 0.5 · 841 /
// 5.8, about 0.86. A score of 1/2 moves nothing.
std::vector<double> spsaStep(const TuneSettings& settings, const TunePair& pair, double score,
                             std::vector<double> theta) {
  const SpsaGains& gains = settings.gains;
  const double ak = gains.a / std::pow(pair.pair + 1 + gains.stability, gains.alpha);
  for (std::size_t i = 0; i < settings.parameters.size(); ++i) {
    const TuneParameter& parameter = settings.parameters[i];
    const double range = rangeOf(parameter);
    theta[i] += ak * (score - 0.5) * pair.signs[i] * range * range / pair.c[i];
    theta[i] = std::clamp(theta[i], parameter.low, parameter.high);
  }
  return theta;
}

std::vector<double> settled(const TuneSettings& settings, const std::vector<double>& theta) {
  std::vector<double> values;
  for (std::size_t i = 0; i < settings.parameters.size(); ++i) {
    values.push_back(snapped(settings.parameters[i], theta[i]));
  }
  return values;
}

TuneProgress tuneProgress(const TuneSettings& settings, const std::vector<TunePair>& pairs,
                          const std::map<int, double>& scores) {
  TuneProgress progress;
  progress.theta = startingPoint(settings);
  std::vector<const TunePair*> ordered;
  // Pairs whose score is not in yet are passed over, so gaps in the numbering are fine.
  for (const TunePair& pair : pairs) {
    if (scores.count(pair.pair) != 0) ordered.push_back(&pair);
  }
  // Order matters: each Elo term uses the move from the pair before, and clamping in spsaStep
  // makes θ depend on the order of the steps.
  std::sort(ordered.begin(), ordered.end(),
            [](const TunePair* a, const TunePair* b) { return a->pair < b->pair; });
  std::vector<double> previous = progress.theta;
  double elo = 0;
  for (const TunePair* pair : ordered) {
    const double score = scores.at(pair->pair);
    for (std::size_t i = 0; i < settings.parameters.size(); ++i) {
      // Elo per unit of parameter i along Δ, times the move to this pair.
      // The points' own distance, which snapping and the range's ends
      // may have made less than 2c.
      const double apart = pair->plus[i] - pair->minus[i];
      // Both points had the same value, so the pair says nothing about this parameter, and the
      // division would not be finite.
      if (apart == 0) continue;
      // apart is negative when the sign was −1, so it carries the direction too. A score of 0.75
      // with points 11 apart and a move of 2 adds 695 · 0.25 / 11 · 2, about 32 Elo. The first
      // pair adds nothing if it was played around the starting point.
      elo += eloPerScore * (score - 0.5) / apart * (pair->theta[i] - previous[i]);
    }
    previous = pair->theta;
    progress.theta = spsaStep(settings, *pair, score, progress.theta);
    progress.scoredPairs += 1;
    progress.rows.push_back({pair->pair, score, progress.theta, elo});
  }
  return progress;
}

// parseTunePairs looks up these same keys, so both must change together.
std::string tunePairsText(const std::vector<TunePair>& pairs) {
  std::string text;
  for (const TunePair& pair : pairs) {
    const json::object line{{"Pair", pair.pair},
                            {"Theta", numbers(pair.theta)},
                            {"Signs", json::array(pair.signs.begin(), pair.signs.end())},
                            {"C", numbers(pair.c)},
                            {"Plus", numbers(pair.plus)},
                            {"Minus", numbers(pair.minus)}};
    text += json::serialize(line) + '\n';
  }
  return text;
}

// All or nothing: one bad line discards the pairs read before it. Blank lines are skipped but
// still counted, so the number in the error matches the text.
std::optional<std::vector<TunePair>> parseTunePairs(std::string_view text, std::string& error) {
  std::vector<TunePair> pairs;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    lineNumber += 1;
    if (line.empty()) continue;
    try {
      const json::value value = json::parse(line);
      TunePair pair;
      pair.pair = json::value_to<int>(value.at("Pair"));
      pair.theta = json::value_to<std::vector<double>>(value.at("Theta"));
      pair.signs = json::value_to<std::vector<int>>(value.at("Signs"));
      pair.c = json::value_to<std::vector<double>>(value.at("C"));
      pair.plus = json::value_to<std::vector<double>>(value.at("Plus"));
      pair.minus = json::value_to<std::vector<double>>(value.at("Minus"));
      const std::size_t count = pair.theta.size();
      // Later code indexes all five lists with one index. Only their agreement is checked here,
      // not that they match the settings' parameter count.
      if (pair.signs.size() != count || pair.c.size() != count || pair.plus.size() != count ||
          pair.minus.size() != count) {
        throw std::length_error("the lists differ in length");
      }
      pairs.push_back(std::move(pair));
    } catch (const std::exception& bad) {
      error = fmt::format("line {} is no pair's points: {}", lineNumber, bad.what());
      return std::nullopt;
    }
  }
  return pairs;
}

fs::path tunePairsFile(const fs::path& folder) {
  return folder / "tune" / "pairs.jsonl";
}

bool writeTunePairs(const fs::path& folder, const std::vector<TunePair>& pairs,
                    std::string& error) {
  std::error_code code;
  // A folder that already exists is no error here.
  fs::create_directories(tunePairsFile(folder).parent_path(), code);
  if (code) {
    error = fmt::format("cannot make {}: {}", tunePairsFile(folder).parent_path().string(),
                        code.message());
    return false;
  }
  return replaceFile(tunePairsFile(folder), tunePairsText(pairs), error);
}

std::optional<std::vector<TunePair>> readTunePairs(const fs::path& folder, std::string& error) {
  const fs::path path = tunePairsFile(folder);
  std::error_code code;
  // A missing file gives an empty list, not an absent one, so a caller can tell a fresh folder
  // from an unreadable file.
  if (!fs::exists(path, code)) return std::vector<TunePair>{};
  const std::optional<std::string> text = readFile(path, error);
  if (!text) return std::nullopt;
  std::optional<std::vector<TunePair>> pairs = parseTunePairs(*text, error);
  if (!pairs) error = fmt::format("{}: {}", path.string(), error);
  return pairs;
}

// Best and Command come from the same settled values and so agree, while Theta keeps the unrounded
// point. games is the caller's count, not derived from the scored pairs.
std::string tuneJson(const TuneSettings& settings, const TuneProgress& progress, int games,
                     bool done) {
  json::object best;
  json::object theta;
  json::array ranges;
  const std::vector<double> values = settled(settings, progress.theta);
  for (std::size_t i = 0; i < settings.parameters.size(); ++i) {
    const TuneParameter& parameter = settings.parameters[i];
    if (wholeNumbers(parameter)) {
      // Stored as an integer because Boost.JSON writes a double 6 as 6E0.
      best[parameter.name] = static_cast<std::int64_t>(std::llround(values[i]));
    } else {
      best[parameter.name] = values[i];
    }
    theta[parameter.name] = progress.theta[i];
    ranges.push_back(json::object{{"Name", parameter.name},
                                  {"Low", parameter.low},
                                  {"High", parameter.high},
                                  {"Step", parameter.step}});
  }
  const json::object object{
      {"Best", std::move(best)},
      {"Command", tunedCommand(settings, values)},
      {"Theta", std::move(theta)},
      {"EstimatedElo", progress.rows.empty() ? 0.0 : progress.rows.back().elo},
      {"Pairs", progress.scoredPairs},
      {"Games", games},
      {"Done", done},
      {"Parameters", std::move(ranges)},
      {"Gains", json::object{{"a", settings.gains.a},
                             {"c", settings.gains.c},
                             {"A", settings.gains.stability},
                             {"alpha", settings.gains.alpha},
                             {"gamma", settings.gains.gamma}}},
  };
  return json::serialize(object) + '\n';
}

std::string tuneCsv(const TuneSettings& settings, const TuneProgress& progress) {
  std::string text = "pair,games,score";
  for (const TuneParameter& parameter : settings.parameters) text += "," + parameter.name;
  text += ",elo\n";
  int scored = 0;
  for (const TuneProgress::Row& row : progress.rows) {
    // Games follow the number of rows, not the pair's number: if pairs 0, 1 and 3 are scored, the
    // row of pair 3 shows 6 games.
    scored += 1;
    text += fmt::format("{},{},{}", row.pair, 2 * scored, row.score);
    for (const double value : row.theta) text += fmt::format(",{:.4f}", value);
    text += fmt::format(",{:.1f}\n", row.elo);
  }
  return text;
}

std::string tuneProgressLine(const TuneSettings& settings, const TuneProgress& progress,
                             int plannedPairs) {
  std::string line = fmt::format("pairs {}/{}", progress.scoredPairs, plannedPairs);
  for (std::size_t i = 0; i < settings.parameters.size(); ++i) {
    line += fmt::format("  {} {:.4g}", settings.parameters[i].name, progress.theta[i]);
  }
  // The sign is always written, and before the first scored pair this shows +0.
  line += fmt::format("  Elo {:+.0f}", progress.rows.empty() ? 0.0 : progress.rows.back().elo);
  return line;
}

}  // namespace flywild::tournament
