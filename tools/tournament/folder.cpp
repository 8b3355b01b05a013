#include "tools/tournament/folder.hpp"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>

#include "support/replace_file.hpp"

namespace flywild::tournament {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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

std::string planText(const TournamentPlan& plan) {
  json::array entrants;
  for (const Entrant& entrant : plan.entrants) {
    entrants.push_back(json::object{{"Name", entrant.name}, {"Command", entrant.command}});
  }
  json::array sweeps;
  for (const Sweep& sweep : plan.sweeps) {
    sweeps.push_back(
        json::object{{"Option", sweep.option},
                     {"Values", json::array(sweep.values.begin(), sweep.values.end())}});
  }
  json::array games;
  for (const PlannedGame& game : plan.games) {
    json::array seats(game.entrants.begin(), game.entrants.end());
    games.push_back(json::object{{"Game", game.index}, {"Seed", game.seed}, {"Entrants", seats}});
  }
  const json::object object{
      {"Arena", plan.arena.string()},
      {"Format", plan.format == Format::duels ? "duels" : "free-for-all"},
      {"Players", plan.players},
      {"Ticks", plan.ticks},
      {"TickRate", plan.tickRate},
      {"Seed", plan.seed},
      {"Records", plan.records},
      {"Entrants", std::move(entrants)},
      {"Sweeps", std::move(sweeps)},
      {"Games", std::move(games)},
  };
  return json::serialize(object) + '\n';
}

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
    plan.format = object.at("Format").as_string() == "duels" ? Format::duels : Format::freeForAll;
    plan.players = json::value_to<int>(object.at("Players"));
    plan.ticks = json::value_to<std::int64_t>(object.at("Ticks"));
    plan.tickRate = json::value_to<int>(object.at("TickRate"));
    plan.seed = json::value_to<std::uint64_t>(object.at("Seed"));
    plan.records = object.at("Records").as_bool();
    for (const json::value& entrant : object.at("Entrants").as_array()) {
      plan.entrants.push_back({std::string(entrant.at("Name").as_string()),
                               std::string(entrant.at("Command").as_string())});
    }
    for (const json::value& sweep : object.at("Sweeps").as_array()) {
      plan.sweeps.push_back({std::string(sweep.at("Option").as_string()),
                             json::value_to<std::vector<int>>(sweep.at("Values"))});
    }
    for (const json::value& game : object.at("Games").as_array()) {
      PlannedGame planned;
      planned.index = json::value_to<int>(game.at("Game"));
      planned.seed = json::value_to<std::uint64_t>(game.at("Seed"));
      planned.entrants = json::value_to<std::vector<int>>(game.at("Entrants"));
      for (const int entrant : planned.entrants) {
        if (entrant < 0 || entrant >= static_cast<int>(plan.entrants.size())) {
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
  fs::create_directories(folder, code);
  if (code) {
    error = fmt::format("cannot make {}: {}", folder.string(), code.message());
    return false;
  }
  return replaceFile(folder / "plan.json", planText(plan), error);
}

std::optional<TournamentPlan> readPlan(const fs::path& folder, std::string& error) {
  const fs::path path = folder / "plan.json";
  if (!fs::exists(path)) {
    error = fmt::format("{} has no plan.json", folder.string());
    return std::nullopt;
  }
  std::optional<TournamentPlan> plan = parsePlan(readText(path), error);
  if (!plan) error = fmt::format("{}: {}", path.string(), error);
  return plan;
}

fs::path gameFolder(const fs::path& folder, int index) {
  return folder / "games" / fmt::format("{:04}", index);
}

std::vector<std::string> arenaCommand(const TournamentPlan& plan, const PlannedGame& game,
                                      const fs::path& folder) {
  const fs::path here = gameFolder(folder, game.index);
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
  for (const int entrant : game.entrants) {
    const Entrant& playing = plan.entrants[static_cast<std::size_t>(entrant)];
    command.insert(command.end(), {"--player", playing.name + "=" + playing.command});
  }
  return command;
}

std::optional<arena::GameResult> finishedResult(const TournamentPlan& plan, const PlannedGame& game,
                                                const fs::path& folder, std::string& reason) {
  const fs::path path = gameFolder(folder, game.index) / "result.json";
  if (!fs::exists(path)) {
    reason = "no result";
    return std::nullopt;
  }
  std::optional<arena::GameResult> result = arena::parseResult(readText(path), reason);
  if (!result) {
    reason = fmt::format("a bad result: {}", reason);
    return std::nullopt;
  }
  if (result->seed != game.seed || result->ticks != plan.ticks) {
    reason = fmt::format("a result of seed {} after {} ticks, not seed {} after {}", result->seed,
                         result->ticks, game.seed, plan.ticks);
    return std::nullopt;
  }
  return result;
}

Collected collect(const TournamentPlan& plan, const fs::path& folder) {
  Collected collected;
  for (const PlannedGame& game : plan.games) {
    std::string reason;
    std::optional<arena::GameResult> result = finishedResult(plan, game, folder, reason);
    if (result) {
      collected.finished.push_back({game.index, std::move(*result)});
      continue;
    }
    const fs::path here = gameFolder(folder, game.index);
    fs::path log = here / "arena.log";
    const fs::path taskLog = folder / "slurm" / fmt::format("task-{}.out", game.index);
    if (!fs::exists(log) && fs::exists(taskLog)) log = taskLog;
    collected.missing.push_back({game.index, reason, log});
  }
  return collected;
}

std::vector<Outcome> outcomes(const TournamentPlan& plan, const Collected& collected) {
  std::vector<Outcome> all;
  for (const FinishedGame& game : collected.finished) {
    const PlannedGame& planned = plan.games[static_cast<std::size_t>(game.index)];
    Outcome outcome;
    for (const int entrant : planned.entrants) {
      const std::string& name = plan.entrants[static_cast<std::size_t>(entrant)].name;
      outcome.entrants.push_back(entrant);
      // Absent from the result counts as never registered.
      int rank = static_cast<int>(planned.entrants.size());
      std::int64_t kills = 0;
      std::int64_t deaths = 0;
      for (const arena::PlayerResult& player : game.result.players) {
        if (player.name != name || !player.command) continue;
        if (player.rank) rank = *player.rank;
        kills = player.kills;
        deaths = player.deaths;
      }
      outcome.ranks.push_back(rank);
      outcome.kills.push_back(kills);
      outcome.deaths.push_back(deaths);
    }
    all.push_back(std::move(outcome));
  }
  return all;
}

bool writeResults(const fs::path& folder, const Collected& collected, std::string& error) {
  std::string lines;
  std::string csv = "game,seed,entrant,command,rank,kills,deaths,energy,end\n";
  for (const FinishedGame& game : collected.finished) {
    json::object line{{"Game", game.index}};
    const json::value result = json::parse(arena::resultLine(game.result));
    for (const auto& field : result.as_object()) {
      line.emplace(field.key(), field.value());
    }
    lines += json::serialize(line) + '\n';
    for (const arena::PlayerResult& player : game.result.players) {
      csv += fmt::format("{},{},{},{},{},{},{},{},{}\n", game.index, game.result.seed,
                         csvField(player.name), csvField(player.command.value_or("")),
                         player.rank ? std::to_string(*player.rank) : "", player.kills,
                         player.deaths, player.energy, csvField(player.end));
    }
  }
  return replaceFile(folder / "results.jsonl", lines, error) &&
         replaceFile(folder / "games.csv", csv, error);
}

}  // namespace flywild::tournament
