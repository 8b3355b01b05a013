// Checks that the pilot's decision gives exactly the answers of the reference
// decision (bench/decision_reference.hpp), the decision as it was before its
// speed-up: the same commands, the same number of prediction steps and the
// same random draws, state for state.
//
// The states come from two sources:
//   recorded   arena games played tick by tick (arena/game), every player
//              driven by the decision at its own odds; each player's state
//              line is written by the arena's state writer and decoded by the
//              bot's own decoder, as in a real game;
//   generated  states drawn from a fixed-seed generator: any number of ships
//              (absent entries among them), some placed on the predicted
//              missile's path, and edge values (the field's edges, the well's
//              rim, zero, negative and huge energies, NaN, infinities).
//
// Exit status 0 when every answer matched, 1 when one differed (the first
// ones are printed), 2 for a bad command line.
//
// With --measure, runs one decision on the benchmark's state for a number of
// ships, many times, for an instruction count under callgrind:
//   valgrind --tool=callgrind decision_compare --measure current --ships 10 --repeat 200
// (--ships -1: the states of three recorded games, each run --repeat times).
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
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
#include "bench/decision_reference.hpp"
#include "bench/decision_states.hpp"
#include "link/parse.hpp"
#include "pilot/decision.hpp"
#include "pilot/random.hpp"
#include "world/missile.hpp"

namespace flywild {
namespace {

using bench::uniform;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// What was compared, and the first differences.
struct Tally {
  std::int64_t states = 0;
  std::int64_t differences = 0;
  std::int64_t missiles = 0;  // states answered with MISSILE
  std::int64_t commands = 0;  // commands sent
  std::map<int, std::int64_t> bySteps;
  std::map<int, std::int64_t> byShips;
};

std::string describe(const Decision& decision) {
  std::string text = fmt::format("steps {} [", decision.steps);
  for (const std::string_view command : decision.commands) text += fmt::format(" {}", command);
  return text + " ]";
}

// Runs both decisions on state from the same random generator and odds;
// returns the current decision's answer and leaves random as it left it.
Decision compare(const char* source, const GameState* state, const Odds& odds, Random& random,
                 Prediction& current, Prediction& old, Tally& tally) {
  Random referenceRandom = random;
  const Decision expected = reference::decide(state, odds, referenceRandom, old);
  const Decision got = decide(state, odds, random, current);
  ++tally.states;
  ++tally.bySteps[got.steps];
  ++tally.byShips[state != nullptr ? static_cast<int>(state->Others.size()) : -1];
  const bool same = got.steps == expected.steps &&
                    std::equal(got.commands.begin(), got.commands.end(), expected.commands.begin(),
                               expected.commands.end()) &&
                    random == referenceRandom;
  if (!same) {
    if (++tally.differences <= 10) {
      std::printf("%s state %lld: reference %s, current %s\n", source,
                  static_cast<long long>(tally.states), describe(expected).c_str(),
                  describe(got).c_str());
    }
  }
  if (got.commands.size() == 1 && *got.commands.begin() == "MISSILE") ++tally.missiles;
  tally.commands += static_cast<std::int64_t>(got.commands.size());
  return got;
}

Odds drawOdds(Random& random) {
  static constexpr std::int64_t kChoices[] = {0, 1, 1, 2, 3, 10, 23, 50, -1};
  return bench::drawOdds(random, kChoices);
}

// Plays `ticks` ticks of an arena game with `players` players, each driven by
// the decision, and compares both decisions on every state a player gets.
void compareRecorded(int players, int ticks, std::uint64_t seed, Tally& tally) {
  struct Pilot {
    Random random;
    Odds odds;
    Prediction current;
    Prediction old;
  };
  std::vector<Pilot> pilots;
  Random oddsSource(seed);
  pilots.reserve(static_cast<std::size_t>(players));
  for (int i = 0; i < players; ++i) {
    pilots.push_back(
        {Random(seed * 1000 + static_cast<std::uint64_t>(i)), drawOdds(oddsSource), {}, {}});
  }
  bench::playArenaGame(players, ticks, seed, [&](int i, Message& message) {
    Pilot& pilot = pilots[static_cast<std::size_t>(i)];
    const Decision decision = compare("recorded", message.Gamestate.get(), pilot.odds, pilot.random,
                                      pilot.current, pilot.old, tally);
    return std::vector<std::string_view>(decision.commands.begin(), decision.commands.end());
  });
}

// A coordinate: mostly anywhere on the field and a little beyond, sometimes
// an edge value.
double coordinate(Random& random) {
  constexpr double kEdges[] = {1,
                               -1,
                               0,
                               -0.0,
                               0.1,
                               -0.1,
                               0.1000000000000001,
                               1.0000000000000002,
                               -1.0000000000000002,
                               0.07071067811865475,
                               kNaN,
                               kInfinity};
  if (random.below(50) == 0) return kEdges[random.below(std::size(kEdges))];
  return uniform(random, -1.05, 1.05);
}

double velocity(Random& random) {
  constexpr double kEdges[] = {0, 0.05, -0.05, 0.0500000000000001, 0.2, kNaN};
  if (random.below(50) == 0) return kEdges[random.below(std::size(kEdges))];
  return uniform(random, -0.08, 0.08);
}

double energy(Random& random) {
  constexpr double kEdges[] = {0, 1, 0.5, 10, 9.999999999999998, -3, 1e300, kNaN, kInfinity};
  if (random.below(20) == 0) return kEdges[random.below(std::size(kEdges))];
  return uniform(random, 1, 3000);
}

Player randomShip(Random& random) {
  Player ship;
  ship.X = coordinate(random);
  ship.Y = coordinate(random);
  ship.VelocityX = velocity(random);
  ship.VelocityY = velocity(random);
  ship.Energy = energy(random);
  ship.Rotation = uniform(random, -7, 7);
  ship.Id = static_cast<std::int64_t>(random.below(1000));
  return ship;
}

// A ship near where the predicted missile will be after some steps, so that
// hits and near misses are common.
Player shipOnThePath(const Player& me, Random& random) {
  Player ship = randomShip(random);
  std::optional<Player> shooter = reference::move(me);
  if (!shooter) return ship;
  std::optional<Missile> missile = reference::shoot(*shooter, missileKinds::normal).missile;
  const auto steps = random.below(bench::kMostSteps);
  for (std::int64_t i = 0; i < steps && missile; ++i) missile = reference::move(*missile);
  if (!missile) return ship;
  const double spread = random.below(2) == 0 ? 0.02 : 0.2;
  ship.X = missile->X + uniform(random, -spread, spread);
  ship.Y = missile->Y + uniform(random, -spread, spread);
  return ship;
}

GameState generatedState(Random& random) {
  GameState state;
  if (random.below(50) != 0) state.You = randomShip(random);
  const std::int64_t shape = random.below(10);
  const std::int64_t ships = shape < 5   ? random.below(4)
                             : shape < 9 ? random.below(20)
                                         : random.below(121);
  for (std::int64_t i = 0; i < ships; ++i) {
    if (random.below(20) == 0) {
      state.Others.emplace_back();
    } else if (state.You && random.below(3) == 0) {
      state.Others.emplace_back(shipOnThePath(*state.You, random));
    } else {
      state.Others.emplace_back(randomShip(random));
    }
  }
  return state;
}

void compareGenerated(std::int64_t count, std::uint64_t seed, Tally& tally) {
  Random random(seed);
  Prediction current;
  Prediction old;
  for (std::int64_t i = 0; i < count; ++i) {
    const GameState state = generatedState(random);
    const Odds odds = drawOdds(random);
    Random pilotRandom(seed + static_cast<std::uint64_t>(i));
    compare("generated", random.below(1000) == 0 ? nullptr : &state, odds, pilotRandom, current,
            old, tally);
  }
}

void report(const char* source, const Tally& tally) {
  std::printf("%s: %lld states, %lld differences; %lld answered MISSILE, %lld commands\n", source,
              static_cast<long long>(tally.states), static_cast<long long>(tally.differences),
              static_cast<long long>(tally.missiles), static_cast<long long>(tally.commands));
  std::string steps = "  prediction steps (steps: states):";
  for (const auto& [count, states] : tally.bySteps) {
    steps += fmt::format(" {}:{}", count, states);
  }
  std::printf("%s\n", steps.c_str());
  std::int64_t few = 0;
  std::int64_t some = 0;
  std::int64_t many = 0;
  for (const auto& [ships, states] : tally.byShips) {
    (ships < 4 ? few : ships < 20 ? some : many) += states;
  }
  std::printf("  other ships: 0-3 in %lld states, 4-19 in %lld, 20 or more in %lld\n",
              static_cast<long long>(few), static_cast<long long>(some),
              static_cast<long long>(many));
}

// The states of recorded games with 4, 10 and 30 players, 200 ticks each.
std::vector<GameStatePtr> recordedStates() {
  std::vector<GameStatePtr> states;
  for (const int players : {4, 10, 30}) {
    Random random;
    Prediction prediction;
    bench::playArenaGame(
        players, 200, static_cast<std::uint64_t>(players), [&](int, Message& message) {
          std::vector<std::string_view> words;
          if (!message.Gamestate) return words;
          const Decision decision =
              reference::decide(message.Gamestate.get(), Odds{3, 3, 3}, random, prediction);
          words.assign(decision.commands.begin(), decision.commands.end());
          states.push_back(std::move(message.Gamestate));
          return words;
        });
  }
  return states;
}

// Runs one decision `repeat` times on the benchmark's state with `ships`
// other ships, or (ships < 0) once on every recorded state per repeat.
int measure(const std::string& which, int ships, int repeat) {
  std::vector<GameStatePtr> states;
  if (ships < 0) {
    states = recordedStates();
  } else {
    states.push_back(std::make_unique<GameState>(bench::makeState(ships)));
  }
  const Odds odds{10, 10, 10};
  Random random;
  Prediction prediction;
  std::int64_t commands = 0;
  for (int i = 0; i < repeat; ++i) {
    for (const GameStatePtr& state : states) {
      const Decision decision = which == "reference"
                                    ? reference::decide(state.get(), odds, random, prediction)
                                    : decide(state.get(), odds, random, prediction);
      commands += static_cast<std::int64_t>(decision.commands.size());
    }
  }
  std::printf("%s, %zu states, %d times: %lld commands\n", which.c_str(), states.size(), repeat,
              static_cast<long long>(commands));
  return 0;
}

}  // namespace
}  // namespace flywild

int main(int argc, char** argv) {
  CLI::App app{"Compares the pilot's decision with the reference decision, state for state."};
  std::int64_t generated = 300'000;
  int ticks = 600;
  std::vector<int> games{2, 4, 10, 30, 100};
  std::uint64_t seed = 1;
  std::string which;
  int ships = 10;
  int repeat = 100;
  app.add_option("--generated", generated, "generated states to compare")->capture_default_str();
  app.add_option("--ticks", ticks, "ticks of each recorded game")->capture_default_str();
  app.add_option("--games", games, "players of each recorded game")->capture_default_str();
  app.add_option("--seed", seed, "seed of the games and the generator")->capture_default_str();
  app.add_option("--measure", which, "only run one decision many times: current or reference")
      ->check(CLI::IsMember({"current", "reference"}));
  app.add_option("--ships", ships,
                 "with --measure: other ships in the state; -1: recorded states instead")
      ->capture_default_str();
  app.add_option("--repeat", repeat, "with --measure: how many states")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  if (!which.empty()) return flywild::measure(which, ships, repeat);

  flywild::Tally recorded;
  for (const int players : games) {
    flywild::compareRecorded(players, ticks, seed + static_cast<std::uint64_t>(players), recorded);
  }
  flywild::report("recorded", recorded);
  flywild::Tally generatedTally;
  flywild::compareGenerated(generated, seed, generatedTally);
  flywild::report("generated", generatedTally);
  return recorded.differences + generatedTally.differences == 0 ? 0 : 1;
}
