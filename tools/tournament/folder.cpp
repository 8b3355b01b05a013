/*
 * Keeps a tournament in a folder and reads its state back from there. The plan is stored as JSON,
 * and from it come the arena command of each game and the place where that game's result is
 * expected. collect checks these results against the plan and divides the games into finished and
 * missing; ratings, reports on absent entrants and the exported tables start from that division.
 * Progress is not held in memory between calls: it is read from the files each time. Entrants and
 * games are referred to by their index in the plan, so the order in the plan must not change once
 * games exist.
 */
#include "tools/tournament/folder.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <fstream>
#include <sstream>

#include "arena/record/result_text.hpp"
#include "support/io/read_file.hpp"
#include "support/io/replace_file.hpp"

namespace flywild::tournament {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Quotes a field when it holds a comma, a quote or a newline, and doubles the quotes inside: a,"b"
// becomes "a,""b""".
std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

// parsePlan reads these same keys back, so a key added or renamed here has to change there too.
std::string planText(const TournamentPlan& plan) {
  json::array entrants;
  for (const Entrant& entrant : plan.entrants) {
    entrants.push_back(json::object{
        {"Name", entrant.name}, {"Command", entrant.command}, {"Written", entrant.written}});
  }
  json::array sweeps;
  for (const Sweep& sweep : plan.sweeps) {
    sweeps.push_back(
        json::object{{"Option", sweep.option},
                     {"Values", json::array(sweep.values.begin(), sweep.values.end())}});
  }
  json::array games;
  for (const PlannedGame& game : plan.games) {
    // Seats are indexes into the Entrants array, not names.
    json::array seats(game.entrants.begin(), game.entrants.end());
    games.push_back(json::object{{"Game", game.index}, {"Seed", game.seed}, {"Entrants", seats}});
  }
  // Stays null without a sequential test; parsePlan takes null and a missing key alike.
  json::value sprt = nullptr;
  if (plan.sprt) {
    sprt = json::object{{"Elo0", plan.sprt->elo0},
                        {"Elo1", plan.sprt->elo1},
                        {"Alpha", plan.sprt->alpha},
                        {"Beta", plan.sprt->beta}};
  }
  json::value tune = nullptr;
  if (plan.tune) {
    json::array parameters;
    for (const TuneParameter& parameter : plan.tune->parameters) {
      parameters.push_back(json::object{{"Name", parameter.name},
                                        {"Low", parameter.low},
                                        {"High", parameter.high},
                                        {"Step", parameter.step}});
    }
    // The keys a and A are two different gains, told apart by case alone; A holds the stability.
    const SpsaGains& gains = plan.tune->gains;
    tune = json::object{{"Command", plan.tune->command},
                        {"Parameters", std::move(parameters)},
                        {"Gains", json::object{{"a", gains.a},
                                               {"c", gains.c},
                                               {"A", gains.stability},
                                               {"alpha", gains.alpha},
                                               {"gamma", gains.gamma}}}};
  }
  const json::object object{
      {"Arena", plan.arena.string()},
      {"Format", plan.format == Format::duels ? "duels" : "free-for-all"},
      {"Players", plan.players},
      {"Ticks", plan.ticks},
      {"TickRate", plan.tickRate},
      {"Seed", plan.seed},
      {"Records", plan.records},
      {"Sandbox", json::value_from(plan.sandbox)},
      {"Entrants", std::move(entrants)},
      {"Sweeps", std::move(sweeps)},
      {"Sprt", std::move(sprt)},
      {"Tune", std::move(tune)},
      {"Games", std::move(games)},
  };
  return json::serialize(object) + '\n';
}

// Fails in two ways with nullopt and a message in error: text that is not JSON is caught by the
// error code, and JSON of the wrong shape by the exceptions of the accessors.
std::optional<TournamentPlan> parsePlan(std::string_view text, std::string& error) {
  std::error_code code;
  const json::value value = json::parse(text, code);
  if (code) {
    error = fmt::format("the plan is not JSON: {}", code.message());
    return std::nullopt;
  }
  try {
    const json::object& object = value.as_object();
    TournamentPlan plan;
    plan.arena = std::string(object.at("Arena").as_string());
    // Any text other than duels reads as free-for-all.
    plan.format = object.at("Format").as_string() == "duels" ? Format::duels : Format::freeForAll;
    plan.players = json::value_to<int>(object.at("Players"));
    plan.ticks = json::value_to<std::int64_t>(object.at("Ticks"));
    plan.tickRate = json::value_to<int>(object.at("TickRate"));
    // value_to throws when a number does not fit the type asked for, so a negative seed ends in
    // the catch below instead of wrapping round.
    plan.seed = json::value_to<std::uint64_t>(object.at("Seed"));
    plan.records = object.at("Records").as_bool();
    // Plans of earlier versions hold no sandbox: their games ran without.
    if (const json::value* sandbox = object.if_contains("Sandbox")) {
      plan.sandbox = json::value_to<std::vector<std::string>>(*sandbox);
    }
    // Entrants are read before the games, whose indexes are checked against them.
    for (const json::value& entrant : object.at("Entrants").as_array()) {
      // Plans of earlier versions hold no written command: the one run.
      const std::string command(entrant.at("Command").as_string());
      const json::value* written = entrant.as_object().if_contains("Written");
      plan.entrants.push_back({std::string(entrant.at("Name").as_string()), command,
                               written ? std::string(written->as_string()) : command});
    }
    for (const json::value& sweep : object.at("Sweeps").as_array()) {
      plan.sweeps.push_back({std::string(sweep.at("Option").as_string()),
                             json::value_to<std::vector<int>>(sweep.at("Values"))});
    }
    // Plans of earlier versions hold no sequential test.
    const json::value* sprt = object.if_contains("Sprt");
    // planText writes null for a plan without a test, so the key being present is not enough.
    if (sprt && !sprt->is_null()) {
      plan.sprt = SprtSettings{
          json::value_to<double>(sprt->at("Elo0")), json::value_to<double>(sprt->at("Elo1")),
          json::value_to<double>(sprt->at("Alpha")), json::value_to<double>(sprt->at("Beta"))};
    }
    // Plans of earlier versions hold no tuning.
    const json::value* tune = object.if_contains("Tune");
    if (tune && !tune->is_null()) {
      TuneSettings settings;
      settings.command = std::string(tune->at("Command").as_string());
      for (const json::value& parameter : tune->at("Parameters").as_array()) {
        settings.parameters.push_back({std::string(parameter.at("Name").as_string()),
                                       json::value_to<double>(parameter.at("Low")),
                                       json::value_to<double>(parameter.at("High")),
                                       json::value_to<double>(parameter.at("Step"))});
      }
      const json::value& gains = tune->at("Gains");
      // Filled by position: the order a, c, A, alpha, gamma must match the members of SpsaGains.
      settings.gains = {
          json::value_to<double>(gains.at("a")), json::value_to<double>(gains.at("c")),
          json::value_to<double>(gains.at("A")), json::value_to<double>(gains.at("alpha")),
          json::value_to<double>(gains.at("gamma"))};
      plan.tune = std::move(settings);
    }
    for (const json::value& game : object.at("Games").as_array()) {
      PlannedGame planned;
      planned.index = json::value_to<int>(game.at("Game"));
      planned.seed = json::value_to<std::uint64_t>(game.at("Seed"));
      planned.entrants = json::value_to<std::vector<int>>(game.at("Entrants"));
      // arenaCommand, absentEntrants and outcomes index plan.entrants with these numbers without
      // checking them, so a bad one has to be refused here.
      for (const int entrant : planned.entrants) {
        if (entrant < 0 || entrant >= static_cast<int>(plan.entrants.size())) {
          // Derives from std::exception, so the catch below turns it into an error message like
          // the others.
          throw std::out_of_range("an entrant index out of range");
        }
      }
      plan.games.push_back(std::move(planned));
    }
    return plan;
  } catch (const std::exception& invalid) {
    // Boost.JSON's accessors throw for a missing key or a value of the
    // wrong kind.
    error = fmt::format("the plan is incomplete: {}", invalid.what());
    return std::nullopt;
  }
}

bool writePlan(const fs::path& folder, const TournamentPlan& plan, std::string& error) {
  std::error_code code;
  // A folder that exists already is no error, so a plan can be written into it again.
  fs::create_directories(folder, code);
  if (code) {
    error = fmt::format("cannot make {}: {}", folder.string(), code.message());
    return false;
  }
  return replaceFile(folder / "plan.json", planText(plan), error);
}

std::optional<TournamentPlan> readPlan(const fs::path& folder, std::string& error) {
  const fs::path path = folder / "plan.json";
  // Tested first so that a folder without a plan gets a message of its own instead of a general
  // read error.
  if (!fs::exists(path)) {
    error = fmt::format("{} has no plan.json", folder.string());
    return std::nullopt;
  }
  const std::optional<std::string> text = readFile(path, error);
  if (!text) return std::nullopt;
  std::optional<TournamentPlan> plan = parsePlan(*text, error);
  // Puts the path before parsePlan's message; the new string is complete before it replaces the
  // old one it is made from.
  if (!plan) error = fmt::format("{}: {}", path.string(), error);
  return plan;
}

fs::path gameFolder(const fs::path& folder, int index) {
  // Pads to four digits, so game 7 is in games/0007 and names sort in game order up to 9999;
  // longer numbers are not cut.
  return folder / "games" / fmt::format("{:04}", index);
}

std::vector<std::string> arenaCommand(const TournamentPlan& plan, const PlannedGame& game,
                                      const fs::path& folder) {
  // The result path made from this must stay the one readResult opens, and the ticks and seed
  // passed below are the ones it compares.
  const fs::path here = gameFolder(folder, game.index);
  // A list of separate words, so paths with spaces need no quoting here.
  std::vector<std::string> command = {plan.arena.string(),
                                      "--headless",
                                      "--port",
                                      "0",
                                      "--ticks",
                                      std::to_string(plan.ticks),
                                      "--tick-rate",
                                      std::to_string(plan.tickRate),
                                      "--seed",
                                      std::to_string(game.seed),
                                      "--log-dir",
                                      (here / "logs").string(),
                                      "--result",
                                      (here / "result.json").string()};
  if (plan.records) command.insert(command.end(), {"--record", (here / "record.jsonl").string()});
  // The sandbox words are passed on as they are in the plan, each as an argument of its own.
  command.insert(command.end(), plan.sandbox.begin(), plan.sandbox.end());
  // Players see neither the tournament's folder nor the other games'.
  if (std::find(plan.sandbox.begin(), plan.sandbox.end(), "--sandbox") != plan.sandbox.end()) {
    command.insert(command.end(), {"--sandbox-hide", folder.string()});
  }
  // Players are named in the game's seat order, as name=command.
  for (const int entrant : game.entrants) {
    const Entrant& playing = plan.entrants[static_cast<std::size_t>(entrant)];
    command.insert(command.end(), {"--player", playing.name + "=" + playing.command});
  }
  return command;
}

std::optional<arena::GameResult> readResult(const TournamentPlan& plan, const PlannedGame& game,
                                            const fs::path& folder, std::string& reason) {
  // Accepts a result that can be read and parsed and that fits the plan. Whether all entrants took
  // part is not asked here but in finishedResult, so that missingGame can still use a result with
  // absent players.
  const fs::path path = gameFolder(folder, game.index) / "result.json";
  if (!fs::exists(path)) {
    // The game's folder tells a game that left no result from one that was not begun.
    reason = fs::exists(gameFolder(folder, game.index)) ? "no result" : "not played yet";
    return std::nullopt;
  }
  std::string error;
  const std::optional<std::string> text = readFile(path, error);
  if (!text) {
    reason = fmt::format("an unreadable result: {}", error);
    return std::nullopt;
  }
  std::optional<arena::GameResult> result = arena::parseResult(*text, reason);
  if (!result) {
    // reason comes in as the parser's message and goes out with a prefix.
    reason = fmt::format("a bad result: {}", reason);
    return std::nullopt;
  }
  // A result left in the folder by other settings, or one that stopped at another tick, must not
  // count as this game.
  if (result->seed != game.seed || result->ticks != plan.ticks) {
    reason = fmt::format("a result of seed {} after {} ticks, not seed {} after {}", result->seed,
                         result->ticks, game.seed, plan.ticks);
    return std::nullopt;
  }
  return result;
}

std::vector<AbsentEntrant> absentEntrants(const TournamentPlan& plan, const PlannedGame& game,
                                          const arena::GameResult& result) {
  // Finds the entrants of a game that its result lacks, in seat order. An entrant is absent if no
  // started player has its name, or if that player has no rank.
  std::vector<AbsentEntrant> absent;
  for (const int entrant : game.entrants) {
    const std::string& name = plan.entrants[static_cast<std::size_t>(entrant)].name;
    // The command is part of the match because a player that the arena did not start can have the
    // same name.
    const auto player =
        std::find_if(result.players.begin(), result.players.end(),
                     [&name](const arena::PlayerResult& p) { return p.name == name && p.command; });
    if (player == result.players.end()) {
      absent.push_back({entrant, "is missing from the result"});
    } else if (!player->rank) {
      // No rank means that the program never registered. How it ended is added if known, for
      // example " (exited 1)" for exit status 1.
      std::string how(arena::endNeverRegistered);
      if (player->exitStatus) how += fmt::format(" (exited {})", *player->exitStatus);
      if (player->signal) how += fmt::format(" (ended by signal {})", *player->signal);
      absent.push_back({entrant, how});
    }
  }
  return absent;
}

fs::path failureFile(const fs::path& folder, int index) {
  // When this file has text, its first line replaces the reason that finishedResult would
  // otherwise give.
  return gameFolder(folder, index) / "failure.txt";
}

std::optional<arena::GameResult> finishedResult(const TournamentPlan& plan, const PlannedGame& game,
                                                const fs::path& folder, std::string& reason) {
  // A game is finished when its result passes readResult and has no absent entrant. Otherwise
  // nullopt comes back and reason says why, in one line fit for a report.
  std::optional<arena::GameResult> result = readResult(plan, game, folder, reason);
  if (!result) {
    std::string error;  // no failure file: nothing more to say
    // A file that cannot be read counts as empty, which leaves readResult's reason in place.
    const std::string failure = readFile(failureFile(folder, game.index), error).value_or("");
    // Takes the first line; without a newline find gives npos, and substr then takes the whole
    // text.
    if (!failure.empty()) reason = failure.substr(0, failure.find('\n'));
    return std::nullopt;
  }
  const std::vector<AbsentEntrant> absent = absentEntrants(plan, game, *result);
  if (absent.empty()) return result;
  // Lists the absentees as name and cause, such as "quick is missing from the result", with "; "
  // between them.
  reason.clear();
  for (const AbsentEntrant& entrant : absent) {
    reason +=
        fmt::format("{}{} {}", reason.empty() ? "" : "; ",
                    plan.entrants[static_cast<std::size_t>(entrant.entrant)].name, entrant.how);
  }
  return std::nullopt;
}

MissingGame missingGame(const TournamentPlan& plan, const PlannedGame& game, const fs::path& folder,
                        std::string reason) {
  // Points to arena.log even if that does not exist, unless there is a Slurm task log to use
  // instead. The path in a MissingGame may therefore name no file.
  fs::path log = gameFolder(folder, game.index) / "arena.log";
  const fs::path taskLog = folder / "slurm" / fmt::format("task-{}.out", game.index);
  if (!fs::exists(log) && fs::exists(taskLog)) log = taskLog;
  std::string ignored;
  // Reads the result again because finishedResult drops one with absent entrants. If it can be
  // read, it tells who was absent; if not, the list stays empty and the reason has to do.
  const std::optional<arena::GameResult> partial = readResult(plan, game, folder, ignored);
  return {game.index, std::move(reason), log,
          partial ? absentEntrants(plan, game, *partial) : std::vector<AbsentEntrant>{}};
}

Collected collect(const TournamentPlan& plan, const fs::path& folder) {
  Collected collected;
  // Puts each planned game into exactly one of the two lists, both in plan order. Files are read
  // anew on each call, so games that finish in between are picked up by the next one.
  for (const PlannedGame& game : plan.games) {
    std::string reason;
    std::optional<arena::GameResult> result = finishedResult(plan, game, folder, reason);
    if (result) {
      // The index kept here is later used as a position in plan.games, so a game's index must
      // equal its place in the plan.
      collected.finished.push_back({game.index, std::move(*result)});
      continue;
    }
    collected.missing.push_back(missingGame(plan, game, folder, reason));
  }
  return collected;
}

// Gives one Outcome for each finished game, in the same order. Its four lists run in parallel:
// position k in each belongs to the same entrant.
std::vector<Outcome> outcomes(const TournamentPlan& plan, const Collected& collected) {
  std::vector<Outcome> all;
  for (const FinishedGame& game : collected.finished) {
    const PlannedGame& planned = plan.games[static_cast<std::size_t>(game.index)];
    Outcome outcome;
    // A finished game holds every entrant of it, registered (finishedResult).
    for (const int entrant : planned.entrants) {
      const std::string& name = plan.entrants[static_cast<std::size_t>(entrant)].name;
      for (const arena::PlayerResult& player : game.result.players) {
        // The same tests as in absentEntrants, so an entrant that made the game finished is also
        // found here, and dereferencing rank is allowed.
        if (player.name != name || !player.command || !player.rank) continue;
        outcome.entrants.push_back(entrant);
        outcome.ranks.push_back(*player.rank);
        outcome.kills.push_back(player.kills);
        outcome.deaths.push_back(player.deaths);
      }
    }
    all.push_back(std::move(outcome));
  }
  return all;
}

std::vector<UnplayedEntrant> unplayedEntrants(const TournamentPlan& plan, const fs::path& folder,
                                              const Collected& collected) {
  // Marks the entrants with at least one finished game; the rest are explained from the missing
  // games.
  std::vector<bool> played(plan.entrants.size(), false);
  for (const FinishedGame& game : collected.finished) {
    for (const int entrant : plan.games[static_cast<std::size_t>(game.index)].entrants) {
      played[static_cast<std::size_t>(entrant)] = true;
    }
  }
  std::vector<UnplayedEntrant> unplayed;
  for (std::size_t entrant = 0; entrant < plan.entrants.size(); ++entrant) {
    if (played[entrant]) continue;
    UnplayedEntrant missing{static_cast<int>(entrant), "", {}, {}};
    for (const MissingGame& game : collected.missing) {
      for (const AbsentEntrant& absent : game.absent) {
        if (absent.entrant != missing.entrant) continue;
        // The first game it was absent from supplies the cause and the log path; later ones only
        // add their index.
        if (missing.games.empty()) {
          missing.how = absent.how;
          missing.log =
              gameFolder(folder, game.index) / "logs" / (plan.entrants[entrant].name + ".log");
        }
        missing.games.push_back(game.index);
      }
    }
    // It was not found absent in any result that could be read, so its games were lost for other
    // reasons and no log of its own is named.
    if (missing.games.empty()) missing.how = "none of its games finished";
    unplayed.push_back(std::move(missing));
  }
  return unplayed;
}

Ratings ratePlayed(const TournamentPlan& plan, const Collected& collected, int rounds) {
  // Rates just the entrants that played. They are renumbered without gaps for rate, and the
  // results are then spread back over the plan's indexes, so that entrants without a finished game
  // keep NaN figures. The outcomes are a local copy and can be renumbered in place.
  std::vector<Outcome> played = outcomes(plan, collected);
  // Entrant index -> its index among those that played, or -1.
  std::vector<int> compact(plan.entrants.size(), -1);
  // The way back from compact index to entrant index. If the first game seats entrants 2 and 0 of
  // three, players is {2, 0} and compact is {1, -1, 0}.
  std::vector<std::size_t> players;
  for (Outcome& outcome : played) {
    // Taken by reference, since the entrant index in the outcome is overwritten with the compact
    // one.
    for (int& entrant : outcome.entrants) {
      int& index = compact[static_cast<std::size_t>(entrant)];
      if (index < 0) {
        index = static_cast<int>(players.size());
        players.push_back(static_cast<std::size_t>(entrant));
      }
      entrant = index;
    }
  }
  const Ratings among = rate(played, static_cast<int>(players.size()), rounds, plan.seed);
  const double none = std::nan("");
  Ratings ratings;
  // Starts with no games and NaN everywhere, so that an entrant that did not play cannot be
  // mistaken for one rated 0.
  ratings.entrants.assign(
      plan.entrants.size(),
      EntrantRating{0, {none, none, none}, {none, none, none}, {none, none, none}});
  ratings.wins.assign(plan.entrants.size(), std::vector<double>(plan.entrants.size(), none));
  ratings.meetings.assign(plan.entrants.size(), std::vector<int>(plan.entrants.size(), 0));
  ratings.differences.assign(plan.entrants.size(),
                             std::vector<Estimate>(plan.entrants.size(), {none, none, none}));
  // Row i of the compact tables goes to row players[i] of the full ones. With players {2, 0},
  // compact entry 0 lands at entrant 2, and its entry against 1 at [2][0].
  for (std::size_t i = 0; i < players.size(); ++i) {
    ratings.entrants[players[i]] = among.entrants[i];
    for (std::size_t j = 0; j < players.size(); ++j) {
      ratings.differences[players[i]][players[j]] = among.differences[i][j];
      ratings.wins[players[i]][players[j]] = among.wins[i][j];
      ratings.meetings[players[i]][players[j]] = among.meetings[i][j];
    }
  }
  return ratings;
}

std::vector<std::string> planDifferences(const TournamentPlan& folders,
                                         const TournamentPlan& wanted) {
  // An empty list means that the folder's plan is the wanted one. Each entry reads wanted value
  // first, then the folder's: "--ticks 500, not 300".
  std::vector<std::string> differences;
  const auto differ = [&differences](std::string_view option, const auto& want, const auto& have) {
    if (want != have) differences.push_back(fmt::format("{} {}, not {}", option, want, have));
  };
  const auto formatName = [](Format format) {
    return format == Format::duels ? "duels" : "free-for-all";
  };
  // With a sequential test or tuning the number of games is an upper limit, so the option is named
  // --max-games.
  differ(folders.sprt || folders.tune ? "--max-games" : "--games", wanted.games.size(),
         folders.games.size());
  // Tuning is compared through its text: a parameter from 0 to 10 in steps of 2 gives
  // name=0..10:2, and the command tuned follows in quotes.
  const auto tuneText = [](const std::optional<TuneSettings>& tune) {
    if (!tune) return std::string("none");
    std::string text;
    for (const TuneParameter& parameter : tune->parameters) {
      text += fmt::format("{}{}={:g}..{:g}:{:g}", text.empty() ? "" : " ", parameter.name,
                          parameter.low, parameter.high, parameter.step);
    }
    return text + " on '" + tune->command + "'";
  };
  differ("--tune", tuneText(wanted.tune), tuneText(folders.tune));
  const auto sprtText = [](const std::optional<SprtSettings>& sprt) {
    return sprt ? fmt::format("{:g},{:g}", sprt->elo0, sprt->elo1) : std::string("none");
  };
  differ("--sprt", sprtText(wanted.sprt), sprtText(folders.sprt));
  // If just one plan has a test, the --sprt entry already says so and there is nothing to compare
  // these with.
  if (wanted.sprt && folders.sprt) {
    differ("--alpha", wanted.sprt->alpha, folders.sprt->alpha);
    differ("--beta", wanted.sprt->beta, folders.sprt->beta);
  }
  differ("--ticks", wanted.ticks, folders.ticks);
  differ("--tick-rate", wanted.tickRate, folders.tickRate);
  differ("--seed", wanted.seed, folders.seed);
  differ("--format", formatName(wanted.format), formatName(folders.format));
  differ("--players", wanted.players, folders.players);
  differ("--records", wanted.records, folders.records);
  // An empty list is shown as none, so the message does not end in a blank.
  const auto words = [](const std::vector<std::string>& all) {
    return all.empty() ? std::string("none") : fmt::format("{}", fmt::join(all, " "));
  };
  differ("sandbox", words(wanted.sandbox), words(folders.sandbox));
  differ("--arena", wanted.arena.string(), folders.arena.string());
  // Used for the message alone; it shows the commands as they were written.
  const auto entrantText = [](const std::vector<Entrant>& entrants) {
    std::string text;
    for (const Entrant& entrant : entrants) {
      text += fmt::format("{}{}={}", text.empty() ? "" : ", ", entrant.name, entrant.written);
    }
    return text;
  };
  // Compares names and the commands actually run. The order counts as well, because games refer to
  // entrants by index.
  const auto commands = [](const std::vector<Entrant>& entrants) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(entrants.size());
    for (const Entrant& entrant : entrants) pairs.emplace_back(entrant.name, entrant.command);
    return pairs;
  };
  if (commands(wanted.entrants) != commands(folders.entrants)) {
    differences.push_back(fmt::format("entrants {}, not {}", entrantText(wanted.entrants),
                                      entrantText(folders.entrants)));
  }
  // Asked last and only if all the settings above agree: other settings naturally draw other
  // games, and a second message would add nothing.
  if (differences.empty() && wanted.games != folders.games) {
    differences.push_back("the games drawn (the planner changed since this plan was made)");
  }
  return differences;
}

namespace {

// A player's figures as games.csv's columns from states_sent on; empty
// fields for what was not measured.
std::string figureFields(const arena::PlayerResult& player) {
  // Gives the last ten of the 19 columns in games.csv. Their number and order must match the
  // header in writeResults.
  const arena::PlayerTraffic& traffic = player.traffic;
  const arena::ReactionSummary& reaction = traffic.reaction;
  const std::optional<double> perState = arena::commandsPerState(traffic);
  // An empty field keeps a game without reactions apart from one whose reaction time was 0.
  const auto measured = [&reaction](std::int64_t micros) {
    return reaction.count > 0 ? std::to_string(micros) : std::string();
  };
  return fmt::format("{},{},{},{},{},{},{},{},{},{}", traffic.statesSent, traffic.droppedStates,
                     traffic.unknownLines, perState ? fmt::format("{:.4f}", *perState) : "",
                     measured(reaction.p50Micros), measured(reaction.p99Micros),
                     measured(reaction.maxMicros),
                     player.usage ? fmt::format("{:.3f}", player.usage->cpuSeconds) : "",
                     player.usage ? std::to_string(player.usage->peakMemoryBytes) : "",
                     csvField(player.endText.value_or("")));
}

}  // namespace

bool writeResults(const fs::path& folder, const Collected& collected, std::string& error) {
  // Builds both files in memory before writing either: results.jsonl with a line for each finished
  // game, and games.csv with a row for each player of those games.
  std::string lines;
  std::string csv =
      "game,seed,entrant,command,rank,kills,deaths,energy,end,states_sent,dropped_states,"
      "unknown_lines,commands_per_state,reaction_p50_us,reaction_p99_us,reaction_max_us,"
      "cpu_seconds,peak_memory_bytes,end_text\n";
  for (const FinishedGame& game : collected.finished) {
    // Game comes first in the line. emplace does not replace an existing key, so the plan's index
    // stays even if the result had a field of that name.
    json::object line{{"Game", game.index}};
    const json::value result = json::parse(arena::resultLine(game.result));
    for (const auto& field : result.as_object()) {
      line.emplace(field.key(), field.value());
    }
    lines += json::serialize(line) + '\n';
    for (const arena::PlayerResult& player : game.result.players) {
      // Writes the first nine columns and leaves the rest to figureFields. Players without a
      // command get a row too, with that field empty, and a player that never registered has an
      // empty rank.
      csv += fmt::format("{},{},{},{},{},{},{},{},{},{}\n", game.index, game.result.seed,
                         csvField(player.name), csvField(player.command.value_or("")),
                         player.rank ? std::to_string(*player.rank) : "", player.kills,
                         player.deaths, player.energy, csvField(player.end), figureFields(player));
    }
  }
  // games.csv is replaced only after results.jsonl succeeded. A failure of the second leaves the
  // first already new, with error telling which step failed.
  return replaceFile(folder / "results.jsonl", lines, error) &&
         replaceFile(folder / "games.csv", csv, error);
}

}  // namespace flywild::tournament
