// tournament: plans games between bots, runs them in parallel here or as a
// Slurm job array, and rates the entrants from the results.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "arena/players/command.hpp"
#include "arena/players/players.hpp"
#include "support/sibling_program.hpp"
#include "tools/tournament/folder.hpp"
#include "tools/tournament/plan.hpp"
#include "tools/tournament/ratings.hpp"
#include "tools/tournament/report.hpp"
#include "tools/tournament/runner.hpp"
#include "tools/tournament/slurm.hpp"

namespace fs = std::filesystem;
namespace tournament = flywild::tournament;

namespace {

constexpr int bootstrapRounds = 1000;

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal) {
  stopSignal = signal;
}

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
  std::optional<std::uint64_t> seed;
  fs::path out;
  int jobs = 1;
  bool records = false;
  std::string backend = "local";
  bool dryRun = false;
  std::vector<std::string> sbatchOptions;
  fs::path collectFolder;
};

fs::path datedFolder() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return fs::path("tournaments") / stamp;
}

// The entrants of the options: each --entrant (a first word "flyWild"
// stands for the flyWild program of this build), then the sweep's grid.
// Throws CLI::ValidationError for one that the arena would not take.
std::vector<tournament::Entrant> entrantsOf(const Options& options,
                                            std::vector<tournament::Sweep>& sweeps) {
  std::vector<tournament::Entrant> entrants;
  for (const std::string& text : options.entrants) {
    std::string error;
    std::optional<tournament::Entrant> entrant = tournament::parseEntrant(text, error);
    if (!entrant) throw CLI::ValidationError("--entrant", error);
    std::optional<std::vector<std::string>> words =
        flywild::arena::splitCommand(entrant->command, error);
    if (!words)
      throw CLI::ValidationError("--entrant", fmt::format("{}: {}", entrant->name, error));
    if (words->front() == "flyWild") words->front() = options.flyWild.string();
    entrant->command = flywild::arena::joinCommand(*words);
    entrants.push_back(std::move(*entrant));
  }
  for (const std::string& text : options.sweeps) {
    std::string error;
    std::optional<tournament::Sweep> sweep = tournament::parseSweep(text, error);
    if (!sweep) throw CLI::ValidationError("--sweep", error);
    sweeps.push_back(std::move(*sweep));
  }
  for (tournament::Entrant& entrant :
       tournament::sweepEntrants(sweeps, flywild::arena::joinCommand({options.flyWild.string()}))) {
    entrants.push_back(std::move(entrant));
  }
  for (std::size_t i = 0; i < entrants.size(); ++i) {
    std::string error;
    if (!flywild::arena::parsePlayerOption(entrants[i].name + "=" + entrants[i].command, error)) {
      throw CLI::ValidationError("--entrant", error);
    }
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

tournament::TournamentPlan newPlan(const Options& options) {
  tournament::TournamentPlan plan;
  plan.entrants = entrantsOf(options, plan.sweeps);
  plan.arena = options.arena;
  plan.format =
      options.format == "duels" ? tournament::Format::duels : tournament::Format::freeForAll;
  plan.players = std::min<int>(options.players, static_cast<int>(plan.entrants.size()));
  plan.ticks = options.ticks;
  plan.tickRate = options.tickRate;
  plan.seed = options.seed ? *options.seed : std::random_device{}();
  plan.records = options.records;
  plan.games = tournament::planGames(static_cast<int>(plan.entrants.size()), plan.format,
                                     plan.players, options.games, plan.seed);
  return plan;
}

// Merges the results in folder and writes the report; prints the ratings.
// Returns the number of games missing, or -1 when the report could not be
// written.
int report(const tournament::TournamentPlan& plan, const fs::path& folder) {
  const tournament::Collected collected = tournament::collect(plan, folder);
  const tournament::Ratings ratings =
      tournament::rate(tournament::outcomes(plan, collected),
                       static_cast<int>(plan.entrants.size()), bootstrapRounds, plan.seed);
  std::string error;
  if (!tournament::writeResults(folder, collected, error) ||
      !tournament::writeReport(folder, plan, collected, ratings, error)) {
    fmt::print(stderr, "tournament: {}\n", error);
    return -1;
  }
  if (!tournament::drawPlots(folder, error)) {
    fmt::print(stderr, "tournament: the plots are missing: {}\n", error);
  }
  std::vector<std::size_t> order(plan.entrants.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&ratings](std::size_t a, std::size_t b) {
    return ratings.entrants[a].rating.value > ratings.entrants[b].rating.value;
  });
  fmt::print("{} of {} games; ratings with 95% intervals:\n", collected.finished.size(),
             plan.games.size());
  for (const std::size_t i : order) {
    const tournament::Estimate& rating = ratings.entrants[i].rating;
    fmt::print("  {:<24} {:>6.0f}  ({:.0f} to {:.0f})  kills/game {:.2f}\n", plan.entrants[i].name,
               rating.value, rating.low, rating.high, ratings.entrants[i].kills.value);
  }
  std::vector<std::string> names;
  for (const tournament::Entrant& entrant : plan.entrants) names.push_back(entrant.name);
  fmt::print("{}\n", tournament::verdict(ratings, names));
  for (const tournament::MissingGame& game : collected.missing) {
    fmt::print("  missing game {}: {}; see {}\n", game.index, game.reason, game.log.string());
  }
  fmt::print("report: {}\n", (folder / "report.md").string());
  return static_cast<int>(collected.missing.size());
}

int collectCommand(const fs::path& folder) {
  std::string error;
  const std::optional<tournament::TournamentPlan> plan = tournament::readPlan(folder, error);
  if (!plan) {
    fmt::print(stderr, "tournament: {}\n", error);
    return 1;
  }
  return report(*plan, folder) == 0 ? 0 : 1;
}

int runCommand(const Options& options, const tournament::TournamentPlan& plan,
               const fs::path& folder) {
  if (options.backend == "slurm") {
    const fs::path absolute = fs::absolute(folder);
    std::string error;
    const std::vector<int> games = tournament::unfinishedGames(plan, absolute);
    if (games.empty()) {
      fmt::print("every game is finished; tournament collect {}\n", folder.string());
      return 0;
    }
    const fs::path script =
        tournament::writeJob(plan, absolute, games, options.sbatchOptions, error);
    if (script.empty()) {
      fmt::print(stderr, "tournament: {}\n", error);
      return 1;
    }
    if (options.dryRun) {
      fmt::print("# sbatch {}\n{}", script.string(),
                 tournament::jobScript(absolute, games, options.sbatchOptions));
      return 0;
    }
    const std::string job = tournament::submit(script, error);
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
  run.jobs = options.jobs;
  run.stopRequested = [] { return stopSignal != 0; };
  run.progress = [terminal](const std::string& line) {
    if (terminal) {
      fmt::print(stderr, "\r{}\x1b[K", line);
    } else {
      fmt::print(stderr, "{}\n", line);
    }
  };
  const tournament::RunSummary summary = tournament::runLocal(plan, folder, run);
  if (terminal) fmt::print(stderr, "\n");
  if (summary.stopped) {
    fmt::print(stderr,
               "tournament: stopped; {} games finished. Run again with --out {} to go on.\n",
               summary.alreadyDone + summary.finished, folder.string());
    return 1;
  }
  if (summary.retried > 0) fmt::print("{} failed attempts were tried again\n", summary.retried);
  const int missing = report(plan, folder);
  return missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.flyWild = flywild::siblingProgram("flyWild", "../../examples/flyWild/flyWild");
  options.arena = flywild::siblingProgram("arena", "../../arena/arena");
  options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  CLI::App app{"tournament: plays many games between bots and rates them"};
  app.set_config("--config", "", "read options from a TOML or INI file");
  app.set_version_flag("--version", FLYWILD_VERSION);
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
  app.add_option("--players", options.players, "players per free-for-all game")
      ->check(CLI::Range(2, 64));
  app.add_option("--games", options.games, "games to play")->check(CLI::Range(1, 1000000));
  app.add_option("--ticks", options.ticks, "ticks per game")->check(CLI::PositiveNumber);
  app.add_option("--tick-rate", options.tickRate, "ticks per second")->check(CLI::Range(1, 1000));
  app.add_option("--seed", options.seed, "the tournament's seed; each game's derives from it");
  app.add_option("--out", options.out, "the tournament's folder (default: tournaments/<date>)");
  app.add_option("--jobs", options.jobs, "games at once (default: the CPUs)")
      ->check(CLI::Range(1, 1024));
  app.add_flag("--records", options.records, "keep each game's record");
  app.add_option("--backend", options.backend, "local or slurm")
      ->check(CLI::IsMember({"local", "slurm"}));
  app.add_flag("--dry-run", options.dryRun,
               "slurm: write and print the job script, submit nothing");
  app.add_option("--sbatch-option", options.sbatchOptions,
                 "slurm: an option for the job script, e.g. --partition=short (repeatable)");
  CLI::App* collect = app.add_subcommand("collect", "merge the results in FOLDER into the report");
  collect->add_option("folder", options.collectFolder, "the tournament's folder")->required();

  std::optional<tournament::TournamentPlan> plan;
  fs::path folder;
  try {
    app.parse(argc, argv);
    if (!collect->parsed()) {
      folder = options.out.empty() ? datedFolder() : options.out;
      std::string error;
      if (fs::exists(folder / "plan.json")) {
        plan = tournament::readPlan(folder, error);
        if (!plan) throw CLI::ValidationError("--out", error);
        fmt::print("resuming the tournament in {}\n", folder.string());
      } else {
        plan = newPlan(options);
        if (!tournament::writePlan(folder, *plan, error))
          throw CLI::ValidationError("--out", error);
        fmt::print("{} games among {} entrants, seed {}, in {}\n", plan->games.size(),
                   plan->entrants.size(), plan->seed, folder.string());
      }
    }
  } catch (const CLI::ParseError& error) {
    // Help and version end with 0; a bad command line with 2.
    return app.exit(error) == 0 ? 0 : 2;
  }
  if (collect->parsed()) return collectCommand(options.collectFolder);
  return runCommand(options, *plan, folder);
}
