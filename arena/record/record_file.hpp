// Reading a recorded game back: its header, its ticks and its result, with
// a clear error naming the file and line for anything that is not a record
// this arena wrote. A record cut short (the arena killed, the disk full)
// reads up to its last whole line.
#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arena/game/game.hpp"

namespace flywild::arena {

// The record's first line.
struct RecordHeader {
  int version = 0;
  std::uint64_t seed = 0;
  int tickRate = 0;
  boost::json::object rules;     // every constant of the game, by name
  std::vector<Joining> players;  // those registered when the game began
};

// One tick as recorded: the world after it and the input that led to it.
struct RecordedTick {
  World world;
  TickInput input;
};

// A whole record held as its lines, each checked when it was read.
struct RecordFile {
  RecordHeader header;
  std::string headerLine;             // without its line feed
  std::vector<std::string> ticks;     // each tick's line in order, without its line feed
  std::optional<std::string> result;  // the result object's JSON text, if the record has one
  std::string cutShort;               // if the record ends inside a line: says where; else empty
};

// Reads a record from in; name (the file's name) starts every message.
// Absent, with error set to "NAME:LINE: what is wrong", when a line is not
// JSON, the first line is not a record header of version recordVersion, a
// line is not a tick (or the ticks do not follow one another), or anything
// follows the result. An unfinished last line (no line feed) that is not a
// whole line is left out and noted in cutShort.
std::optional<RecordFile> readRecord(std::istream& in, std::string_view name, std::string& error);

// readRecord on the file at path, plain or gzip-compressed; also fails,
// with error set, when the file cannot be opened or its compressed data is
// damaged. A compressed record that stops early reads, like a plain one,
// up to its last whole line, and says so in cutShort.
std::optional<RecordFile> readRecordFile(const std::filesystem::path& path, std::string& error);

// The tick a record line holds. Absent, with error set to what is wrong,
// when the line is not JSON or not a tick.
std::optional<RecordedTick> parseTickLine(std::string_view line, std::string& error);

}  // namespace flywild::arena
