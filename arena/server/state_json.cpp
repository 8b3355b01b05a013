/*
 * Turns the game world into JSON, one object per line. StateWriter converts the missiles and
 * living ships once, when it is built, and lineFor then reuses those arrays for one player after
 * another, so its calls must not overlap. The record functions build a header, a line per tick and
 * a result line; unlike a player's line, a tick's line holds ships in every state and leaves
 * missile rotation in radians. Both paths share putEntity for the fields ships and missiles have
 * in common, and keys come out in the order they are inserted.
 */
#include "arena/server/state_json.hpp"

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <numbers>

#include "arena/game/rules.hpp"
#include "world/field.hpp"

namespace flywild::arena {

namespace json = boost::json;

namespace {

// Applied only to the missiles in a player's line: a Rotation of pi / 2 goes out as 90.
constexpr double degreesPerRadian = 180 / std::numbers::pi;

// Rotation is a parameter of its own, not read from body, because the caller chooses the unit:
// degrees or radians for a missile, radians for a ship.
void putEntity(json::object& object, const Entity& body, double rotation) {
  object.emplace(bodyKey::energy, body.Energy);
  object.emplace(bodyKey::rotation, rotation);
  object.emplace(bodyKey::velocityX, body.VelocityX);
  object.emplace(bodyKey::velocityY, body.VelocityY);
  object.emplace(bodyKey::x, body.X);
  object.emplace(bodyKey::y, body.Y);
  object.emplace(bodyKey::id, body.Id);
}

json::object shipObject(const Player& body) {
  json::object object;
  putEntity(object, body, body.Rotation);
  return object;
}

json::object missileObject(const Missile& body, double rotation) {
  json::object object;
  putEntity(object, body, rotation);
  object.emplace(missileKey::owner, body.Owner);
  object.emplace(missileKey::type, body.Type);
  return object;
}

json::object inputObject(const TickInput& input) {
  json::array joined;
  for (const Joining& joining : input.joined) {
    joined.emplace_back(json::object{{playerKey::id, joining.Id}, {playerKey::name, joining.name}});
  }
  // Parentheses pick the constructor that copies a range; braces would try to make the two
  // iterators its elements.
  json::array left(input.left.begin(), input.left.end());
  json::array commands;
  for (const ShipCommand& order : input.commands) {
    // A command is written as a pair, [ship, word], without keys, so the order of the two matters
    // to a reader.
    commands.emplace_back(json::array{order.ship, commandWord(order.command)});
  }
  json::object object;
  object.emplace(inputKey::joined, std::move(joined));
  object.emplace(inputKey::left, std::move(left));
  object.emplace(inputKey::commands, std::move(commands));
  return object;
}

json::object recordedShip(const Ship& ship) {
  json::object object = shipObject(ship.body);
  object.emplace(shipKey::name, ship.name);
  object.emplace(shipKey::state, shipStateWord(ship.state));
  object.emplace(shipKey::respawnTick, ship.respawnTick);
  object.emplace(shipKey::lastShotTick, ship.lastShotTick);
  object.emplace(shipKey::kills, ship.kills);
  object.emplace(shipKey::deaths, ship.deaths);
  return object;
}

// Serializing escapes line feeds inside strings, so the one added here is the only one in the text
// and a reader can split on it.
std::string line(const json::value& value) {
  std::string text = json::serialize(value);
  text += '\n';
  return text;
}

}  // namespace

// Relies on world.ships being in ascending Id order: ids_ is filled in that order, and lineFor
// does a binary search on it.
StateWriter::StateWriter(const World& world) : tick_(world.tick) {
  missiles_.reserve(world.missiles.size());
  for (const FlyingMissile& missile : world.missiles) {
    missiles_.emplace_back(missileObject(missile.body, missile.body.Rotation * degreesPerRadian));
  }
  for (const Ship& ship : world.ships) {
    // A ship that is not alive gets no entry, which is how lineFor later knows to send a null You.
    // ships_ and ids_ grow together, so one index serves both.
    if (ship.state != ShipState::alive) continue;
    ships_.emplace_back(shipObject(ship.body));
    ids_.push_back(ship.body.Id);
  }
}

// The shared arrays are lent to each line in turn: moved into the message,
// serialized, and moved back, with the player's own ship taken out of
// Others for the time as its You.
std::string StateWriter::lineFor(std::int64_t id) {
  // With ids_ 2, 5, 9, id 5 gives index 1; id 4 also stops at index 1 but finds 5 there, so it
  // counts as not alive. An id above 9 stops at end(), which has to be ruled out before *at is
  // read.
  const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
  const bool alive = at != ids_.end() && *at == id;
  const std::size_t index = static_cast<std::size_t>(at - ids_.begin());
  json::value you = nullptr;
  if (alive) {
    you = std::move(ships_[index]);
    // Closes the gap, or Others would hold a null where the ship was. ids_ is left alone, so the
    // two arrays disagree until the ship is put back.
    ships_.erase(ships_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  json::object state;
  state.emplace("Missiles", std::move(missiles_));
  state.emplace("Others", std::move(ships_));
  state.emplace("You", std::move(you));
  json::object message;
  message.emplace("Messagetype", "gamestate");
  message.emplace("Tick", tick_);
  message.emplace("Gamestate", std::move(state));

  std::string text = line(message);

  // message still owns the arrays after serializing, so they can be taken back from it; otherwise
  // the next call would find missiles_ and ships_ empty.
  json::object& lent = message["Gamestate"].as_object();
  missiles_ = std::move(lent["Missiles"].as_array());
  ships_ = std::move(lent["Others"].as_array());
  // The ship returns to the index it came from, so that ships_[i] again belongs to ids_[i] for the
  // next player.
  if (alive) {
    ships_.insert(ships_.begin() + static_cast<std::ptrdiff_t>(index), std::move(lent["You"]));
  }
  return text;
}

std::string_view shipStateWord(ShipState state) {
  switch (state) {
    case ShipState::alive:
      return "alive";
    case ShipState::respawning:
      return "respawning";
    case ShipState::gone:
      return "gone";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can still
  // warn when a new state lacks a word.
  return "";
}

std::string_view eventWord(TickEvent::Kind kind) {
  switch (kind) {
    case TickEvent::Kind::hit:
      return "hit";
    case TickEvent::Kind::swallowed:
      return "swallowed";
    case TickEvent::Kind::outOfEnergy:
      return "outOfEnergy";
  }
  return "";
}

// count() drops the unit of registrationTimeout, so that duration has to be in milliseconds to
// agree with its key.
json::object rulesObject() {
  return {
      {rulesKey::thrustPerCommand, thrustPerCommand},
      {rulesKey::thrustEnergyCost, thrustEnergyCost},
      {rulesKey::turnPerCommand, turnPerCommand},
      {rulesKey::missileType, missileType},
      {rulesKey::fireCooldownTicks, fireCooldownTicks},
      {rulesKey::hitDistance, hitDistance},
      {rulesKey::missileLifetimeTicks, missileLifetimeTicks},
      {rulesKey::respawnDelayTicks, respawnDelayTicks},
      {rulesKey::spawnEnergy, spawnEnergy},
      {rulesKey::spawnMinCentreDistance, spawnMinCentreDistance},
      {rulesKey::spawnMinShipDistance, spawnMinShipDistance},
      {rulesKey::spawnAttempts, spawnAttempts},
      {rulesKey::fieldEdge, kFieldEdge},
      {rulesKey::wellRadius, kWellRadius},
      {rulesKey::maxLineBytes, maxLineBytes},
      {rulesKey::maxNameBytes, maxNameBytes},
      {rulesKey::registrationTimeoutMs, registrationTimeout.count()},
  };
}

std::string recordHeader(std::uint64_t seed, int tickRate, const std::vector<Joining>& players) {
  json::array registered;
  for (const Joining& player : players) {
    registered.emplace_back(
        json::object{{playerKey::id, player.Id}, {playerKey::name, player.name}});
  }
  json::object header;
  header.emplace(recordKey::format, recordFormatName);
  header.emplace(recordKey::version, recordVersion);
  header.emplace(recordKey::seed, seed);
  header.emplace(recordKey::tickRate, tickRate);
  header.emplace(recordKey::rules, rulesObject());
  header.emplace(recordKey::players, std::move(registered));
  return line(header);
}

std::string recordLine(const World& world, const TickInput& input) {
  json::array ships;
  ships.reserve(world.ships.size());
  for (const Ship& ship : world.ships) ships.emplace_back(recordedShip(ship));
  json::array missiles;
  missiles.reserve(world.missiles.size());
  for (const FlyingMissile& missile : world.missiles) {
    json::object object = missileObject(missile.body, missile.body.Rotation);
    // Added here and not in missileObject, which also serves the players' lines.
    object.emplace(missileKey::firedTick, missile.firedTick);
    missiles.emplace_back(std::move(object));
  }
  json::array events;
  for (const TickEvent& event : world.events) {
    json::object object{{eventKey::kind, eventWord(event.kind)}, {eventKey::ship, event.ship}};
    // Other kinds of event leave the key out altogether, so a reader has to expect it to be
    // absent.
    if (event.kind == TickEvent::Kind::hit) object.emplace(eventKey::shooter, event.shooter);
    events.emplace_back(std::move(object));
  }
  const Totals& totals = world.totals;
  json::object record;
  record.emplace(recordKey::tick, world.tick);
  record.emplace(recordKey::input, inputObject(input));
  record.emplace(recordKey::ships, std::move(ships));
  record.emplace(recordKey::missiles, std::move(missiles));
  record.emplace(recordKey::events, std::move(events));
  record.emplace(recordKey::totals, json::object{{totalsKey::shots, totals.shots},
                                                 {totalsKey::hits, totals.hits},
                                                 {totalsKey::swallowed, totals.swallowed},
                                                 {totalsKey::outOfEnergy, totals.outOfEnergy}});
  record.emplace(recordKey::nextMissileId, world.nextMissileId);
  record.emplace(recordKey::random, world.random.state);
  return line(record);
}

// Pastes result in as text without parsing it, so it must already be valid JSON. Only breaks at
// its end are stripped, however many: "{}\r\n" gives {"Result":{}}, while a line feed further in
// would stay and split the line.
std::string recordResultLine(std::string_view result) {
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) {
    result.remove_suffix(1);
  }
  std::string text = "{\"";
  text += recordKey::result;
  text += "\":";
  text += result;
  text += "}\n";
  return text;
}

}  // namespace flywild::arena
