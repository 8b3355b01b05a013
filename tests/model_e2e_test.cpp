// The real bot against its own model: thousands of random states go over
// TCP one at a time, and every command that comes back must be the one the
// pilot's decision, fed the same states with the same fixed-seed draws,
// predicts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "pilot/decision.hpp"
#include "tests/harness.hpp"

namespace flywild::testing {
namespace {

std::string shipJson(const Player& ship) {
  return fmt::format(
      R"({{"Energy":{},"Rotation":{},"VelocityX":{},"VelocityY":{},"X":{},"Y":{},"Id":{}}})",
      ship.Energy, ship.Rotation, ship.VelocityX, ship.VelocityY, ship.X, ship.Y, ship.Id);
}

std::string stateJson(const GameState& state) {
  std::string others;
  for (const auto& ship : state.Others) {
    if (!others.empty()) others += ',';
    others += ship ? shipJson(*ship) : "null";
  }
  return fmt::format(
      R"({{"Messagetype":"gamestate","Gamestate":{{"Missiles":[],"Others":[{}],"You":{}}}}})"
      "\n",
      others, shipJson(*state.You));
}

// A random state whose own ship is alive and away from the centre, so that
// the bot always answers (with "MISSILE" or, as thrust odds are 1,
// "ACCELERATE" first).
GameState randomState(std::mt19937_64& generator) {
  std::uniform_real_distribution<double> position(-1.0, 1.0);
  std::uniform_real_distribution<double> velocity(-0.05, 0.05);
  std::uniform_real_distribution<double> energy(1.0, 2000.0);
  std::uniform_real_distribution<double> angle(-7.0, 7.0);
  const auto ship = [&] {
    Player player;
    player.Energy = energy(generator);
    player.Rotation = angle(generator);
    player.VelocityX = velocity(generator);
    player.VelocityY = velocity(generator);
    player.X = position(generator);
    player.Y = position(generator);
    player.Id = static_cast<std::int64_t>(generator() % 1000);
    return player;
  };
  GameState state;
  do {
    state.You = ship();
  } while (std::hypot(state.You->X, state.You->Y) < 0.3);
  const auto count = generator() % 9;
  for (std::size_t i = 0; i < count; ++i) {
    if (generator() % 10 == 0) {
      state.Others.emplace_back(std::nullopt);
    } else {
      state.Others.emplace_back(ship());
    }
  }
  return state;
}

TEST(ModelEndToEnd, EveryStateGetsTheCommandsTheModelPredicts) {
  constexpr int kStates = 2000;
  const Odds odds{3, 3, 1};
  LoopbackServer server;
  Child bot(FLYWILD_BINARY, {"-port", std::to_string(server.port()), "-wandl", "3", "-wandr", "3",
                             "-thrust", "1"});
  ASSERT_TRUE(server.accept());
  ASSERT_EQ(server.readLine(), "NAME revevuru");

  std::mt19937_64 generator(20261216);
  Random model;
  Prediction scratch;
  int fired = 0;
  int turned = 0;
  for (int i = 0; i < kStates; ++i) {
    const GameState state = randomState(generator);
    const Decision decision = decide(&state, odds, model, scratch);
    ASSERT_FALSE(decision.commands.empty()) << stateJson(state);
    ASSERT_TRUE(server.write(stateJson(state)));
    for (const std::string_view expected : decision.commands) {
      ASSERT_EQ(server.readLine(), std::string(expected)) << "state " << i << ": " << stateJson(state);
    }
    fired += decision.commands.size() == 1 && *decision.commands.begin() == "MISSILE";
    turned += decision.commands.size() == 2;
  }
  server.close();
  EXPECT_EQ(bot.wait(), 0);
  // The random states exercise every branch.
  EXPECT_GT(fired, 0);
  EXPECT_GT(turned, 0);
}

}  // namespace
}  // namespace flywild::testing
