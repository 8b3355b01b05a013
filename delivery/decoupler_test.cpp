#include "delivery/decoupler.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include "support/channel/channel_testing.hpp"
#include "support/fibers/fibers.hpp"

namespace flywild {
namespace {

// The mailbox thread never returns, so each test's queues are allocated
// once and kept for the life of the test program, and the thread detached.
struct Queues {
  Channel<GameStatePtr> world;
  Channel<GameStatePtr> lastState;
  Channel<bool> kill;
};

Queues& startMailbox() {
  auto* queues = new Queues;  // lives as long as the detached thread
  std::thread([queues] {
    worldDecoupler(queues->world, queues->lastState, queues->kill);
  }).detach();
  return *queues;
}

GameStatePtr makeState(int ships) {
  auto state = std::make_unique<GameState>();
  state->Missiles.emplace_back(Missile{});
  state->Missiles.emplace_back(std::nullopt);
  for (int i = 0; i < ships; ++i) state->Others.emplace_back(Player{});
  return state;
}

// Polls condition until it holds or a minute passes; whether it holds.
template <class Condition>
bool waitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

int count(const std::string& text, const std::string& what) {
  int found = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++found;
  }
  return found;
}

TEST(DecouplerTest, WaitingPilotGetsTheStateAtOnce) {
  Queues& queues = startMailbox();
  GameStatePtr taken;
  testing::internal::CaptureStderr();
  std::thread pilot([&] { taken = queues.lastState.receive(); });
  const bool pilotWaits = waitUntil([&] { return waitingReceivers(queues.lastState) == 1; });
  GameStatePtr state = makeState(1);
  const GameState* sent = state.get();
  queues.world.send(std::move(state));
  pilot.join();
  // A later state, and then the (ignored) kill token, which the mailbox
  // takes only once it is back at its wait: both states are fully logged.
  queues.world.send(makeState(0));
  queues.kill.send(true);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pilotWaits);
  EXPECT_EQ(taken.get(), sent);
  EXPECT_EQ(count(log, " dlvrd state\n"), 2);
  EXPECT_EQ(count(log, " stateskip\n"), 1) << log;  // only the later one found nobody
}

TEST(DecouplerTest, BusyPilotGetsOnlyTheNewestState) {
  Queues& queues = startMailbox();
  testing::internal::CaptureStderr();
  const GameState* newest = nullptr;
  for (int i = 0; i < 3; ++i) {
    GameStatePtr state = makeState(i);
    newest = state.get();
    queues.world.send(std::move(state));  // completes without any pilot
  }
  // The mailbox takes the (ignored) kill token only once it is back at its
  // wait, so the third state has been handled before the pilot asks.
  queues.kill.send(true);
  const GameStatePtr taken = queues.lastState.receive();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(taken.get(), newest);
  EXPECT_EQ(count(log, " dlvrd state\n"), 3);
  EXPECT_EQ(count(log, " stateskip\n"), 3);
  // Each skip line pictures the state: two missiles, one absent, i ships.
  const std::string address = "0x[0-9a-f]+";
  EXPECT_TRUE(
      std::regex_search(log, std::regex(" &\\{\\[" + address + " <nil>\\] \\[\\] <nil>\\}\n")));
  EXPECT_TRUE(std::regex_search(log, std::regex(" &\\{\\[" + address + " <nil>\\] \\[" + address +
                                                " " + address + "\\] <nil>\\}\n")));
  // Nothing else is pending: the older states were dropped, not queued.
  GameStatePtr more;
  EXPECT_EQ(trySelect(onReceive(queues.lastState, more)), -1);
}

// Busy-waits for about `span`: sleeping would take far longer than the
// mailbox's own steps.
void busyWait(std::chrono::nanoseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// States numbered in the order sent. A state becomes pending, and then the
// pilot asks while a newer state arrives, at staggered moments, so that the
// mailbox finds both ready at once in some rounds; then the pilot asks again.
// However the races fall, the pilot never gets a state older than one it
// already had. The two sides wait for each other by polling, bounded by a
// deadline, and yield meanwhile: with the mailbox they are three threads on
// what may be fewer CPUs.
TEST(DecouplerTest, PilotNeverGetsAnOlderStateAfterANewerOne) {
  Queues& queues = startMailbox();
  testing::internal::CaptureStderr();
  std::int64_t sent = 0;
  const auto numbered = [&sent] {
    auto state = std::make_unique<GameState>();
    state->You.emplace().Id = ++sent;
    return GameStatePtr(std::move(state));
  };
  constexpr int kRounds = 1000;
  std::atomic<int> asked{0};
  std::atomic<int> firstAnswered{0};
  std::atomic<int> answered{0};
  std::atomic<bool> pilotFinished{false};
  std::vector<std::int64_t> taken;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const auto waitFor = [deadline](const std::atomic<int>& counter, int value) {
    while (counter.load() < value) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::yield();
    }
    return true;
  };
  std::thread pilot([&] {
    for (int round = 0; round < kRounds; ++round) {
      if (!waitFor(asked, round + 1)) break;
      busyWait(std::chrono::nanoseconds(round % 16 * 500));
      taken.push_back(queues.lastState.receive()->You->Id);
      firstAnswered = round + 1;
      taken.push_back(queues.lastState.receive()->You->Id);
      answered = round + 1;
    }
    pilotFinished = true;
  });
  int roundsDone = 0;
  for (int round = 0; round < kRounds; ++round) {
    queues.world.send(numbered());  // nobody asks yet: it becomes the pending state
    asked = round + 1;
    busyWait(std::chrono::nanoseconds(round / 16 % 16 * 500));
    queues.world.send(numbered());
    // The pilot's second question finds either nothing pending or a state
    // newer than its first answer; then a newer one still arrives for it.
    if (!waitFor(firstAnswered, round + 1)) break;
    busyWait(std::chrono::microseconds(50));
    queues.world.send(numbered());
    if (!waitFor(answered, round + 1)) break;
    roundsDone = round + 1;
  }
  // After a stall, states keep coming until the pilot has left its waits.
  for (int i = 0; i < 100000 && !pilotFinished; ++i) {
    queues.world.send(numbered());
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_TRUE(pilotFinished) << "the pilot is stuck";
  pilot.join();
  EXPECT_EQ(roundsDone, kRounds) << "a side stopped waiting for the other";
  testing::internal::GetCapturedStderr();
  int backwards = 0;
  for (std::size_t i = 1; i < taken.size(); ++i) backwards += taken[i] < taken[i - 1] ? 1 : 0;
  EXPECT_EQ(backwards, 0) << "times the pilot got an older state after a newer one";
}

TEST(DecouplerTest, KillTokenIsConsumedAndDeliveryGoesOn) {
  Queues& queues = startMailbox();
  queues.kill.send(true);
  testing::internal::CaptureStderr();
  queues.world.send(makeState(0));
  EXPECT_NE(queues.lastState.receive(), nullptr);
  testing::internal::GetCapturedStderr();
}

// As in the bot: the mailbox, a pilot and the dispatcher's side as fibers on
// two system threads. The pilot takes a state and then computes for long
// without waiting; meanwhile every newer state is still handed to the mailbox
// and skipped there, so the sender is never held up by the pilot.
TEST(DecouplerTest, OnFibersABusyPilotHoldsUpNeitherTheSenderNorTheMailbox) {
  constexpr int kStates = 5;
  auto* queues = new Queues;                // the mailbox never returns: kept
  auto* scheduler = new FiberScheduler(2);  // likewise, running for good
  // Static: the fibers may outlive a failed test.
  static std::atomic<int> sent{0};
  static std::atomic<bool> pilotDone{false};
  static std::atomic<bool> sawAllSent{false};
  testing::internal::CaptureStderr();
  scheduler->start([queues] {
    const GameStatePtr first = queues->lastState.receive();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sent < kStates && std::chrono::steady_clock::now() < deadline) {
    }
    sawAllSent = sent == kStates;
    pilotDone = true;
  });
  scheduler->start([queues] { worldDecoupler(queues->world, queues->lastState, queues->kill); });
  scheduler->start([queues] {
    for (int i = 0; i < kStates; ++i) queues->world.send(makeState(i));
    // The mailbox takes the (ignored) kill token only once it is back at its
    // wait: every state has been handled and logged then.
    queues->kill.send(true);
    sent = kStates;
  });
  std::thread([scheduler] { scheduler->run(); }).detach();
  const bool finished = waitUntil([] { return pilotDone.load(); });
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(sawAllSent);
  EXPECT_EQ(count(log, " dlvrd state\n"), kStates);
  EXPECT_GE(count(log, " stateskip\n"), 1) << log;
}

TEST(DecouplerTest, RenderWritesAddressesAndNil) {
  GameState state;
  state.You = Player{};
  EXPECT_EQ(render(GameState{}), "&{[] [] <nil>}");
  EXPECT_EQ(render(state), fmt::format("&{{[] [] {}}}", fmt::ptr(&*state.You)));
}

}  // namespace
}  // namespace flywild
