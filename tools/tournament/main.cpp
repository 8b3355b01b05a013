// tournament: plans games between bots, runs them in parallel here or as a
// Slurm job array, and rates the entrants from the results.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "arena/players/command.hpp"
#include "arena/players/players.hpp"
#include "arena/players/sandbox_options.hpp"
#include "support/process/sibling_program.hpp"
#include "tools/options/option_checks.hpp"
#include "tools/tournament/folder.hpp"
#include "tools/tournament/paired.hpp"
#include "tools/tournament/plan.hpp"
#include "tools/tournament/play.hpp"
#include "tools/tournament/ratings.hpp"
#include "tools/tournament/report.hpp"
#include "tools/tournament/runner.hpp"
#include "tools/tournament/slurm.hpp"
#include "tools/tournament/tune_folder.hpp"

namespace fs = std::filesystem;
namespace tournament = flywild::tournament;

namespace {

// "1 game", "2 games".
std::string counted(int count, std::string_view noun) {
  // Only a count of exactly 1 has no "s", so 0 gives "0 games".
  return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

// The rounds that report() hands to ratePlayed, the same whether a run or `collect` makes the
// report.
constexpr int bootstrapRounds = 1000;

// Zero until a signal comes; no signal has the number 0. It is the one thing the handler shares
// with the rest of the program, and volatile sig_atomic_t is a type that a handler may write.
volatile std::sig_atomic_t stopSignal = 0;

// Does no more than store the number, since little else is allowed in a signal handler. The runs
// poll it through their stopRequested functions and end in their own time.
extern "C" void onStopSignal(int signal) {
  stopSignal = signal;
}

// The command line's values. The defaults here are also what --help shows, and main() replaces
// those of flyWild, arena and jobs before parsing. When a folder is resumed, wantedPlan() works on
// a copy in which the folder's settings stand for the options not given.
struct Options {
  std::vector<std::string> entrants;
  std::vector<std::string> sweeps;
  fs::path flyWild;
  fs::path arena;
  std::string format = "free-for-all";
  int players = 4;
  int games = 40;
  std::int64_t ticks = 3000;
  int tickRate = 300;
  // Absent means that planOf() draws one; a given 0 is a seed like the others.
  std::optional<std::uint64_t> seed;
  fs::path out;
  // Games at once for a local run, but pairs per batch for a paired test or tuning on Slurm.
  int jobs = 1;
  bool records = false;
  std::string backend = "local";
  bool dryRun = false;
  std::vector<std::string> sbatchOptions;
  fs::path collectFolder;
  // The sequential test: "ELO0,ELO1", its error rates, its cap and the
  // fixed field.
  std::string sprt;
  double alpha = 0.05;
  double beta = 0.05;
  // Counted in games and halved where pairs are planned: 2000 games are 1000 pairs, and an odd
  // number loses its last game.
  int maxGames = 2000;
  std::vector<std::string> opponents;
  // Tuning: each --tune NAME=LOW..HIGH[:STEP]; when resuming without
  // them, the folder's settings.
  std::vector<std::string> tunes;
  // Set by wantedPlan() alone, when the folder holds a tuning and neither --tune nor --entrant is
  // given.
  std::optional<tournament::TuneSettings> folderTune;
  // Every player in the arena's sandbox unless --no-sandbox.
  flywild::arena::SandboxOptions sandbox = {true, "bwrap", {}, {}};
};

// The tuned entrant's command and parameters of the options, or of the
// folder resumed; the gains for the budget. The command's program is
// resolved ("flyWild" is this build's). Throws CLI::ValidationError for a
// bad --tune or a command that does not fit the parameters.
tournament::TuneSettings tuneSettings(const Options& options) {
  tournament::TuneSettings settings;
  // The folder's command was resolved and checked when its plan was made, so it is taken as it
  // stands. A --tune on the command line goes before it.
  if (options.tunes.empty() && options.folderTune) {
    settings = *options.folderTune;
  } else {
    for (const std::string& text : options.tunes) {
      std::string error;
      std::optional<tournament::TuneParameter> parameter =
          tournament::parseTuneParameter(text, error);
      if (!parameter) throw CLI::ValidationError("--tune", error);
      // A name may have one range only, so each new parameter is compared with those already taken
      // before it joins them.
      for (const tournament::TuneParameter& other : settings.parameters) {
        if (other.name == parameter->name) {
          throw CLI::ValidationError("--tune", fmt::format("{} is tuned twice", parameter->name));
        }
      }
      settings.parameters.push_back(std::move(*parameter));
    }
    if (options.entrants.size() > 1) {
      throw CLI::ValidationError("--entrant",
                                 "--tune takes one entrant, the one tuned (default flyWild); a "
                                 "fixed field is given with --opponent NAME=COMMAND");
    }
    std::string written =
        options.entrants.empty() ? std::string("flyWild") : options.entrants.front();
    if (!options.entrants.empty()) {
      // The command is what follows the first '=': for "tuned=flyWild -thrust {thrust}" that is at
      // 5 and the command starts at 6. Text with no '=' or with nothing after it is refused.
      const std::size_t equals = written.find('=');
      if (equals == std::string::npos || equals + 1 == written.size()) {
        throw CLI::ValidationError("--entrant",
                                   fmt::format("'{}' is not NAME=COMMAND", options.entrants[0]));
      }
      written = written.substr(equals + 1);
    }
    std::string error;
    std::optional<std::vector<std::string>> words = flywild::arena::splitCommand(written, error);
    if (!words) throw CLI::ValidationError("--entrant", error);
    // Asked before the first word is replaced by a path. It also holds for a path that ends in
    // flyWild, such as ./flyWild, whereas only the bare word is replaced by this build's program.
    const bool flyWild =
        words->front() == "flyWild" || fs::path(words->front()).filename() == "flyWild";
    if (words->front() == "flyWild") words->front() = options.flyWild.string();
    std::optional<std::string> program = tournament::resolveProgram(words->front(), error);
    if (!program) throw CLI::ValidationError("--entrant", error);
    words->front() = *program;
    settings.command = flywild::arena::joinCommand(*words);
    const std::string wrong =
        tournament::checkTunedCommand(settings.parameters, settings.command, flyWild);
    if (!wrong.empty()) throw CLI::ValidationError("--tune", wrong);
  }
  // Set for the folder's settings too, because the budget may have been changed with --max-games.
  // The gains go by pairs: 2000 games give defaultGains(1000).
  settings.gains = tournament::defaultGains(options.maxGames / 2);
  return settings;
}

// The settings of --sprt ELO0,ELO1 with the error rates. Throws
// CLI::ValidationError for text that is not two numbers, the first below
// the second.
tournament::SprtSettings sprtSettings(const Options& options) {
  tournament::SprtSettings settings;
  settings.alpha = options.alpha;
  settings.beta = options.beta;
  // For "0,50" the comma is at 1, which gives "0" and "50". Without a comma the first part is the
  // whole text and the second is empty, and std::stod throws invalid_argument for the empty one.
  const std::size_t comma = options.sprt.find(',');
  try {
    std::size_t used = 0;
    const std::string first = options.sprt.substr(0, comma);
    const std::string second =
        comma == std::string::npos ? std::string() : options.sprt.substr(comma + 1);
    settings.elo0 = std::stod(first, &used);
    // std::stod stops at the first character it cannot use and does not complain: of "50x" it
    // reads 50 and uses 2 of 3 characters. Comparing the lengths refuses such text.
    if (used != first.size()) throw std::invalid_argument(first);
    settings.elo1 = std::stod(second, &used);
    if (used != second.size()) throw std::invalid_argument(second);
  } catch (const std::logic_error&) {
    // std::stod's invalid_argument and out_of_range.
    throw CLI::ValidationError(
        "--sprt", fmt::format("'{}' is not ELO0,ELO1 (two numbers, e.g. 0,50)", options.sprt));
  }
  // Written as not-below so that NaN, which std::stod accepts and which compares false with
  // everything, is refused as well as equal or reversed numbers.
  if (!(settings.elo0 < settings.elo1) || !std::isfinite(settings.elo1)) {
    throw CLI::ValidationError(
        "--sprt", fmt::format("ELO0 must be below ELO1 (and both finite): '{}'", options.sprt));
  }
  return settings;
}

// The name of a NAME=COMMAND text.
std::string nameOf(const std::string& text) {
  // Text without '=' comes back whole, because find gives npos and substr then takes all of it.
  return text.substr(0, text.find('='));
}

// The entrants of a sequential test in their places: base, test, then the
// opponents. Throws CLI::ValidationError unless there are exactly the two
// entrants base and test.
std::vector<std::string> pairedEntrants(const Options& options) {
  std::vector<std::string> ordered;
  // The outer loop goes over the names, so base takes place 0 and test place 1 in whatever order
  // they were given. The rest of the program knows the two by these places.
  for (const char* name : {"base", "test"}) {
    for (const std::string& text : options.entrants) {
      if (nameOf(text) == name) ordered.push_back(text);
    }
    // Looks at the last one added: when no test was given, that is still base, and test is
    // reported missing.
    if (ordered.empty() || nameOf(ordered.back()) != name) {
      throw CLI::ValidationError("--entrant",
                                 fmt::format("--sprt needs --entrant base=COMMAND and --entrant "
                                             "test=COMMAND; {} is missing",
                                             name));
    }
  }
  // The loop above passes "base" given twice, or a third entrant of another name; the count
  // refuses both.
  if (options.entrants.size() != 2) {
    throw CLI::ValidationError("--entrant",
                               "--sprt takes the two entrants base and test; a fixed field of "
                               "others is given with --opponent NAME=COMMAND");
  }
  // The field follows from place 2 on, which is where wantedPlan() looks for it when it reads a
  // folder's plan.
  ordered.insert(ordered.end(), options.opponents.begin(), options.opponents.end());
  return ordered;
}

// A new folder tournaments/<date>-<time>, made here so that no other
// tournament started in the same second takes it: the second one gets
// "-2" added, and so on. Empty, with error set, when none can be made.
fs::path newDatedFolder(std::string& error) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::error_code code;
  fs::create_directories("tournaments", code);
  // create_directory returns false without an error when the folder is there already, and the next
  // name is tried: a third tournament of the same second gets "-3". Making the folder is itself
  // the test, so two programs cannot both take one name. A real error ends the loop through code.
  for (int copy = 1; !code && copy <= 1000; ++copy) {
    fs::path folder = fs::path("tournaments") /
                      (copy == 1 ? std::string(stamp) : fmt::format("{}-{}", stamp, copy));
    if (fs::create_directory(folder, code)) return folder;
  }
  // Two ways lead here: a failed call, which left its error in code, or a thousand names all
  // taken, where code is clear.
  error = fmt::format("cannot make a folder in tournaments/: {}",
                      code ? code.message() : "every name of this second is taken");
  return {};
}

// This program, to run `tournament play-game` for each game.
fs::path thisProgram() {
  std::error_code code;
  // The link names the running program however it was started, so the games run this same build.
  // If it cannot be read, the bare name is left to be looked up.
  fs::path self = fs::read_symlink("/proc/self/exe", code);
  return code ? fs::path("tournament") : self;
}

// The entrants of the options: each --entrant (a first word "flyWild"
// stands for the flyWild program of this build), then the sweep's grid.
// Throws CLI::ValidationError for one that the arena would not take.
std::vector<tournament::Entrant> entrantsOf(const Options& options,
                                            std::vector<tournament::Sweep>& sweeps) {
  std::vector<tournament::Entrant> entrants;
  std::vector<std::string> given = options.entrants;
  if (!options.sprt.empty()) {
    given = pairedEntrants(options);
  } else if (!options.tunes.empty() || options.folderTune) {
    // minus and plus, their commands made for each pair; then the field.
    const tournament::TuneSettings settings = tuneSettings(options);
    // The text as the user gave it, for the plan's record and for resuming; settings.command is
    // the resolved one that the games' commands are made from.
    const std::string written =
        options.entrants.empty()
            ? std::string("flyWild")
            : options.entrants.front().substr(options.entrants.front().find('=') + 1);
    // They take places 0 and 1 with the same command. What makes them differ is each pair's
    // points, filled in when a game is played.
    for (const char* name : {"minus", "plus"}) {
      entrants.push_back({name, settings.command, written});
    }
    // The command with its placeholders is checked as a game runs it.
    std::string error;
    // Placeholders in braces are not what the arena will be given, so they are filled with the
    // starting point first. The "plus=" makes it a NAME=COMMAND text, as parsePlayerOption reads
    // it.
    if (!flywild::arena::parsePlayerOption(
            "plus=" + tournament::tunedCommand(settings, tournament::startingPoint(settings)),
            error)) {
      throw CLI::ValidationError("--entrant", error);
    }
    // The tuned --entrant has been used up above; only the field still goes through the loop
    // below.
    given = options.opponents;
  }
  for (const std::string& text : given) {
    std::string error;
    std::optional<tournament::Entrant> entrant = tournament::parseEntrant(text, error);
    if (!entrant) throw CLI::ValidationError("--entrant", error);
    std::optional<std::vector<std::string>> words =
        flywild::arena::splitCommand(entrant->command, error);
    if (!words)
      throw CLI::ValidationError("--entrant", fmt::format("{}: {}", entrant->name, error));
    // Only the exact first word "flyWild" stands for this build's program; "./flyWild" is a path
    // and is resolved as one. entrant->written keeps what the user typed.
    if (words->front() == "flyWild") words->front() = options.flyWild.string();
    // The program is found now, not once per game, and its path made
    // absolute so that the games run it from any folder.
    std::optional<std::string> program = tournament::resolveProgram(words->front(), error);
    if (!program)
      throw CLI::ValidationError("--entrant", fmt::format("{}: {}", entrant->name, error));
    words->front() = *program;
    entrant->command = flywild::arena::joinCommand(*words);
    entrants.push_back(std::move(*entrant));
  }
  // sweeps is the caller's list and goes into the plan, so the parsed sweeps are kept as well as
  // the entrants made from them.
  for (const std::string& text : options.sweeps) {
    std::string error;
    std::optional<tournament::Sweep> sweep = tournament::parseSweep(text, error);
    if (!sweep) throw CLI::ValidationError("--sweep", error);
    sweeps.push_back(std::move(*sweep));
  }
  // flyWild is looked for here only when there is a sweep, so a tournament among other programs
  // needs none.
  if (!sweeps.empty()) {
    std::string error;
    const std::optional<std::string> flyWild =
        tournament::resolveProgram(options.flyWild.string(), error);
    if (!flyWild) throw CLI::ValidationError("--flywild", error);
    for (tournament::Entrant& entrant :
         tournament::sweepEntrants(sweeps, flywild::arena::joinCommand({*flyWild}))) {
      entrants.push_back(std::move(entrant));
    }
  }
  // Runs last, over the entrants from all sources together, since an --entrant may have the name
  // of a sweep's point.
  for (std::size_t i = 0; i < entrants.size(); ++i) {
    std::string error;
    // Tuning's minus and plus are checked above.
    const bool tuned = i < 2 && (!options.tunes.empty() || options.folderTune);
    if (!tuned &&
        !flywild::arena::parsePlayerOption(entrants[i].name + "=" + entrants[i].command, error)) {
      throw CLI::ValidationError("--entrant", error);
    }
    // Comparing each with the ones before it covers every pair of names once. minus and plus take
    // part, so an opponent called "plus" is refused when tuning.
    for (std::size_t j = 0; j < i; ++j) {
      if (entrants[j].name == entrants[i].name) {
        throw CLI::ValidationError("--entrant",
                                   fmt::format("the name {} is taken twice", entrants[i].name));
      }
    }
  }
  if (entrants.size() < 2) {
    throw CLI::ValidationError("--entrant", "a tournament needs two entrants or more");
  }
  return entrants;
}

// The plan of the options for these entrants.
tournament::TournamentPlan planOf(const Options& options, std::vector<tournament::Entrant> entrants,
                                  std::vector<tournament::Sweep> sweeps) {
  tournament::TournamentPlan plan;
  plan.entrants = std::move(entrants);
  plan.sweeps = std::move(sweeps);
  std::string error;
  const std::optional<std::string> arena =
      tournament::resolveProgram(options.arena.string(), error);
  if (!arena) throw CLI::ValidationError("--arena", error);
  plan.arena = *arena;
  plan.format =
      options.format == "duels" ? tournament::Format::duels : tournament::Format::freeForAll;
  // A game cannot seat more players than there are entrants: --players 4 with three entrants plans
  // games of 3. The plan keeps the 3.
  plan.players = std::min<int>(options.players, static_cast<int>(plan.entrants.size()));
  plan.ticks = options.ticks;
  plan.tickRate = options.tickRate;
  // The drawn seed is written into the plan, so a resumed tournament has the same games as the
  // first run. It also makes wantedPlan() take the folder's seed, as a fresh draw would look like
  // a changed setting.
  plan.seed = options.seed ? *options.seed : std::random_device{}();
  plan.records = options.records;
  plan.sandbox = flywild::arena::sandboxArguments(options.sandbox);
  // Tuning and the sequential test overrule --format and --players, since all their games hold all
  // entrants. Both return early, before the ordinary games are planned.
  if (!options.tunes.empty() || options.folderTune) {
    // Every game holds minus, plus and the field.
    plan.tune = tuneSettings(options);
    plan.format = tournament::Format::freeForAll;
    plan.players = static_cast<int>(plan.entrants.size());
    // planPairs is given pairs, not games. Games 2k and 2k+1 make up pair k, and the code below
    // finds a game's pair with index / 2 and its partner with index ^ 1.
    plan.games = tournament::planPairs(plan.players, options.maxGames / 2, plan.seed);
    return plan;
  }
  if (!options.sprt.empty()) {
    // Every game holds all the entrants: base and test, and the field.
    plan.sprt = sprtSettings(options);
    plan.format = tournament::Format::freeForAll;
    plan.players = static_cast<int>(plan.entrants.size());
    // Planned up to the cap of --max-games; the run stops starting pairs when the verdict comes,
    // so the plan may hold games that are not played.
    plan.games = tournament::planPairs(plan.players, options.maxGames / 2, plan.seed);
    return plan;
  }
  plan.games = tournament::planGames(static_cast<int>(plan.entrants.size()), plan.format,
                                     plan.players, options.games, plan.seed);
  return plan;
}

// entrantsOf() fills sweeps, so it has to run in a statement of its own before sweeps is moved
// into planOf(). Inside one call the order of the arguments would not be fixed.
tournament::TournamentPlan newPlan(const Options& options) {
  std::vector<tournament::Sweep> sweeps;
  std::vector<tournament::Entrant> entrants = entrantsOf(options, sweeps);
  return planOf(options, std::move(entrants), std::move(sweeps));
}

// Merges the results in folder and writes the report; prints the ratings.
// Returns the number of games missing and entrants that did not play, or
// -1 when the report could not be written.
int report(const tournament::TournamentPlan& plan, const fs::path& folder) {
  // The folder is read once, and everything below works from this one view. Games may still be
  // finishing meanwhile; they are in the next report.
  tournament::Collected collected = tournament::collect(plan, folder);
  // A paired test leaves the games after its verdict unplayed; they are
  // not missing.
  if (plan.sprt || plan.tune) tournament::dropUnstarted(collected, folder);
  const tournament::Ratings ratings = tournament::ratePlayed(plan, collected, bootstrapRounds);
  const std::vector<tournament::UnplayedEntrant> unplayed =
      tournament::unplayedEntrants(plan, folder, collected);
  std::string error;
  std::optional<tournament::TuneState> tuned;
  if (plan.tune) {
    tuned = tournament::tuneState(plan, folder, collected, error);
    // A failure of tuneState shows in error and not in its result. *tuned is read only when error
    // is empty, because the test on the left ends the condition.
    if (!error.empty() || !tournament::writeTune(folder, plan, *tuned, error)) {
      fmt::print(stderr, "tournament: {}\n", error);
      return -1;
    }
  }
  if (!tournament::writeResults(folder, collected, error) ||
      !tournament::writeReport(folder, plan, collected, ratings, error)) {
    fmt::print(stderr, "tournament: {}\n", error);
    return -1;
  }
  // Drawn last, as it is given nothing but the folder and so depends on the files written above.
  // Failing to draw is told but does not change the returned count. With no finished game there is
  // nothing to draw.
  if (!collected.finished.empty() && !tournament::drawPlots(folder, error)) {
    fmt::print(stderr, "tournament: the plots are missing: {}\n", error);
  }
  // Places are sorted and not the entrants, because ratings.entrants and plan.entrants share their
  // numbering and must not be moved apart.
  std::vector<std::size_t> order(plan.entrants.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&ratings](std::size_t a, std::size_t b) {
    const auto rated = [&ratings](std::size_t i) { return ratings.entrants[i].games > 0; };
    // Entrants without games have NaN as their rating, and comparing NaN would give the sort no
    // consistent order. They are put behind the rated ones first; ratings are compared only
    // between two that have games. Equal ones stay in the plan's order, as the sort is stable.
    if (!rated(a) || !rated(b)) return rated(a) && !rated(b);
    return ratings.entrants[a].rating.value > ratings.entrants[b].rating.value;
  });
  fmt::print("{} of {} games; ratings with 95% intervals:\n", collected.finished.size(),
             plan.games.size());
  for (const std::size_t i : order) {
    const tournament::Estimate& rating = ratings.entrants[i].rating;
    if (ratings.entrants[i].games == 0) {
      fmt::print("  {:<24} did not play\n", plan.entrants[i].name);
      continue;
    }
    fmt::print("  {:<24} {:>6.0f}  ({:.0f} to {:.0f})  kills/game {:.2f}\n", plan.entrants[i].name,
               rating.value, rating.low, rating.high, ratings.entrants[i].kills.value);
  }
  std::vector<std::string> names;
  for (const tournament::Entrant& entrant : plan.entrants) names.push_back(entrant.name);
  fmt::print("{}\n", tournament::verdict(ratings, names));
  for (const tournament::MissingGame& game : collected.missing) {
    std::error_code ignored;
    // A game that never started has no log, and the line then does not send the reader to a file
    // that is not there.
    if (fs::exists(game.log, ignored)) {
      fmt::print("  missing game {}: {}; see {}\n", game.index, game.reason, game.log.string());
    } else {
      fmt::print("  missing game {}: {}\n", game.index, game.reason);
    }
  }
  if (plan.sprt) {
    const tournament::SprtProgress progress = tournament::sprtProgress(plan, collected);
    // done is worked out from the folder as well as the progress, since a test can be over without
    // a verdict, when its planned games are used up.
    const bool done = tournament::pairedTestDone(plan, folder, progress);
    if (!tournament::writeSprt(folder, plan, progress, done, error)) {
      fmt::print(stderr, "tournament: {}\n", error);
      return -1;
    }
    fmt::print("{}\nsequential test: {}\n", tournament::sprtSentence(plan, progress, done),
               (folder / "sprt.json").string());
  }
  if (tuned) {
    fmt::print("{}\ntuning: {}\n", tournament::tuneSentence(plan, *tuned),
               (folder / "tune.json").string());
  }
  fmt::print("report: {}\n", (folder / "report.md").string());
  // The lines below go to standard error. Without the flush they could appear before the report in
  // a log that takes both.
  std::fflush(stdout);
  // Those that did not play because none of their games finished are
  // told by the missing games; those that failed to play, here.
  for (const tournament::UnplayedEntrant& entrant : unplayed) {
    if (entrant.games.empty()) continue;
    fmt::print(stderr,
               "tournament: entrant {} did not play: it {} in {} of its games; it is not "
               "rated. See {}\n",
               plan.entrants[static_cast<std::size_t>(entrant.entrant)].name, entrant.how,
               entrant.games.size(), entrant.log.string());
  }
  // A sum for telling zero from more, not a count of games: an entrant with no finished game adds
  // 1 beside its missing games, so 3 missing games and 1 such entrant give 4. Callers that allow
  // for missing games test only for -1.
  return static_cast<int>(collected.missing.size() + unplayed.size());
}

// Prints a line that is replaced by the next on a terminal.
void printProgress(bool terminal, const std::string& line) {
  // The carriage return goes back to the start of the line and the escape sequence clears to its
  // end, so a shorter line leaves nothing of a longer one. A file or pipe gets plain lines.
  if (terminal) {
    fmt::print(stderr, "\r{}\x1b[K", line);
  } else {
    fmt::print(stderr, "{}\n", line);
  }
}

// One step of a paired test on Slurm: when the last batch has ended and
// the test has no verdict, submits the next batch of pairs (making their
// game folders, so that a later step sees them as under way). 0 when it
// submitted or had nothing to do, 1 when it failed.
int stepPairedOnSlurm(const tournament::TournamentPlan& plan, const fs::path& folder,
                      const tournament::SlurmBatch& settings, bool dryRun) {
  std::string error;
  tournament::Collected collected = tournament::collect(plan, folder);
  // A verdict ends the test for good. Tuning has none; it ends further down, when no games are
  // left to submit.
  if (plan.sprt &&
      tournament::sprtProgress(plan, collected).state.verdict != tournament::SprtVerdict::none) {
    return 0;
  }
  const std::vector<int> unsettled = tournament::unsettledGames(plan, folder);
  // Games of the last batch that Slurm no longer runs and that left no
  // result (a task stopped at its time limit, a node lost) are played again.
  std::vector<int> games;
  if (!unsettled.empty()) {
    // With no job id to ask about, the batch counts as still queued. That is the case for a run
    // resumed with --out, whose settings carry no job; `collect` has the id from the recorded
    // batch.
    const std::optional<bool> queued =
        settings.job.empty() ? std::optional<bool>(true)
                             : tournament::jobQueued(settings.job, folder / "slurm",
                                                     tournament::sbatchTimeout, error);
    if (!queued)
      fmt::print(stderr, "tournament: cannot tell whether the last batch runs: {}\n", error);
    // Not knowing counts as running. Going on would remove the folders of games that may still be
    // writing to them.
    if (queued.value_or(true)) {
      fmt::print("{} games of the last batch have not ended; then: tournament collect {}\n",
                 unsettled.size(), folder.string());
      return 0;
    }
    // All folders are removed before the next loop looks at any. What is left of a pair then tells
    // whether its other game has a result.
    for (const int game : unsettled) {
      std::error_code code;
      fs::remove_all(tournament::gameFolder(folder, game), code);
      if (code) {
        fmt::print(stderr, "tournament: cannot clear game {}'s folder to play it again: {}\n", game,
                   code.message());
        return 1;
      }
    }
    fmt::print(
        "{} of the last batch's games ended without a result (job {}); they are played "
        "again\n",
        unsettled.size(), settings.job);
    // A game whose pair's other game has its result goes alone; pairs that
    // lost both games come back with the next pairs.
    for (const int game : unsettled) {
      std::error_code ignored;
      // game ^ 1 is the other game of the pair: 6 gives 7 and 7 gives 6. Where that folder is
      // still there, only this game has to be played again. Where it is gone too, neither is added
      // here, or the pair would be in the batch twice once nextPairs offers it.
      if (fs::exists(tournament::gameFolder(folder, game ^ 1), ignored)) games.push_back(game);
    }
  }
  // Games that go alone use up the batch's places first: with 8 pairs to a batch and 3 such games,
  // 5 new pairs join them. At zero or below no new pair is asked for.
  const int pairs = settings.pairs - static_cast<int>(games.size());
  if (pairs > 0) {
    const std::vector<int> next = tournament::nextPairs(plan, folder, pairs);
    games.insert(games.end(), next.begin(), next.end());
  }
  // The message at the end takes the range of pairs from the first and last game, which needs them
  // in order.
  std::sort(games.begin(), games.end());
  if (games.empty()) return 0;
  if (plan.tune) {
    // The batch's pairs all start from the point of the pairs scored so
    // far.
    std::vector<int> pairs;
    for (const int game : games) {
      // A whole pair is named once, by its even game: games 6 and 7 give pair 3.
      if (game % 2 == 0) pairs.push_back(game / 2);
    }
    if (!tournament::proposePairs(plan, folder, collected, pairs, error)) {
      fmt::print(stderr, "tournament: {}\n", error);
      return 1;
    }
  }
  // Returns before the job is written and before any game folder is made, so the next step does
  // not take these games for ones under way.
  if (dryRun) {
    fmt::print("{}", tournament::jobScript(thisProgram(), folder, games, settings.sbatchOptions));
    return 0;
  }
  const fs::path script =
      tournament::writeJob(thisProgram(), plan, folder, games, settings.sbatchOptions, error);
  // The folders are made before the job is submitted, so there is no time in which a game is
  // queued and has no folder to show it. An earlier error is kept, as it is the cause to report.
  for (const int game : games) {
    std::error_code code;
    fs::create_directories(tournament::gameFolder(folder, game), code);
    if (code && error.empty())
      error = fmt::format("cannot make a game's folder: {}", code.message());
  }
  tournament::SlurmBatch batch = settings;
  batch.games = games;
  if (!script.empty() && error.empty())
    batch.job = tournament::submit(script, tournament::sbatchTimeout, error);
  if (batch.job.empty() || !tournament::writeBatch(folder, batch, error)) {
    // Nothing runs for these games: their folders go, so that the next
    // step submits them again.
    for (const int game : games) {
      std::error_code ignored;
      // With a job id the tasks may be waiting or running, so their folders stay even when the
      // batch could not be recorded.
      if (batch.job.empty()) fs::remove_all(tournament::gameFolder(folder, game), ignored);
    }
    fmt::print(stderr, "tournament: {}\n", error);
    return 1;
  }
  // Shown as pairs, from the game numbers halved: games 6 to 13 are pairs 3 to 6.
  fmt::print("submitted job {} (pairs {} to {}); then: tournament collect {}\n", batch.job,
             games.front() / 2, games.back() / 2, folder.string());
  return 0;
}

// Makes the report from what the folder holds now. For an ordinary tournament the status is 0 only
// when nothing is missing, so a script can wait on it. A paired test or tuning also submits its
// next batch here, so that calling `collect` again and again carries it to its end; there, missing
// games are no failure, as a batch may be under way.
int collectCommand(const fs::path& folder) {
  std::string error;
  const std::optional<tournament::TournamentPlan> plan = tournament::readPlan(folder, error);
  if (!plan) {
    fmt::print(stderr, "tournament: {}\n", error);
    return 1;
  }
  if (!plan->sprt && !plan->tune) return report(*plan, folder) == 0 ? 0 : 1;
  // A paired test or tuning on Slurm goes on with its next batch.
  const std::optional<tournament::SlurmBatch> batch = tournament::readBatch(folder, error);
  if (!error.empty()) {
    fmt::print(stderr, "tournament: {}\n", error);
    return 1;
  }
  // The step comes before the report and its failure does not prevent it: the results so far are
  // still written, and the status tells of the failure. The path is made absolute because the
  // tasks may start in another directory.
  const int stepped = batch ? stepPairedOnSlurm(*plan, fs::absolute(folder), *batch, false) : 0;
  const int missing = report(*plan, folder);
  return stepped == 0 && missing >= 0 ? 0 : 1;
}

// Plays one game of the tournament in folder, as the local runner and a
// Slurm task do. 0 when it finished; 1 when it failed for good (why, on
// standard error) or was stopped.
int playGameCommand(const fs::path& given, int index) {
  // Set before the plan is read, so a signal that comes early is remembered and seen at playGame's
  // first look at stopRequested.
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  std::string error;
  const fs::path folder = fs::absolute(given);
  const std::optional<tournament::TournamentPlan> plan = tournament::readPlan(folder, error);
  if (!plan) {
    fmt::print(stderr, "tournament: {}\n", error);
    return 1;
  }
  tournament::PlayOptions options;
  options.stopRequested = [] { return stopSignal != 0; };
  options.tell = [](const std::string& line) { fmt::print(stderr, "tournament: {}\n", line); };
  // A result has three outcomes: finished, stopped by a signal, or failed for good. The last two
  // both give status 1 and differ in the message.
  const tournament::Played played = tournament::playGame(*plan, folder, index, options);
  if (played.finished) return 0;
  fmt::print(stderr, "tournament: game {} {}: {}\n", index, played.stopped ? "stopped" : "failed",
             played.reason);
  return 1;
}

// One step of a paired test or a tuning on Slurm: collects the batch that
// ran and submits the next, `--jobs` pairs at a time; then reports.
int runPairsOnSlurm(const Options& options, const tournament::TournamentPlan& plan,
                    const fs::path& folder) {
  tournament::SlurmBatch settings;
  // --jobs means pairs here, so 8 puts up to 16 games into a batch.
  settings.pairs = options.jobs;
  settings.sbatchOptions = options.sbatchOptions;
  if (stepPairedOnSlurm(plan, fs::absolute(folder), settings, options.dryRun) != 0) return 1;
  // Only a report that could not be written is a failure; the batch just submitted leaves games
  // missing as a matter of course.
  return report(plan, folder) >= 0 ? 0 : 1;
}

// Plays a paired test here: pairs `--jobs` games at a time until the LLR
// crosses a bound (the pairs under way then are finished and counted) or
// every planned game is played, with a progress line per finished pair.
int runPaired(const Options& options, const tournament::TournamentPlan& plan,
              const fs::path& folder) {
  // The games run as separate programs, so the paths they get are absolute; the messages keep the
  // folder as the user gave it.
  const fs::path absolute = fs::absolute(folder);
  if (options.backend == "slurm") return runPairsOnSlurm(options, plan, folder);
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  // Filled from the games that are finished already, so a resumed test goes on from its old counts
  // and may find that it has its verdict.
  tournament::PairTally tally(plan.games.size());
  for (const tournament::FinishedGame& game : tournament::collect(plan, absolute).finished) {
    const std::optional<int> halves = tournament::testHalves(plan, game.result);
    if (halves) tally.add(game.index, *halves);
  }
  // Shared by the functions below through references: finished() replaces it after a pair, and
  // mayStart() reads the newest one before each game. It has to outlive runLocal().
  tournament::SprtState state = tournament::sprt(tally.counts(), *plan.sprt);
  const auto tell = [&] {
    tournament::SprtProgress progress;
    progress.pairs = tally.pairs();
    progress.state = state;
    progress.elo = tournament::pairElo(tally.counts());
    printProgress(terminal, tournament::sprtProgressLine(progress));
  };
  tournament::RunOptions run;
  // Each game is played by this same program, called again as `tournament play-game`, just as a
  // Slurm task does it.
  run.playGame = {thisProgram().string(), "play-game"};
  run.jobs = options.jobs;
  run.stopRequested = [] { return stopSignal != 0; };
  run.mayStart = [&state](const tournament::PlannedGame& game) {
    return tournament::mayStartPaired(state, game);
  };
  run.finished = [&](const tournament::PlannedGame& game) {
    std::string reason;
    const std::optional<flywild::arena::GameResult> result =
        tournament::finishedResult(plan, game, absolute, reason);
    const std::optional<int> halves = result ? tournament::testHalves(plan, *result) : std::nullopt;
    // A game without a usable result changes nothing, and neither does one for which add returns
    // false, such as the first of its pair. The test is judged on whole pairs.
    if (!halves || !tally.add(game.index, *halves)) return;
    state = tournament::sprt(tally.counts(), *plan.sprt);
    tell();
  };
  // Shows where a resumed test stands before its first new pair is finished.
  tell();
  const tournament::RunSummary summary = tournament::runLocal(plan, absolute, run);
  if (terminal) fmt::print(stderr, "\n");
  if (!summary.broken.empty()) {
    fmt::print(stderr, "tournament: stopped early: {}\n", summary.broken);
    // The games finished before the run broke off are still merged and reported; the status is 1
    // whatever the report returns.
    report(plan, folder);
    fmt::print(stderr, "tournament: mend it and run again with --out {} to go on with the test.\n",
               folder.string());
    return 1;
  }
  const int missing = report(plan, folder);
  if (summary.stopped) {
    fmt::print(stderr,
               "tournament: stopped; {} pairs finished. Run again with --out {} to go on.\n",
               tally.pairs(), folder.string());
    return 1;
  }
  return missing == 0 ? 0 : 1;
}

// Tunes here: pairs of games `--jobs` at a time (so jobs/2 pairs in
// flight, at least one), each pair's points proposed from the point of the
// pairs scored when it starts, until the budget is spent; a progress line
// per scored pair.
int runTuning(const Options& options, const tournament::TournamentPlan& plan,
              const fs::path& folder) {
  const fs::path absolute = fs::absolute(folder);
  if (options.backend == "slurm") return runPairsOnSlurm(options, plan, folder);
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  const int plannedPairs = static_cast<int>(plan.games.size() / 2);
  // A pair is two games, so 8 jobs keep 4 pairs open. With 1 job the half would be 0 and nothing
  // could ever start, hence the lower bound of one.
  const int inFlight = std::max(1, options.jobs / 2);
  std::string error;
  tournament::Collected collected = tournament::collect(plan, absolute);
  // The points proposed in earlier runs. They must be read before anything starts, because a pair
  // already proposed keeps its points and writeTunePairs is given the whole list.
  std::optional<std::vector<tournament::TunePair>> pairs =
      tournament::readTunePairs(absolute, error);
  if (!pairs) {
    fmt::print(stderr, "tournament: {}\n", error);
    return 1;
  }
  // Scores by pair number. Together with pairs they determine the current point, which
  // tuneProgress works out afresh each time from the two.
  std::map<int, double> scores = tournament::tuneScores(plan, collected);
  const auto tell = [&] {
    printProgress(terminal, tournament::tuneProgressLine(
                                *plan.tune, tournament::tuneProgress(*plan.tune, *pairs, scores),
                                plannedPairs));
  };
  const auto proposed = [&pairs](int pair) {
    return std::any_of(pairs->begin(), pairs->end(),
                       [pair](const tournament::TunePair& points) { return points.pair == pair; });
  };
  // Holds single games as well as whole pairs. If a run stopped between the two games of a pair,
  // the second one completes the pair here after resuming.
  tournament::PairTally tally(plan.games.size());
  for (const tournament::FinishedGame& game : collected.finished) {
    const std::optional<int> halves = tournament::testHalves(plan, game.result);
    if (halves) tally.add(game.index, *halves);
  }
  std::string broken;
  tournament::RunOptions run;
  run.playGame = {thisProgram().string(), "play-game"};
  run.jobs = options.jobs;
  run.stopRequested = [] { return stopSignal != 0; };
  // Decides for each game whether it may start now, and proposes the pair's points when its first
  // game comes up. It changes pairs, so the order in which games are offered is the order in which
  // points are proposed.
  run.mayStart = [&](const tournament::PlannedGame& game) {
    const int pair = game.index / 2;
    // The pair's second game, or a pair from an earlier run: its points are fixed, so it does not
    // count as a new one.
    if (proposed(pair)) return true;
    // Once the points could not be written no new pair is begun, while games of pairs already
    // proposed may still be played.
    if (!broken.empty()) return false;
    int open = 0;
    for (const tournament::TunePair& points : *pairs) {
      // A pair is open while it has no score and has not ended. Without the second test a pair
      // that lost a game for good would hold its place for the rest of the run, and with enough of
      // them no new pair could start.
      if (scores.count(points.pair) == 0 && !tournament::pairEnded(plan, absolute, points.pair)) {
        open += 1;
      }
    }
    // Waiting has a purpose beyond the load: a pair proposed later starts from a point that more
    // scored pairs have shaped.
    if (open >= inFlight) return false;
    const tournament::TuneProgress progress = tournament::tuneProgress(*plan.tune, *pairs, scores);
    pairs->push_back(tournament::proposePair(*plan.tune, plan.seed, pair, progress.theta));
    // The points must be in the file before the game starts, because the play-game program makes
    // the players' commands from that file. If writing fails the pair is taken off the list again,
    // so that the list does not claim a pair the file lacks.
    if (!tournament::writeTunePairs(absolute, *pairs, broken)) {
      pairs->pop_back();
      return false;
    }
    return true;
  };
  run.finished = [&](const tournament::PlannedGame& game) {
    std::string reason;
    const std::optional<flywild::arena::GameResult> result =
        tournament::finishedResult(plan, game, absolute, reason);
    const std::optional<int> halves = result ? tournament::testHalves(plan, *result) : std::nullopt;
    if (!halves || !tally.add(game.index, *halves)) return;
    // pairScore is read only after add returned true, when the pair is complete. The new score
    // moves the point that the next proposal starts from.
    scores[game.index / 2] = *tally.pairScore(game.index / 2);
    tell();
  };
  tell();
  const tournament::RunSummary summary = tournament::runLocal(plan, absolute, run);
  if (terminal) fmt::print(stderr, "\n");
  // Two things can break a tuning: runLocal's own trouble, or points that could not be written.
  // The first is named when there are both.
  if (!summary.broken.empty() || !broken.empty()) {
    fmt::print(stderr, "tournament: stopped early: {}\n",
               summary.broken.empty() ? broken : summary.broken);
    report(plan, folder);
    fmt::print(stderr, "tournament: mend it and run again with --out {} to go on tuning.\n",
               folder.string());
    return 1;
  }
  const int missing = report(plan, folder);
  if (summary.stopped) {
    fmt::print(stderr, "tournament: stopped; {} pairs scored. Run again with --out {} to go on.\n",
               scores.size(), folder.string());
    return 1;
  }
  return missing == 0 ? 0 : 1;
}

// Plays what the plan still lacks and reports. Tuning and sequential tests go their own ways, for
// both backends. Otherwise Slurm gets one job array and the command returns at once, leaving the
// report to `collect`, while a local run waits for its games. Status 0 from a local run means that
// nothing is missing.
int runCommand(const Options& options, const tournament::TournamentPlan& plan,
               const fs::path& folder) {
  if (plan.tune) return runTuning(options, plan, folder);
  if (plan.sprt) return runPaired(options, plan, folder);
  if (options.backend == "slurm") {
    const fs::path absolute = fs::absolute(folder);
    std::string error;
    // Only unfinished games are submitted, so a second run on the same folder fills the gaps and
    // does not play finished games again.
    const std::vector<int> games = tournament::unfinishedGames(plan, absolute);
    if (games.empty()) {
      fmt::print("every game is finished; tournament collect {}\n", folder.string());
      return 0;
    }
    // Written before the dry run is looked at: --dry-run leaves the script in the folder and
    // prints it, with the sbatch line as a comment on top.
    const fs::path script =
        tournament::writeJob(thisProgram(), plan, absolute, games, options.sbatchOptions, error);
    if (script.empty()) {
      fmt::print(stderr, "tournament: {}\n", error);
      return 1;
    }
    if (options.dryRun) {
      fmt::print("# sbatch {}\n{}", script.string(),
                 tournament::jobScript(thisProgram(), absolute, games, options.sbatchOptions));
      return 0;
    }
    const std::string job = tournament::submit(script, tournament::sbatchTimeout, error);
    if (job.empty()) {
      fmt::print(stderr, "tournament: {}\n", error);
      return 1;
    }
    fmt::print("submitted job {} ({} games); then: tournament collect {}\n", job, games.size(),
               folder.string());
    return 0;
  }

  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  tournament::RunOptions run;
  run.playGame = {thisProgram().string(), "play-game"};
  run.jobs = options.jobs;
  run.stopRequested = [] { return stopSignal != 0; };
  // Takes finished lines from runLocal and shows them as printProgress() does. terminal is copied,
  // as it does not change during the run.
  run.progress = [terminal](const std::string& line) {
    if (terminal) {
      fmt::print(stderr, "\r{}\x1b[K", line);
    } else {
      fmt::print(stderr, "{}\n", line);
    }
  };
  const tournament::RunSummary summary = tournament::runLocal(plan, fs::absolute(folder), run);
  if (terminal) fmt::print(stderr, "\n");
  // A broken run is reported as far as it got, and the message says how to go on; the finished
  // games are not played again.
  if (!summary.broken.empty()) {
    fmt::print(stderr, "tournament: stopped early: {}\n", summary.broken);
    report(plan, folder);
    fmt::print(stderr,
               "tournament: mend it and run again with --out {} to play the games not yet "
               "finished.\n",
               folder.string());
    return 1;
  }
  if (summary.stopped) {
    // Counts the games of earlier runs too: 10 done before and 5 now give "15 games finished". No
    // report is made after a stop; resuming or `collect` makes it.
    fmt::print(stderr, "tournament: stopped; {} finished. Run again with --out {} to go on.\n",
               counted(summary.alreadyDone + summary.finished, "game"), folder.string());
    return 1;
  }
  const int missing = report(plan, folder);
  return missing == 0 ? 0 : 1;
}

// Throws CLI::ValidationError for options that do not go with the
// sequential test, or that only go with it.
// folderIsPaired: the options resume a folder that holds a paired test.
void checkPairedOptions(const Options& options, const CLI::App& app, bool folderIsPaired,
                        bool folderIsTuning) {
  // Asks whether the option was given at all, which its value cannot tell: --games 40 equals the
  // default but is still refused where --games does not belong.
  const auto given = [&app](const char* name) { return app.get_option(name)->count() > 0; };
  // Tuning is looked at first and has --sprt in its list, so the two cannot be combined. A folder
  // that holds a tuning is bound by the same list even when --tune is not repeated.
  if (!options.tunes.empty() || folderIsTuning) {
    for (const char* name :
         {"--sweep", "--games", "--format", "--players", "--sprt", "--alpha", "--beta"}) {
      if (given(name)) {
        throw CLI::ValidationError(
            name,
            "does not go with --tune: tuning plays pairs of games between two points of "
            "the tuned entrant (and the --opponent field), at most --max-games");
      }
    }
    return;
  }
  // An ordinary tournament: the options that only mean something for pairs are refused, where
  // ignoring them would hide a forgotten --sprt.
  if (options.sprt.empty() && !folderIsPaired) {
    for (const char* name : {"--alpha", "--beta"}) {
      if (given(name)) throw CLI::ValidationError(name, "goes with --sprt ELO0,ELO1 only");
    }
    for (const char* name : {"--opponent", "--max-games"}) {
      if (given(name)) {
        throw CLI::ValidationError(name, "goes with --sprt ELO0,ELO1 or --tune only");
      }
    }
    return;
  }
  for (const char* name : {"--sweep", "--games", "--format", "--players"}) {
    if (given(name)) {
      throw CLI::ValidationError(
          name,
          "does not go with --sprt: a sequential test plays pairs of games between base "
          "and test (and the --opponent field) until a verdict, at most --max-games");
    }
  }
}

// The plan the options ask for in a folder that holds one: every setting
// not given on the command line is the folder's.
tournament::TournamentPlan wantedPlan(Options options, const tournament::TournamentPlan& folders,
                                      const CLI::App& app) {
  // options is a copy, so filling in the folder's values below leaves the caller's untouched. The
  // given ones stay, and show up as differences if they are not the folder's.
  const auto given = [&app](const char* name) { return app.get_option(name)->count() > 0; };
  if (!given("--format"))
    options.format = folders.format == tournament::Format::duels ? "duels" : "free-for-all";
  if (!given("--players")) options.players = folders.players;
  if (!given("--games")) options.games = static_cast<int>(folders.games.size());
  if (!given("--ticks")) options.ticks = folders.ticks;
  if (!given("--tick-rate")) options.tickRate = folders.tickRate;
  if (!given("--seed")) options.seed = folders.seed;
  if (!given("--records")) options.records = folders.records;
  if (!given("--arena")) options.arena = folders.arena;
  if (folders.sprt) {
    if (!given("--sprt"))
      options.sprt = fmt::format("{:g},{:g}", folders.sprt->elo0, folders.sprt->elo1);
    if (!given("--alpha")) options.alpha = folders.sprt->alpha;
    if (!given("--beta")) options.beta = folders.sprt->beta;
    if (!given("--max-games")) options.maxGames = static_cast<int>(folders.games.size());
    // New commands for base and test, but no word about the field: the folder's field, from place
    // 2 on, is kept. The written text is used, which entrantsOf() resolves again.
    if (given("--entrant") && !given("--opponent")) {
      for (std::size_t i = 2; i < folders.entrants.size(); ++i) {
        options.opponents.push_back(folders.entrants[i].name + "=" + folders.entrants[i].written);
      }
    }
  }
  if (folders.tune) {
    if (!given("--max-games")) options.maxGames = static_cast<int>(folders.games.size());
    // With --tune or --entrant given, the settings are built from the options instead, so that a
    // change in them shows as a difference.
    if (!given("--tune") && !given("--entrant")) options.folderTune = folders.tune;
    if (!given("--opponent")) {
      for (std::size_t i = 2; i < folders.entrants.size(); ++i) {
        options.opponents.push_back(folders.entrants[i].name + "=" + folders.entrants[i].written);
      }
    }
    // --tune alone leaves the tuned command as it was. The written text of entrant 0 serves, as
    // minus and plus share it; the name "tuned" is dropped again by tuneSettings(), which reads
    // what follows the '='.
    if (given("--tune") && !given("--entrant")) {
      options.entrants.push_back("tuned=" + folders.entrants[0].written);
    }
    return newPlan(options);
  }
  // The opposite case to the one above: a new field with the old base and test, which
  // pairedEntrants() would otherwise report as missing.
  if (folders.sprt && given("--opponent") && !given("--entrant")) {
    for (std::size_t i = 0; i < 2 && i < folders.entrants.size(); ++i) {
      options.entrants.push_back(folders.entrants[i].name + "=" + folders.entrants[i].written);
    }
  }
  // Any of these changes who plays, so the entrants are built from the options and not taken from
  // the folder.
  if (given("--entrant") || given("--sweep") || given("--opponent")) return newPlan(options);
  // The folder's entrants, whose programs must still be there.
  for (const tournament::Entrant& entrant : folders.entrants) {
    std::string error;
    const std::optional<std::vector<std::string>> words =
        flywild::arena::splitCommand(entrant.command, error);
    if (words && !tournament::resolveProgram(words->front(), error)) {
      throw CLI::ValidationError("--out",
                                 fmt::format("entrant {} of the plan: {}", entrant.name, error));
    }
  }
  // The folder's entrants go in as they are, with their resolved commands, and so compare equal to
  // the plan they came from.
  tournament::TournamentPlan plan = planOf(options, folders.entrants, folders.sweeps);
  const std::vector<std::string>& sandboxNames = flywild::arena::sandboxOptionNames();
  // One sandbox option given means that all of them are taken from the command line. With none,
  // the folder's list stands, even an empty one, and this program's defaults do not count as a
  // change.
  if (std::none_of(sandboxNames.begin(), sandboxNames.end(),
                   [&given](const std::string& name) { return given(name.c_str()); })) {
    plan.sandbox = folders.sandbox;
  }
  return plan;
}

}  // namespace

// Parses the options, settles the plan and its folder, then hands over to one of the three
// commands. All refusals of the command line are thrown as CLI errors inside the one try block and
// end with status 2, before a game has started; trouble after that gives status 1.
int main(int argc, char** argv) {
  Options options;
  // Set before the options are declared, because their defaults are captured for --help at that
  // moment.
  options.flyWild = flywild::siblingProgram("flyWild", "../../examples/flyWild/flyWild");
  options.arena = flywild::siblingProgram("arena", "../../arena/arena");
  // hardware_concurrency may return 0 when the number is not known; at least one job is needed.
  options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  CLI::App app{"tournament: plays many games between bots and rates them"};
  app.set_config("--config", "", "read options from a TOML or INI file");
  app.set_version_flag("--version", FLYWILD_VERSION);
  // Applies to the options added after it, so it has to stay in front of them.
  app.option_defaults()->always_capture_default();
  app.add_option("--entrant", options.entrants, "a player: NAME=COMMAND (repeatable)")
      ->option_text("NAME=COMMAND");
  app.add_option("--sweep", options.sweeps,
                 "one flyWild entrant per point of the grid: OPTION=V1,V2,... with OPTION wandl, "
                 "wandr, wand (both) or thrust (repeatable)")
      ->option_text("OPTION=VALUES");
  app.add_option("--flywild", options.flyWild, "the flyWild program for sweeps and 'flyWild'");
  app.add_option("--arena", options.arena, "the arena program");
  app.add_option("--format", options.format, "free-for-all or duels (round-robin)")
      ->check(CLI::IsMember({"free-for-all", "duels"}));
  app.add_option("--players", options.players,
                 "players per free-for-all game (at most the number of entrants)")
      ->check(flywild::wholeNumberIn(2, 64));
  app.add_option("--games", options.games, "games to play")
      ->check(flywild::wholeNumberIn(1, 1000000));
  app.add_option("--ticks", options.ticks, "ticks per game")->check(flywild::wholeNumberIn(1));
  app.add_option("--tick-rate", options.tickRate, "ticks per second")
      ->check(flywild::wholeNumberIn(1, 1000));
  app.add_option("--seed", options.seed, "the tournament's seed; each game's derives from it")
      ->check(flywild::seedNumber());
  app.add_option("--out", options.out,
                 "the tournament's folder (default: a new tournaments/<date>-<time>); an "
                 "existing one is resumed when the options given match its plan");
  app.add_option("--jobs", options.jobs, "games at once (default: the CPUs)")
      ->check(flywild::wholeNumberIn(1, 1024));
  app.add_flag("--records", options.records, "keep each game's record");
  flywild::arena::addSandboxOptions(app, options.sandbox);
  app.add_option("--backend", options.backend, "local or slurm")
      ->check(CLI::IsMember({"local", "slurm"}));
  app.add_flag("--dry-run", options.dryRun,
               "slurm: write and print the job script, submit nothing");
  app.add_option("--sbatch-option", options.sbatchOptions,
                 "slurm: an option for the job script, e.g. --partition=short (repeatable)");
  app.add_option("--sprt", options.sprt,
                 "a sequential test on paired games: is test ELO1 rather than ELO0 stronger than "
                 "base (--entrant base=... --entrant test=...)")
      ->option_text("ELO0,ELO1");
  app.add_option("--alpha", options.alpha, "--sprt: the chance of accepting ELO1 when ELO0 holds")
      ->check(CLI::Range(1e-6, 0.499));
  app.add_option("--beta", options.beta, "--sprt: the chance of accepting ELO0 when ELO1 holds")
      ->check(CLI::Range(1e-6, 0.499));
  app.add_option("--max-games", options.maxGames,
                 "--sprt: at most this many games (in pairs); reached, the test has no verdict. "
                 "--tune: the budget, games spent in pairs")
      ->check(CLI::Range(2, 1000000));
  app.add_option("--tune", options.tunes,
                 "tune a parameter of the entrant (default flyWild) by SPSA on paired games: "
                 "NAME=LOW..HIGH[:STEP], NAME a {NAME} placeholder in its command or flyWild's "
                 "wandl, wandr, thrust (repeatable)")
      ->option_text("NAME=LOW..HIGH[:STEP]");
  app.add_option("--opponent", options.opponents,
                 "--sprt, --tune: a fixed player in every game beside base and test: NAME=COMMAND "
                 "(repeatable)")
      ->option_text("NAME=COMMAND");
  CLI::App* collect = app.add_subcommand("collect", "merge the results in FOLDER into the report");
  collect->add_option("folder", options.collectFolder, "the tournament's folder")->required();
  int playIndex = 0;
  CLI::App* play = app.add_subcommand(
      "play-game", "play game N of the tournament in FOLDER (as each local game and Slurm task)");
  play->add_option("folder", options.collectFolder, "the tournament's folder")->required();
  play->add_option("game", playIndex, "the game's number")
      ->required()
      ->check(flywild::wholeNumberIn(0));

  // Filled in the try block and used after it, on the path without a subcommand. `collect` and
  // `play-game` read the plan from their folder themselves.
  std::optional<tournament::TournamentPlan> plan;
  fs::path folder;
  try {
    app.parse(argc, argv);
    if (!collect->parsed() && !play->parsed()) {
      std::string error;
      if (options.out.empty()) {
        checkPairedOptions(options, app, false, false);
        plan = newPlan(options);
        // The folder is made after the plan, so a bad entrant or a missing program does not leave
        // an empty folder behind.
        folder = newDatedFolder(error);
        if (folder.empty()) throw CLI::ValidationError("--out", error);
      } else if (fs::exists(options.out / "plan.json")) {
        folder = options.out;
        plan = tournament::readPlan(folder, error);
        if (!plan) throw CLI::ValidationError("--out", error);
        checkPairedOptions(options, app, plan->sprt.has_value(), plan->tune.has_value());
        const std::vector<std::string> differences =
            tournament::planDifferences(*plan, wantedPlan(options, *plan, app));
        if (!differences.empty()) {
          std::string list;
          for (const std::string& line : differences) list += "\n  " + line;
          throw CLI::ValidationError(
              "--out", fmt::format("{} holds another tournament; these options differ from its "
                                   "plan:{}\nRun without them (or with its values) to resume it, "
                                   "or choose another --out.",
                                   folder.string(), list));
        }
        fmt::print("resuming the tournament in {}\n", folder.string());
      } else {
        checkPairedOptions(options, app, false, false);
        folder = options.out;
        plan = newPlan(options);
      }
      // A sandbox this machine cannot give is refused here, once, rather
      // than by every game's arena.
      const bool sandboxed =
          std::find(plan->sandbox.begin(), plan->sandbox.end(), "--sandbox") != plan->sandbox.end();
      // Checked only for local games: a Slurm task runs on another machine, about which this one
      // can say nothing. The plan is asked whether there is a sandbox, as a resumed folder may
      // differ from the options' default.
      if (sandboxed && options.backend == "local" &&
          !flywild::arena::checkSandbox(options.sandbox, error)) {
        throw CLI::ValidationError("--sandbox", error + " (--no-sandbox plays without it)");
      }
      // Not so when resuming, where the plan on disk is left as it is. This comes after the checks
      // above, so a refused tournament writes no plan.
      if (!fs::exists(folder / "plan.json")) {
        if (!tournament::writePlan(folder, *plan, error))
          throw CLI::ValidationError("--out", error);
        if (plan->tune) {
          fmt::print("tuning {} parameters of '{}': at most {} games, seed {}, in {}\n",
                     plan->tune->parameters.size(), plan->entrants[0].written, plan->games.size(),
                     plan->seed, folder.string());
        } else if (plan->sprt) {
          fmt::print(
              "sequential test {:g},{:g} of test against base: at most {} games, seed {}, "
              "in {}\n",
              plan->sprt->elo0, plan->sprt->elo1, plan->games.size(), plan->seed, folder.string());
        } else {
          fmt::print("{} games among {} entrants, seed {}, in {}\n", plan->games.size(),
                     plan->entrants.size(), plan->seed, folder.string());
        }
      }
    }
  } catch (const CLI::CallForHelp& help) {
    // Help and version requests are derived from ParseError in CLI11, so they must be caught
    // before it; otherwise asking for help would end as a bad command line with status 2.
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    // A bad command line: the error with the program's name (and the
    // options a near miss may have meant), then where the options are;
    // status 2.
    fmt::print(stderr, "{}", flywild::commandLineFailure("tournament", &app, error));
    return 2;
  }
  // Puts out the lines about the plan before the games begin and progress goes to standard error,
  // so that the two do not change places in a shared log.
  std::fflush(stdout);
  if (collect->parsed()) return collectCommand(options.collectFolder);
  if (play->parsed()) return playGameCommand(options.collectFolder, playIndex);
  // Without a subcommand the block above either set plan or left through an exception, so it holds
  // a value here.
  return runCommand(options, *plan, folder);
}
