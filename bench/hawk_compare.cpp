// Checks that hawk's decision gives exactly the choices of the reference
// (bench/hawk_reference.hpp), the same play in plain form, without shortcuts:
// the same turn, thrust, shot and evasion, state for state.
//
// The states come from three sources:
//   harness    the measuring server's states (bench/harness), quiet and
//              firing, small and large;
//   recorded   arena games played tick by tick (arena/game), half of the
//              players driven by hawk and half by flyWild's decision at
//              drawn odds; each player's state line is written by the
//              arena's state writer and decoded by the bot's own decoder;
//   generated  states drawn from a fixed-seed generator: any number of ships
//              and missiles of every kind (absent entries among them), some
//              missiles aimed at the own ship, ships near the well, and edge
//              values (the field's edges, zero, negative and huge energies,
//              NaN, infinities).
//
// Exit status 0 when every choice matched, 1 when one differed (the first
// ones are printed), 2 for a bad command line.
//
// With --measure, runs one decision on one kind of state many times, for an
// instruction count under callgrind (bench/hawk_instructions.sh):
//   valgrind --tool=callgrind hawk_compare --measure hawk --state small --repeat 200
// WHICH is hawk, reference (hawk's play in plain form) or flywild (flyWild's
// decision at the odds the harness runs it with); --state small and large
// are the harness's quiet states, recorded the states of three recorded
// games.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "arena/game/game.hpp"
#include "arena/server/state_json.hpp"
#include "bench/compare_games.hpp"
#include "bench/harness/gameserver_states.hpp"
#include "bench/hawk_reference.hpp"
#include "examples/hawk/hawk.hpp"
#include "link/parse.hpp"
#include "pilot/decision.hpp"
#include "pilot/random.hpp"
#include "support/random/splitmix.hpp"
#include "world/missile.hpp"

namespace flywild {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// What was compared, and the first differences.
struct Tally {
  std::int64_t states = 0;
  std::int64_t differences = 0;
  std::map<std::string, std::int64_t> byChoice;
};

std::string describe(bool accelerate, int turn, bool fire, bool evading) {
  return fmt::format("{}{}{}{}", accelerate ? "A" : "-",
                     turn > 0   ? "L"
                     : turn < 0 ? "R"
                                : "-",
                     fire ? "F" : "-", evading ? "e" : "-");
}

// The two deciders, kept between states as a bot keeps its decision.
struct Deciders {
  hawk::Hawk current;
  hawk::reference::Hawk old;
};

hawk::Choice compare(const char* source, const GameState& state, Deciders& deciders, Tally& tally) {
  const hawk::reference::Choice expected = deciders.old.choose(state);
  const hawk::Choice got = deciders.current.choose(state);
  ++tally.states;
  const std::string gotText = describe(got.accelerate, got.turn, got.fire, got.evading);
  ++tally.byChoice[gotText];
  const std::string expectedText =
      describe(expected.accelerate, expected.turn, expected.fire, expected.evading);
  if (gotText != expectedText && ++tally.differences <= 10) {
    std::printf("%s state %lld: reference %s, current %s\n", source,
                static_cast<long long>(tally.states), expectedText.c_str(), gotText.c_str());
  }
  return got;
}

GameStatePtr decode(const std::string& line) {
  std::string_view text = line;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return std::move(parse(text).Gamestate);
}

std::vector<bench::StateShape> harnessShapes() {
  return {{10, 50}, {100, 1000}, {1, 0}, {3, 10}};
}

void compareHarness(Tally& tally) {
  Deciders deciders;
  for (const bench::StateShape shape : harnessShapes()) {
    for (const std::string& line : {bench::quietState(shape), bench::firingState(shape)}) {
      const GameStatePtr state = decode(line);
      if (state) compare("harness", *state, deciders, tally);
    }
  }
}

Odds drawOdds(Random& random) {
  static constexpr std::int64_t kChoices[] = {0, 1, 2, 3, 10, 23, 50};
  return bench::drawOdds(random, kChoices);
}

// Plays `ticks` ticks of an arena game with `players` players, the odd ones
// driven by hawk and the even ones by flyWild's decision, and compares both
// hawk decisions on every state any player gets.
void compareRecorded(int players, int ticks, std::uint64_t seed, Tally& tally) {
  struct Pilot {
    Deciders hawk;
    Random random;
    Odds odds;
    Prediction prediction;
  };
  std::vector<std::unique_ptr<Pilot>> pilots;
  Random oddsSource(seed);
  pilots.reserve(static_cast<std::size_t>(players));
  for (int i = 0; i < players; ++i) {
    pilots.push_back(std::make_unique<Pilot>(
        Pilot{{}, Random(seed * 1000 + static_cast<std::uint64_t>(i)), drawOdds(oddsSource), {}}));
  }
  bench::playArenaGame(players, ticks, seed, [&](int i, Message& message) {
    std::vector<std::string_view> words;
    if (!message.Gamestate) return words;
    Pilot& pilot = *pilots[static_cast<std::size_t>(i)];
    const hawk::Choice choice = compare("recorded", *message.Gamestate, pilot.hawk, tally);
    if (i % 2 == 0) {
      if (choice.accelerate) words.push_back(commands::accelerate);
      if (choice.turn > 0) words.push_back(commands::left);
      if (choice.turn < 0) words.push_back(commands::right);
      if (choice.fire) words.push_back(commands::missile);
    } else {
      const Decision decision =
          decide(message.Gamestate.get(), pilot.odds, pilot.random, pilot.prediction);
      words.assign(decision.commands.begin(), decision.commands.end());
    }
    return words;
  });
}

double uniform(Random& random, double low, double high) {
  return low + (high - low) * unitInterval(random.next());
}

// Mostly anywhere on the field and a little beyond, sometimes an edge value.
double coordinate(Random& random) {
  constexpr double kEdges[] = {
      1, -1, 0, -0.0, 0.1, -0.1, 0.1000000000000001, 1.0000000000000002, kNaN, kInfinity};
  if (random.below(50) == 0) return kEdges[random.below(std::size(kEdges))];
  return uniform(random, -1.05, 1.05);
}

double velocity(Random& random) {
  constexpr double kEdges[] = {0, 0.05, -0.05, 0.0500000000000001, 0.2, kNaN};
  if (random.below(50) == 0) return kEdges[random.below(std::size(kEdges))];
  return uniform(random, -0.06, 0.06);
}

double energy(Random& random, double high) {
  constexpr double kEdges[] = {0, 1, 2, 0.5, 10, 21, -3, 1e300, kNaN, kInfinity};
  if (random.below(20) == 0) return kEdges[random.below(std::size(kEdges))];
  return uniform(random, 1, high);
}

Player randomShip(Random& random) {
  Player ship;
  ship.X = coordinate(random);
  ship.Y = coordinate(random);
  if (random.below(8) == 0) {  // near the well
    ship.X = uniform(random, -0.3, 0.3);
    ship.Y = uniform(random, -0.3, 0.3);
  }
  ship.VelocityX = velocity(random);
  ship.VelocityY = velocity(random);
  ship.Energy = energy(random, 3000);
  ship.Rotation = uniform(random, -7, 7);
  ship.Id = static_cast<std::int64_t>(random.below(1000));
  return ship;
}

Missile randomMissile(const std::optional<Player>& me, Random& random) {
  constexpr std::string_view kKinds[] = {missileKinds::normal, missileKinds::normal,
                                         missileKinds::seeking, missileKinds::mine, "OTHER"};
  Missile missile;
  missile.Type = std::string(kKinds[random.below(std::size(kKinds))]);
  missile.X = coordinate(random);
  missile.Y = coordinate(random);
  missile.VelocityX = velocity(random);
  missile.VelocityY = velocity(random);
  missile.Energy = energy(random, 1000);
  missile.Rotation = uniform(random, -7, 7);
  missile.Id = static_cast<std::int64_t>(random.below(100000));
  missile.Owner = static_cast<std::int64_t>(random.below(1000));
  if (me && random.below(3) == 0) {
    // Aimed at the own ship from a little way off.
    const double angle = uniform(random, 0, 6.3);
    const double distance = uniform(random, 0.05, 0.8);
    const double speed = uniform(random, 0.01, 0.05);
    missile.X = me->X + distance * std::cos(angle);
    missile.Y = me->Y + distance * std::sin(angle);
    missile.VelocityX = -speed * std::cos(angle) + uniform(random, -0.005, 0.005);
    missile.VelocityY = -speed * std::sin(angle) + uniform(random, -0.005, 0.005);
  }
  if (me && random.below(10) == 0) missile.Owner = me->Id;
  return missile;
}

GameState generatedState(Random& random) {
  GameState state;
  if (random.below(50) != 0) state.You = randomShip(random);
  const std::int64_t shape = random.below(10);
  const std::int64_t ships = shape < 5 ? random.below(4) : shape < 9 ? random.below(20) : 120;
  const std::int64_t missiles = shape < 3 ? 0 : shape < 9 ? random.below(40) : 400;
  for (std::int64_t i = 0; i < ships; ++i) {
    if (random.below(20) == 0) {
      state.Others.emplace_back();
    } else {
      state.Others.emplace_back(randomShip(random));
    }
  }
  for (std::int64_t i = 0; i < missiles; ++i) {
    if (random.below(20) == 0) {
      state.Missiles.emplace_back();
    } else {
      state.Missiles.emplace_back(randomMissile(state.You, random));
    }
  }
  return state;
}

void compareGenerated(std::int64_t count, std::uint64_t seed, Tally& tally) {
  Random random(seed);
  Deciders deciders;
  for (std::int64_t i = 0; i < count; ++i) {
    compare("generated", generatedState(random), deciders, tally);
  }
}

void report(const char* source, const Tally& tally) {
  std::printf("%s: %lld states, %lld differences\n", source, static_cast<long long>(tally.states),
              static_cast<long long>(tally.differences));
  std::string choices = "  choices (thrust, turn, fire, evading: states):";
  for (const auto& [choice, states] : tally.byChoice) {
    choices += fmt::format(" {}:{}", choice, states);
  }
  std::printf("%s\n", choices.c_str());
}

// The states of recorded games with 4, 10 and 30 players, 200 ticks each,
// every player driven by hawk.
std::vector<GameStatePtr> recordedStates() {
  std::vector<GameStatePtr> states;
  for (const int players : {4, 10, 30}) {
    hawk::Hawk hawk;
    bench::playArenaGame(players, 200, static_cast<std::uint64_t>(players),
                         [&](int, Message& message) {
                           std::vector<std::string_view> words;
                           if (!message.Gamestate) return words;
                           Orders orders;
                           hawk(*message.Gamestate, orders);
                           words.assign(orders.begin(), orders.end());
                           states.push_back(std::move(message.Gamestate));
                           return words;
                         });
  }
  return states;
}

// Runs one decision `repeat` times on the chosen states.
int measure(const std::string& which, const std::string& kind, int repeat) {
  std::vector<GameStatePtr> states;
  if (kind == "recorded") {
    states = recordedStates();
  } else {
    states.push_back(decode(bench::quietState(kind == "small" ? bench::StateShape{10, 50}
                                                              : bench::StateShape{100, 1000})));
  }
  hawk::Hawk current;
  hawk::reference::Hawk old;
  const Odds odds{1, 1, 0};  // as the harness runs flyWild
  Random random;
  Prediction prediction;
  std::int64_t commands = 0;
  for (int i = 0; i < repeat; ++i) {
    for (const GameStatePtr& state : states) {
      Orders orders;
      if (which == "hawk") {
        current(*state, orders);
      } else if (which == "reference") {
        old(*state, orders);
      } else {
        for (const std::string_view word : decide(state.get(), odds, random, prediction).commands) {
          orders.add(word);
        }
      }
      commands += static_cast<std::int64_t>(orders.size());
    }
  }
  std::printf("%s, %zu states, %d times: %lld commands\n", which.c_str(), states.size(), repeat,
              static_cast<long long>(commands));
  return 0;
}

}  // namespace
}  // namespace flywild

int main(int argc, char** argv) {
  CLI::App app{"Compares hawk's decision with its reference, state for state."};
  std::int64_t generated = 200'000;
  int ticks = 600;
  std::vector<int> games{2, 4, 10, 30};
  std::uint64_t seed = 1;
  std::string which;
  std::string kind = "small";
  int repeat = 100;
  app.add_option("--generated", generated, "generated states to compare")->capture_default_str();
  app.add_option("--ticks", ticks, "ticks of each recorded game")->capture_default_str();
  app.add_option("--games", games, "players of each recorded game")->capture_default_str();
  app.add_option("--seed", seed, "seed of the games and the generator")->capture_default_str();
  app.add_option("--measure", which, "only run one decision many times")
      ->check(CLI::IsMember({"hawk", "reference", "flywild"}));
  app.add_option("--state", kind, "with --measure: the states")
      ->check(CLI::IsMember({"small", "large", "recorded"}))
      ->capture_default_str();
  app.add_option("--repeat", repeat, "with --measure: how many times")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  if (!which.empty()) return flywild::measure(which, kind, repeat);

  flywild::Tally harness;
  flywild::compareHarness(harness);
  flywild::report("harness", harness);
  flywild::Tally recorded;
  for (const int players : games) {
    flywild::compareRecorded(players, ticks, seed + static_cast<std::uint64_t>(players), recorded);
  }
  flywild::report("recorded", recorded);
  flywild::Tally generatedTally;
  flywild::compareGenerated(generated, seed, generatedTally);
  flywild::report("generated", generatedTally);
  return harness.differences + recorded.differences + generatedTally.differences == 0 ? 0 : 1;
}
