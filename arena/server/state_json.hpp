// The JSON the arena writes: the state line each player receives every tick,
// and the lines of a recorded game.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arena/game/game.hpp"
#include "arena/server/record_format.hpp"

namespace flywild::arena {

// The state lines of one tick. Built once per tick from the world; the
// arrays every player's line shares are made once, not once per player.
// Not thread-safe; valid while the world it was built from is unchanged.
class StateWriter {
 public:
  explicit StateWriter(const World& world);

  // The line for the player of ship id, ended by a line feed:
  // {"Messagetype":"gamestate","Tick":n,"Gamestate":{"Missiles":[...],
  // "Others":[...],"You":...}}. Others holds every other living ship,
  // You is null while the ship is dead. Missile Rotation is in degrees,
  // ship Rotation in radians; Owner is the firing ship's Id.
  std::string lineFor(std::int64_t id);

 private:
  std::int64_t tick_;
  boost::json::array missiles_;
  boost::json::array ships_;       // the living ships, by Id
  std::vector<std::int64_t> ids_;  // the Id of each entry of ships_
};

// Every constant the game plays by, as one JSON object (the record's Rules).
boost::json::object rulesObject();

// The first line of a record: {"Format":"arena record","Version":1,
// "Seed":s,"TickRate":r,"Rules":{...},"Players":[{"Id":..,"Name":..}]},
// with the players registered when the first tick begins.
std::string recordHeader(std::uint64_t seed, int tickRate, const std::vector<Joining>& players);

// One tick of a record: the tick number, the input that led to it and the
// whole world after it (ships, missiles, the tick's events, the totals, the
// next missile Id and the generator's state), ended by a line feed.
// Rotations are in radians.
std::string recordLine(const World& world, const TickInput& input);

// The last line of a record: {"Result":result}, where result is one JSON
// object's text (a line feed at its end is dropped).
std::string recordResultLine(std::string_view result);

// Words of the record shared by its writer and its readers.
std::string_view shipStateWord(ShipState state);
std::string_view eventWord(TickEvent::Kind kind);

}  // namespace flywild::arena
