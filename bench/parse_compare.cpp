// Checks that the decoder decodes every line exactly as its general path
// alone does (the decoder as it was before its direct reader of the server's
// form), record for record and bit for bit.
//
// The lines come from two sources:
//   recorded   arena games played tick by tick (arena/game), every ship
//              turning, thrusting and firing at random; each living player's
//              state line as the arena's state writer writes it;
//   generated  state lines from a fixed-seed generator, their numbers written
//              every way JSON allows (short and full-precision decimals,
//              exponents of either case and sign, integers up to 25 digits,
//              -0, out-of-range values), keys of other spellings and unknown
//              keys, nulls and spaces; and a copy of each with a few bytes
//              changed, so that lines just outside the form are compared too.
//
// Prints how many lines took each path; exit status 0 when every line
// decoded alike, 1 when one did not (the first ones are printed), 2 for a
// bad command line.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "arena/game/game.hpp"
#include "arena/server/state_json.hpp"
#include "link/parse.hpp"
#include "link/parse_detail.hpp"
#include "support/random/splitmix.hpp"

namespace {

using namespace flywild;

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() { return splitMix64(state_); }
  // Uniform in [0, bound), bound > 0.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  bool chance(std::uint64_t inOf) { return below(inOf) == 0; }
  double between(double low, double high) { return low + (high - low) * unitInterval(next()); }

 private:
  std::uint64_t state_;
};

struct Tally {
  std::uint64_t lines = 0;
  std::uint64_t direct = 0;  // read by the direct reader of the server's form
  std::uint64_t differ = 0;

  void compare(std::string_view line) {
    ++lines;
    Message probe;
    if (parse_detail::decodeServerForm(line, probe)) ++direct;
    if (parse_detail::sameDecoding(parse(line), parse_detail::parseAnyForm(line))) return;
    if (++differ <= 5) fmt::print("decodes differently: {}\n", line);
  }
};

void compareRecorded(Tally& tally, int games, int ticks, int players) {
  for (int game = 0; game < games; ++game) {
    Random random(7000 + static_cast<std::uint64_t>(game));
    arena::World world = arena::newWorld(random.next());
    arena::TickInput input;
    for (int i = 0; i < players; ++i) {
      input.joined.push_back({i + 1, fmt::format("p{}", i + 1)});
    }
    for (int tick = 0; tick < ticks; ++tick) {
      world = arena::step(std::move(world), input);
      input = {};
      arena::StateWriter writer(world);
      for (int i = 0; i < players; ++i) {
        const std::int64_t id = i + 1;
        const arena::Ship* ship = arena::findShip(world, id);
        if (ship == nullptr || ship->state != arena::ShipState::alive) continue;
        std::string line = writer.lineFor(id);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        tally.compare(line);
        for (const arena::Command command : {arena::Command::accelerate, arena::Command::left,
                                             arena::Command::right, arena::Command::missile}) {
          if (random.chance(3)) input.commands.push_back({id, command});
        }
      }
    }
  }
}

// Whether the line being generated may leave the server's form (keys of
// other spellings, values of other kinds, numbers out of a field's range);
// half the lines do.
bool oddLine = false;

// A chance of one in inOf, or none on a line kept to the server's form.
bool oddChance(Random& random, std::uint64_t inOf) {
  return oddLine && random.chance(inOf);
}

// A JSON number, written one of many ways.
std::string numberText(Random& random) {
  const auto digits = [&](std::size_t count, bool leadingNonzero) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      text += static_cast<char>(
          '0' + (i == 0 && leadingNonzero ? 1 + random.below(9) : random.below(10)));
    }
    return text;
  };
  std::string text = random.chance(3) ? "-" : "";
  switch (random.below(oddLine ? 8 : 5)) {
    case 0:  // an integer of up to 25 digits
      text += random.chance(10) ? "0" : digits(1 + random.below(25), true);
      break;
    case 1:  // a short decimal
      text +=
          digits(1 + random.below(3), random.chance(2)) + "." + digits(1 + random.below(6), false);
      break;
    case 2:  // as a double is written in full
      text += (random.chance(2) ? "0" : digits(1 + random.below(3), true)) + "." +
              digits(14 + random.below(5), false);
      break;
    case 3: {  // with an exponent
      text += digits(1, true) + "." + digits(1 + random.below(19), false);
      text += random.chance(2) ? 'E' : 'e';
      text += random.chance(2) ? "-" : random.chance(2) ? "+" : "";
      text += digits(1 + random.below(oddLine ? 3 : 2), false);
      break;
    }
    case 4:  // small and many digits
      text += "0." + std::string(random.below(30), '0') + digits(1 + random.below(22), true);
      break;
    case 5:  // far out of range or a long exponent
      text +=
          digits(1, true) + "e" + (random.chance(2) ? "-" : "") + digits(3 + random.below(9), true);
      break;
    case 6:  // integer with an exponent
      text += digits(1 + random.below(5), true) + "e" + digits(1, false);
      break;
    default:
      text += random.chance(2) ? "0" : "0.0";
      break;
  }
  return text;
}

// A value for a field: mostly a number; sometimes another kind.
std::string valueText(Random& random) {
  if (!oddChance(random, 25)) return numberText(random);
  static constexpr const char* others[] = {"null", "true", "\"x\"", "{}", "[]", "[1]"};
  return others[random.below(std::size(others))];
}

// A key, mostly as the record spells it.
std::string keyText(Random& random, std::string_view name) {
  std::string key(name);
  if (oddChance(random, 40)) {
    for (char& c : key) c = static_cast<char>(c ^ 0x20);  // another case
  } else if (oddChance(random, 60)) {
    key = "Unknown";
  }
  return '"' + key + '"';
}

std::string spaces(Random& random) {
  return random.chance(30) ? std::string(" \t\n\r").substr(random.below(4), 1) : "";
}

void appendRecord(std::string& line, Random& random, bool missile) {
  static constexpr const char* numberFields[] = {"Energy",    "Rotation", "VelocityX",
                                                 "VelocityY", "X",        "Y"};
  static constexpr const char* kinds[] = {"NORMAL", "SEEKING", "MINE", "caf\xC3\xA9", "a\\\"b"};
  line += '{';
  bool first = true;
  const auto member = [&](std::string_view name, const std::string& value) {
    if (random.chance(30)) return;  // a missing key
    if (!first) line += ',';
    first = false;
    line += spaces(random) + keyText(random, name) + spaces(random) + ':' + spaces(random) + value;
  };
  for (const char* name : numberFields) member(name, valueText(random));
  const auto integer = [&] {
    if (oddLine) return valueText(random);
    return std::to_string((random.next() >> random.below(64)) % 1'000'000'000'000'000'000);
  };
  member("Id", integer());
  if (missile || random.chance(20)) {
    member("Owner", integer());
    member("Type", '"' + std::string(kinds[random.below(oddLine ? std::size(kinds) : 3)]) + '"');
  }
  if (random.chance(20)) member("Rotation", valueText(random));  // a repeated key
  line += '}';
}

std::string generatedLine(Random& random) {
  std::string line = R"({"Messagetype":"gamestate",)";
  if (random.chance(2)) line += R"("Tick":)" + numberText(random) + ',';
  line += R"("Gamestate":{"Missiles":[)";
  const auto missiles = random.below(random.chance(10) ? 200 : 12);
  for (std::uint64_t i = 0; i < missiles; ++i) {
    if (i > 0) line += ',';
    if (oddChance(random, 40)) {
      line += "null";
    } else {
      appendRecord(line, random, true);
    }
  }
  line += R"(],"Others":[)";
  const auto ships = random.below(12);
  for (std::uint64_t i = 0; i < ships; ++i) {
    if (i > 0) line += ',';
    appendRecord(line, random, false);
  }
  line += R"(],"You":)";
  if (oddChance(random, 20)) {
    line += "null";
  } else {
    appendRecord(line, random, false);
  }
  line += "}}" + spaces(random);
  return line;
}

// The line with one to three bytes changed, dropped or added.
std::string mutated(std::string line, Random& random) {
  static constexpr std::string_view alphabet = R"({}[]:,"0123456789-+.eE nulltrx\)";
  const auto changes = 1 + random.below(3);
  for (std::uint64_t i = 0; i < changes && !line.empty(); ++i) {
    const auto at = random.below(line.size());
    const char c = alphabet[random.below(alphabet.size())];
    switch (random.below(3)) {
      case 0:
        line[at] = c;
        break;
      case 1:
        line.erase(at, 1);
        break;
      default:
        line.insert(at, 1, c);
        break;
    }
  }
  return line;
}

void compareGenerated(Tally& tally, int count) {
  Random random(20261217);
  for (int i = 0; i < count; ++i) {
    oddLine = i % 2 == 1;
    const std::string line = generatedLine(random);
    tally.compare(line);
    tally.compare(mutated(line, random));
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Compares the decoder with its general path alone, line for line.");
  int games = 40;
  int ticks = 2000;
  int players = 6;
  int generated = 150000;
  app.add_option("--games", games, "arena games to record")->check(CLI::NonNegativeNumber);
  app.add_option("--ticks", ticks, "ticks per game")->check(CLI::NonNegativeNumber);
  app.add_option("--players", players, "players per game")->check(CLI::PositiveNumber);
  app.add_option("--generated", generated, "generated lines (each also compared changed)")
      ->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);

  Tally recorded;
  compareRecorded(recorded, games, ticks, players);
  Tally made;
  compareGenerated(made, generated);
  fmt::print("recorded: {} lines, {} read directly, {} decoded differently\n", recorded.lines,
             recorded.direct, recorded.differ);
  fmt::print("generated: {} lines, {} read directly, {} decoded differently\n", made.lines,
             made.direct, made.differ);
  return recorded.differ + made.differ == 0 ? 0 : 1;
}
