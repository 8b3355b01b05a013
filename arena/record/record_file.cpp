/*
 * Turns the lines of a recorded game into checked structures. A line goes through lineObject and
 * then into small field readers, which throw BadField at the first thing that does not fit; the
 * public functions catch it and hand back an error text. readRecord parses a tick line in full to
 * check it but keeps the text, and parseTickLine parses it again when its world is wanted.
 * readRecordFile adds what the stream alone does not show: damage or a cut in the compressed data.
 */
#include "arena/record/record_file.hpp"

#include <fmt/format.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "arena/record/exact_json.hpp"
#include "arena/record/gzip_file.hpp"
#include "arena/server/state_json.hpp"

namespace flywild::arena {

namespace json = boost::json;

namespace {

// A field that is missing or of the wrong kind; caught where a line is read.
struct BadField : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The result points into value, so value must outlive it. what names the thing in the message, as
// in "a ship is not an object".
const json::object& asObject(const json::value& value, std::string_view what) {
  const json::object* object = value.if_object();
  if (!object) throw BadField(fmt::format("{} is not an object", what));
  return *object;
}

const json::value& field(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value) throw BadField(fmt::format("no \"{}\"", key));
  return *value;
}

const json::array& arrayField(const json::object& object, std::string_view key) {
  const json::array* array = field(object, key).if_array();
  if (!array) throw BadField(fmt::format("\"{}\" is not an array", key));
  return *array;
}

const json::object& objectField(const json::object& object, std::string_view key) {
  return asObject(field(object, key), fmt::format("\"{}\"", key));
}

std::string textField(const json::object& object, std::string_view key) {
  const json::string* text = field(object, key).if_string();
  if (!text) throw BadField(fmt::format("\"{}\" is not a string", key));
  return std::string(*text);
}

template <class Number>
Number number(const json::value& value, std::string_view what) {
  json::error_code code;
  // For an integer type to_number refuses what the type cannot hold exactly, so 1.5 for an int64
  // or -1 for a uint64 is an error here and not a rounded or wrapped number.
  const Number read = value.to_number<Number>(code);
  if (code) throw BadField(fmt::format("{} is not a fitting number", what));
  return read;
}

template <class Number>
Number numberField(const json::object& object, std::string_view key) {
  return number<Number>(field(object, key), fmt::format("\"{}\"", key));
}

void readEntity(const json::object& object, Entity& body) {
  body.Energy = numberField<double>(object, bodyKey::energy);
  body.Rotation = numberField<double>(object, bodyKey::rotation);
  body.VelocityX = numberField<double>(object, bodyKey::velocityX);
  body.VelocityY = numberField<double>(object, bodyKey::velocityY);
  body.X = numberField<double>(object, bodyKey::x);
  body.Y = numberField<double>(object, bodyKey::y);
  body.Id = numberField<std::int64_t>(object, bodyKey::id);
}

ShipState shipState(const std::string& word) {
  // Compares with the words shipStateWord gives, so there is no second table to keep in step. A
  // new state must be added to this list, or records that hold it are refused.
  for (ShipState state : {ShipState::alive, ShipState::respawning, ShipState::gone}) {
    if (shipStateWord(state) == word) return state;
  }
  throw BadField(fmt::format("\"{}\" is \"{}\", no ship state", shipKey::state, word));
}

TickEvent::Kind eventKind(const std::string& word) {
  for (auto kind :
       {TickEvent::Kind::hit, TickEvent::Kind::swallowed, TickEvent::Kind::outOfEnergy}) {
    if (eventWord(kind) == word) return kind;
  }
  throw BadField(fmt::format("\"{}\" is \"{}\", no event", eventKey::kind, word));
}

Ship readShip(const json::value& value) {
  const json::object& object = asObject(value, "a ship");
  Ship ship;
  readEntity(object, ship.body);
  ship.name = textField(object, shipKey::name);
  ship.state = shipState(textField(object, shipKey::state));
  ship.respawnTick = numberField<std::int64_t>(object, shipKey::respawnTick);
  ship.lastShotTick = numberField<std::int64_t>(object, shipKey::lastShotTick);
  ship.kills = numberField<std::int64_t>(object, shipKey::kills);
  ship.deaths = numberField<std::int64_t>(object, shipKey::deaths);
  return ship;
}

FlyingMissile readMissile(const json::value& value) {
  const json::object& object = asObject(value, "a missile");
  FlyingMissile missile;
  readEntity(object, missile.body);
  missile.body.Owner = numberField<std::int64_t>(object, missileKey::owner);
  missile.body.Type = textField(object, missileKey::type);
  missile.firedTick = numberField<std::int64_t>(object, missileKey::firedTick);
  return missile;
}

TickEvent readEvent(const json::value& value) {
  const json::object& object = asObject(value, "an event");
  TickEvent event;
  event.kind = eventKind(textField(object, eventKey::kind));
  event.ship = numberField<std::int64_t>(object, eventKey::ship);
  // A hit is the one kind whose shooter is read; for the others the member keeps its default and a
  // shooter in the line is ignored.
  if (event.kind == TickEvent::Kind::hit)
    event.shooter = numberField<std::int64_t>(object, eventKey::shooter);
  return event;
}

std::vector<Joining> readPlayers(const json::array& players) {
  std::vector<Joining> read;
  for (const json::value& value : players) {
    const json::object& object = asObject(value, "a player");
    read.push_back(
        {numberField<std::int64_t>(object, playerKey::id), textField(object, playerKey::name)});
  }
  return read;
}

TickInput readInput(const json::object& object) {
  TickInput input;
  input.joined = readPlayers(arrayField(object, inputKey::joined));
  for (const json::value& id : arrayField(object, inputKey::left)) {
    input.left.push_back(number<std::int64_t>(id, "a left player's Id"));
  }
  for (const json::value& value : arrayField(object, inputKey::commands)) {
    const json::array* pair = value.if_array();
    // The checks run left to right, so at(1) is reached only with exactly two elements. The Id's
    // type is checked further down by number.
    if (!pair || pair->size() != 2 || !pair->at(1).is_string()) {
      throw BadField("a command is not [Id, \"WORD\"]");
    }
    const std::optional<Command> command = commandFromWord(pair->at(1).get_string());
    if (!command)
      throw BadField(fmt::format("no command {}", json::value(pair->at(1)).as_string()));
    input.commands.push_back({number<std::int64_t>(pair->at(0), "a command's Id"), *command});
  }
  return input;
}

// Fields are read in a fixed order and the first bad one is reported: a line with just Tick and an
// empty Input fails with no "Ships". Fields not asked for here are ignored.
RecordedTick readTick(const json::object& object) {
  RecordedTick tick;
  World& world = tick.world;
  world.tick = numberField<std::int64_t>(object, recordKey::tick);
  tick.input = readInput(objectField(object, recordKey::input));
  for (const json::value& ship : arrayField(object, recordKey::ships))
    world.ships.push_back(readShip(ship));
  for (const json::value& missile : arrayField(object, recordKey::missiles)) {
    world.missiles.push_back(readMissile(missile));
  }
  for (const json::value& event : arrayField(object, recordKey::events)) {
    world.events.push_back(readEvent(event));
  }
  const json::object& totals = objectField(object, recordKey::totals);
  world.totals.shots = numberField<std::int64_t>(totals, totalsKey::shots);
  world.totals.hits = numberField<std::int64_t>(totals, totalsKey::hits);
  world.totals.swallowed = numberField<std::int64_t>(totals, totalsKey::swallowed);
  world.totals.outOfEnergy = numberField<std::int64_t>(totals, totalsKey::outOfEnergy);
  world.nextMissileId = numberField<std::int64_t>(object, recordKey::nextMissileId);
  // Read unsigned because the state may use all 64 bits; a signed read would refuse values from
  // 2^63 up.
  world.random.state = numberField<std::uint64_t>(object, recordKey::random);
  return tick;
}

RecordHeader readHeader(const json::object& object) {
  // Looked up without field() so that a missing, non-string or different format gives one and the
  // same message.
  const json::value* format = object.if_contains(recordKey::format);
  if (!format || !format->is_string() || format->get_string() != recordFormatName) {
    throw BadField(fmt::format("not an arena record: its first line has no \"{}\":\"{}\"",
                               recordKey::format, recordFormatName));
  }
  RecordHeader header;
  header.version = numberField<int>(object, recordKey::version);
  // Checked before the remaining fields, so a record of another version is reported as such and
  // not as one with a missing field.
  if (header.version != recordVersion) {
    throw BadField(fmt::format("record format version {}; this arena reads version {}",
                               header.version, recordVersion));
  }
  header.seed = numberField<std::uint64_t>(object, recordKey::seed);
  header.tickRate = numberField<int>(object, recordKey::tickRate);
  if (header.tickRate <= 0)
    throw BadField(fmt::format("\"{}\" is not positive", recordKey::tickRate));
  header.rules = objectField(object, recordKey::rules);
  header.players = readPlayers(arrayField(object, recordKey::players));
  return header;
}

// The JSON object a line holds; throws BadField for anything else.
json::object lineObject(std::string_view line) {
  std::string why;
  std::optional<json::value> value = parseExactJson(line, why);
  if (!value) throw BadField(fmt::format("not JSON ({})", why));
  json::object* object = value->if_object();
  if (!object) throw BadField("not a JSON object");
  return std::move(*object);
}

// Checks the lines after the header (the ticks, in order, then at most the
// result) and adds them to record; throws BadField for a line that does not
// fit.
class RecordBody {
 public:
  explicit RecordBody(RecordFile& record) : record_(record) {}

  void add(std::string line) {
    if (record_.result) throw BadField("a line after the result");
    const json::object object = lineObject(line);
    // The result key alone marks the line as the result; other fields beside it are not looked at.
    if (const json::value* result = object.if_contains(recordKey::result)) {
      asObject(*result, fmt::format("\"{}\"", recordKey::result));
      // Written out again from the parsed value, so the text kept may differ from the file's in
      // its blanks.
      record_.result = json::serialize(*result);
      return;
    }
    const std::int64_t tick = readTick(object).world.tick;
    // lastTick_ starts at 0, so the first tick must be 1. A second tick 1 fails because 2 is
    // expected, and so does a gap. Hence ticks[i] holds tick i + 1, and ticks.size() is the number
    // of the last tick, which the cut-short messages rely on.
    if (tick != lastTick_ + 1) {
      throw BadField(fmt::format("tick {} follows tick {}", tick, lastTick_));
    }
    lastTick_ = tick;
    record_.ticks.push_back(std::move(line));
  }

 private:
  RecordFile& record_;
  std::int64_t lastTick_ = 0;
};

}  // namespace

// error is written on failure alone; on success it keeps its old text.
std::optional<RecordedTick> parseTickLine(std::string_view line, std::string& error) {
  try {
    return readTick(lineObject(line));
  } catch (const BadField& bad) {
    error = bad.what();
    return std::nullopt;
  }
}

std::optional<RecordFile> readRecord(std::istream& in, std::string_view name, std::string& error) {
  RecordFile record;
  RecordBody body(record);
  std::string line;
  std::size_t lineNumber = 0;
  try {
    while (std::getline(in, line)) {
      ++lineNumber;
      // getline sets eof when the input runs out before a line feed, so whole is false just for an
      // unfinished last line.
      const bool whole = !in.eof();
      // Lets a record with CR LF line ends read like the others; the lines kept lose the CR too.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      try {
        if (lineNumber == 1) {
          record.header = readHeader(lineObject(line));
          record.headerLine = line;
        } else {
          body.add(line);
        }
      } catch (const BadField&) {
        // A bad line that has its line feed is an error, and so is a bad header, since nothing can
        // be read without one. A bad unfinished line after the header is dropped and noted, and
        // the next getline fails at eof and ends the loop. An unfinished line that is still a
        // whole tick never gets here and is kept.
        if (whole || lineNumber == 1) throw;
        record.cutShort = fmt::format("{}:{}: cut short; the record ends at tick {}", name,
                                      lineNumber, record.ticks.size());
      }
    }
  } catch (const BadField& bad) {
    error = fmt::format("{}:{}: {}", name, lineNumber, bad.what());
    return std::nullopt;
  }
  // getline also ends the loop when the stream fails, which must not pass for the end of the
  // record.
  if (in.bad()) {
    error = fmt::format("{}: read error after line {}", name, lineNumber);
    return std::nullopt;
  }
  if (lineNumber == 0) {
    error = fmt::format("{}: empty; a record starts with its header line", name);
    return std::nullopt;
  }
  return record;
}

std::optional<RecordFile> readRecordFile(const std::filesystem::path& path, std::string& error) {
  const std::unique_ptr<RecordInput> in = RecordInput::open(path, error);
  if (!in) return std::nullopt;
  std::optional<RecordFile> record = readRecord(*in, path.string(), error);
  if (!record) return record;
  // readRecord saw damage as a plain end of file, perhaps with a cut last line, so the buffer's
  // own finding overrides a record that seemed to read well.
  if (!in->error().empty()) {
    error = fmt::format("{}: cannot be read after tick {}: {}", path.string(), record->ticks.size(),
                        in->error());
    return std::nullopt;
  }
  // A compressed record cut short at the end of a line.
  if (in->cutShort() && record->cutShort.empty() && !record->result) {
    record->cutShort = fmt::format("{}: cut short; the record ends at tick {}", path.string(),
                                   record->ticks.size());
  }
  return record;
}

}  // namespace flywild::arena
