/*
 * Builds a game's result from its final world and the programs started for it, writes it as one
 * JSON line and reads such a line back. gameResult joins scoreboard rows to programs by name, and
 * resultLine turns the outcome into text. parseResult goes the other way through small accessors
 * that throw on a missing or unfitting key; it catches those exceptions, so its caller sees an
 * absent result and an error text. The keys written and the keys read must stay in step, and the
 * live figures line shares its traffic keys with the result.
 */
#include "arena/record/result.hpp"

#include <fmt/format.h>

#include <boost/json.hpp>

#include "arena/game/scoreboard.hpp"
#include "arena/server/record_format.hpp"
#include "support/io/replace_file.hpp"

namespace flywild::arena {

namespace json = boost::json;

namespace {

// The first match wins, so the order ranks the causes: a limit comes before everything else, and a
// program the arena killed at the end is reported as killed even if a signal is set, not as
// crashed.
std::string endOf(bool registered, const ProgramEnd& end) {
  if (end.limit) return std::string(endLimit);
  if (!registered) return std::string(endNeverRegistered);
  if (end.killedAtEnd) return std::string(endKilled);
  if (end.signal) return std::string(endCrashed);
  if (end.exitStatus == 0) return std::string(endClean);
  return std::string(endExited);
}

// An absent value is written as null, not left out: optionalNumber and optionalText accept null
// but still require the key.
template <class T>
json::value optionalValue(const std::optional<T>& value) {
  if (!value) return nullptr;
  return json::value(*value);
}

// Reading a result back: each accessor throws std::invalid_argument naming
// the key that is missing or of the wrong kind; parseResult turns that into
// its error.
const json::value& field(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value) throw std::invalid_argument(fmt::format("no \"{}\"", key));
  return *value;
}

// A number that an integer T cannot hold exactly, such as 1.5 or 3000000000 for a 32-bit int, is
// refused just as a string is, instead of being rounded or wrapped.
template <class T>
T number(const json::object& object, std::string_view key) {
  std::error_code error;
  const T value = field(object, key).to_number<T>(error);
  if (error) throw std::invalid_argument(fmt::format("\"{}\" is not a fitting number", key));
  return value;
}

template <class T>
std::optional<T> optionalNumber(const json::object& object, std::string_view key) {
  if (field(object, key).is_null()) return std::nullopt;
  return number<T>(object, key);
}

std::string text(const json::object& object, std::string_view key) {
  const json::string* value = field(object, key).if_string();
  if (!value) throw std::invalid_argument(fmt::format("\"{}\" is not a string", key));
  return std::string(*value);
}

std::optional<std::string> optionalText(const json::object& object, std::string_view key) {
  if (field(object, key).is_null()) return std::nullopt;
  return text(object, key);
}

const json::object& objectOf(const json::value& value, std::string_view what) {
  const json::object* object = value.if_object();
  if (!object) throw std::invalid_argument(fmt::format("{} is not an object", what));
  return *object;
}

// Null stands for no reaction measured; on reading it back, readVersion2 leaves the player's
// summary at its default.
json::value reactionValue(const ReactionSummary& reaction) {
  if (reaction.count == 0) return nullptr;
  return json::object{{"Count", reaction.count},
                      {"P50Us", reaction.p50Micros},
                      {"P99Us", reaction.p99Micros},
                      {"MaxUs", reaction.maxMicros}};
}

json::value usageValue(const std::optional<ChildUsage>& usage) {
  if (!usage) return nullptr;
  return json::object{{"CpuSeconds", usage->cpuSeconds},
                      {"PeakMemoryBytes", usage->peakMemoryBytes}};
}

// A player's traffic as the result's keys.
void putTraffic(json::object& object, const PlayerTraffic& traffic) {
  // Assigning by key adds to what object already holds. The traffic's name is not written here,
  // since both callers put "Name" in themselves.
  object["Lines"] = traffic.lines;
  object["Commands"] = traffic.commands;
  object["UnknownLines"] = traffic.unknownLines;
  object["DroppedStates"] = traffic.droppedStates;
  object["StatesSent"] = traffic.statesSent;
  object["Reaction"] = reactionValue(traffic.reaction);
}

// What version 2 added to a player.
void readVersion2(const json::object& object, PlayerResult& player) {
  player.endText = optionalText(object, "EndText");
  player.traffic.statesSent = number<std::int64_t>(object, "StatesSent");
  if (!field(object, "Reaction").is_null()) {
    const json::object& reaction = objectOf(field(object, "Reaction"), "\"Reaction\"");
    // These values are passed by position, so their order must follow that of ReactionSummary.
    player.traffic.reaction = {
        number<std::int64_t>(reaction, "Count"), number<std::int64_t>(reaction, "P50Us"),
        number<std::int64_t>(reaction, "P99Us"), number<std::int64_t>(reaction, "MaxUs")};
  }
  if (!field(object, "Usage").is_null()) {
    const json::object& usage = objectOf(field(object, "Usage"), "\"Usage\"");
    player.usage = ChildUsage{number<double>(usage, "CpuSeconds"),
                              number<std::int64_t>(usage, "PeakMemoryBytes")};
  }
}

PlayerResult playerFrom(const json::object& object, int version) {
  PlayerResult player;
  player.name = text(object, "Name");
  player.command = optionalText(object, "Command");
  player.rank = optionalNumber<int>(object, "Rank");
  player.kills = number<std::int64_t>(object, "Kills");
  player.deaths = number<std::int64_t>(object, "Deaths");
  player.energy = number<double>(object, "Energy");
  player.end = text(object, "End");
  player.exitStatus = optionalNumber<int>(object, "ExitStatus");
  player.signal = optionalNumber<int>(object, "Signal");
  // The text holds the name once; copying it here, as gameResult does, lets a result read back
  // compare equal to the one written.
  player.traffic.name = player.name;
  player.traffic.lines = number<std::int64_t>(object, "Lines");
  player.traffic.commands = number<std::int64_t>(object, "Commands");
  player.traffic.unknownLines = number<std::int64_t>(object, "UnknownLines");
  player.traffic.droppedStates = number<std::int64_t>(object, "DroppedStates");
  // A version 1 text lacks these keys, and field would throw at the first of them; its players
  // keep the defaults instead.
  if (version >= 2) readVersion2(object, player);
  return player;
}

// The world with a ship, gone, for every player that registered and left
// before it killed or died (the world keeps no ship for those).
World withEveryPlayer(const World& world, const std::map<std::int64_t, PlayerTraffic>& traffic) {
  // Works on a copy, so the caller's world stays as it was. The map's ids are unique, so looking
  // them up in world and not in the growing copy cannot add a ship twice.
  World every = world;
  for (const auto& [id, player] : traffic) {
    if (findShip(world, id)) continue;
    Ship ship;
    ship.body.Id = id;
    ship.name = player.name;
    ship.state = ShipState::gone;
    every.ships.push_back(std::move(ship));
  }
  return every;
}

}  // namespace

// Goes in two passes: the first follows the scoreboard's order and lets each row claim at most one
// started program, the second appends the programs that no row claimed. The flags in registered
// link the two.
GameResult gameResult(const World& world, std::uint64_t seed, int tickRate,
                      const std::vector<StartedPlayer>& started,
                      const std::vector<ProgramEnd>& ends,
                      const std::map<std::int64_t, PlayerTraffic>& traffic) {
  GameResult result{seed, tickRate, world.tick, {}};
  std::vector<bool> registered(started.size(), false);
  for (const ScoreRow& row : scoreboard(withEveryPlayer(world, traffic))) {
    PlayerResult player;
    player.name = row.name;
    player.rank = row.rank;
    player.kills = row.kills;
    player.deaths = row.deaths;
    player.energy = row.energy;
    // Stands for a player the arena did not start; a matching program with a known end replaces it
    // below.
    player.end = std::string(row.state == ShipState::gone ? endLeft : endConnected);
    if (const auto found = traffic.find(row.id); found != traffic.end()) {
      player.traffic = found->second;
    }
    // Set after the copy, so that the name is there even when traffic has no entry for this id.
    player.traffic.name = row.name;
    for (std::size_t i = 0; i < started.size(); ++i) {
      // A program is claimed once, so names may repeat: two programs started as "a" go to the
      // first two rows named "a", in the order started. A third such row finds none left and
      // counts as a player not started here.
      if (registered[i] || started[i].name != row.name) continue;
      registered[i] = true;
      player.command = started[i].command;
      // ends may be shorter than started; a program without an entry keeps the end text set above,
      // and its status, signal and usage stay absent.
      if (i < ends.size()) {
        player.end = endOf(true, ends[i]);
        player.exitStatus = ends[i].exitStatus;
        player.signal = ends[i].signal;
        player.endText = describeEnd(ends[i]);
        player.usage = ends[i].usage;
      }
      break;
    }
    result.players.push_back(std::move(player));
  }
  // No rank is set for these, which resultLine writes as null, and their scores stay 0.
  for (std::size_t i = 0; i < started.size(); ++i) {
    if (registered[i]) continue;
    PlayerResult player;
    player.name = started[i].name;
    player.traffic.name = started[i].name;
    player.command = started[i].command;
    player.end = std::string(endNeverRegistered);
    if (i < ends.size()) {
      player.exitStatus = ends[i].exitStatus;
      player.signal = ends[i].signal;
      player.endText = describeEnd(ends[i]);
      player.usage = ends[i].usage;
    }
    result.players.push_back(std::move(player));
  }
  return result;
}

std::string resultLine(const GameResult& result) {
  json::array players;
  for (const PlayerResult& player : result.players) {
    players.push_back(json::object{
        {"Name", player.name},
        {"Command", optionalValue(player.command)},
        {"Rank", optionalValue(player.rank)},
        {"Kills", player.kills},
        {"Deaths", player.deaths},
        {"Energy", player.energy},
        {"End", player.end},
        {"ExitStatus", optionalValue(player.exitStatus)},
        {"Signal", optionalValue(player.signal)},
        {"EndText", optionalValue(player.endText)},
        {"Usage", usageValue(player.usage)},
    });
    // The traffic keys go into the object now held by the array, not into the temporary it was
    // made from.
    putTraffic(players.back().as_object(), player.traffic);
  }
  const json::object object{{"Version", resultVersion},
                            {"Seed", result.seed},
                            {"TickRate", result.tickRate},
                            {"Ticks", result.ticks},
                            {"Players", std::move(players)}};
  // Line feeds inside strings are escaped by serialize, so even a command holding one leaves the
  // result on a single line.
  return json::serialize(object) + '\n';
}

std::string liveFiguresLine(const std::map<std::int64_t, PlayerTraffic>& traffic) {
  json::array players;
  // Players come in order of id, the map's order, not by rank as in the result.
  for (const auto& [id, player] : traffic) {
    json::object object{{"Id", id}, {"Name", player.name}};
    putTraffic(object, player);
    players.push_back(std::move(object));
  }
  return json::serialize(json::object{{recordKey::figures, std::move(players)}}) + '\n';
}

std::optional<GameResult> parseResult(std::string_view text, std::string& error) {
  std::error_code code;
  // The whole text must be one JSON value: anything but blanks after it is an error too.
  const json::value value = json::parse(text, code);
  if (code) {
    error = fmt::format("not JSON: {}", code.message());
    return std::nullopt;
  }
  try {
    const json::object& object = objectOf(value, "the result");
    // Only a missing key means version 1; a "Version" that is present but no fitting number throws
    // and fails the whole read.
    const int version = object.contains("Version") ? number<int>(object, "Version") : 1;
    if (version < 1 || version > resultVersion) {
      throw std::invalid_argument(fmt::format(
          "result version {} is not one this program reads (1 to {})", version, resultVersion));
    }
    GameResult result;
    // Read as unsigned, as it was written: a seed above 2^63 - 1 would not fit a signed 64-bit
    // number.
    result.seed = number<std::uint64_t>(object, "Seed");
    result.tickRate = number<int>(object, "TickRate");
    result.ticks = number<std::int64_t>(object, "Ticks");
    const json::array* players = field(object, "Players").if_array();
    if (!players) throw std::invalid_argument("\"Players\" is not an array");
    // One bad player discards the whole result: the exception leaves before the return, so no
    // partly filled list gets out.
    for (const json::value& player : *players) {
      result.players.push_back(playerFrom(objectOf(player, "a player"), version));
    }
    return result;
  } catch (const std::invalid_argument& invalid) {
    error = invalid.what();
    return std::nullopt;
  }
}

bool writeResultFile(const std::filesystem::path& path, const GameResult& result,
                     std::string& error) {
  // The file gets the same line that resultLine gives, and its final line feed is a blank that
  // parseResult accepts.
  return replaceFile(path, resultLine(result), error);
}

}  // namespace flywild::arena
