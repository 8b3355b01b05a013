#include "pilot/pilot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "world/commands.hpp"
#include "world/fixtures.hpp"

namespace flywild {
namespace {

Player atRest(double x, double y) {
  return fixtures::ship(x, y, 0, 0, 1000);
}

// The own ship at rest at (0.5, 0.5), with the given other ships.
GameStatePtr stateWith(std::vector<std::optional<Player>> others) {
  auto state = std::make_unique<GameState>();
  state->You = atRest(0.5, 0.5);
  state->Others = std::move(others);
  return state;
}

// The next command the pilot sends, or absent when it waits for a state
// instead. It is then handed a state without an own ship, which it answers
// with nothing, so a missing or extra command fails the test rather than
// hanging it.
std::optional<std::string_view> nextCommand(Channel<GameStatePtr>& world,
                                            Channel<std::string_view>& cmd) {
  std::string_view command;
  GameStatePtr idle = std::make_unique<GameState>();
  if (select(onReceive(cmd, command), onSend(world, idle)) == 0) return command;
  return std::nullopt;
}

TEST(FlyWild, SendsEachStatesCommandsInOrderAndStopsOnKill) {
  Channel<GameStatePtr> world;
  Channel<std::string_view> cmd;
  Channel<bool> kill;
  testing::internal::CaptureStderr();
  // Odds of 1 draw 0 every time, so the answers do not depend on where the
  // process-wide generator stands.
  std::thread pilot([&] { flyWild(world, cmd, kill, 1, 1, 1); });

  world.send(stateWith({atRest(0.3, 0.7)}));
  EXPECT_EQ(nextCommand(world, cmd), commands::accelerate);
  EXPECT_EQ(nextCommand(world, cmd), commands::right);
  EXPECT_EQ(nextCommand(world, cmd), std::nullopt);

  world.send(stateWith({atRest(-0.5, 0.5)}));
  EXPECT_EQ(nextCommand(world, cmd), commands::missile);
  EXPECT_EQ(nextCommand(world, cmd), std::nullopt);

  world.send(nullptr);
  EXPECT_EQ(nextCommand(world, cmd), std::nullopt);

  world.send(stateWith({}));
  EXPECT_EQ(nextCommand(world, cmd), commands::accelerate);
  EXPECT_EQ(nextCommand(world, cmd), commands::left);
  EXPECT_EQ(nextCommand(world, cmd), std::nullopt);

  kill.send(true);
  pilot.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(" pilotgone\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace flywild
