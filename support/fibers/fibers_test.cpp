#include "support/fibers/fibers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/channel/channel.hpp"
#include "support/channel/channel_testing.hpp"
#include "support/io/write_fully.hpp"

namespace flywild {
namespace {

using namespace std::chrono_literals;

// Polls condition, yielding to other fibers between looks, until it holds or
// a minute passes; whether it holds. Usable on fibers and threads.
template <class Condition>
bool waitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    fibers::yield();
    std::this_thread::sleep_for(100us);
  }
  return true;
}

TEST(FibersTest, RunReturnsOnceEveryFiberHasFinishedIncludingThoseStartedByFibers) {
  for (const int workers : {1, 2}) {
    FiberScheduler scheduler(workers);
    std::atomic<int> ran{0};
    scheduler.start([&] {
      ++ran;
      for (int i = 0; i < 2; ++i) scheduler.start([&] { ++ran; });
    });
    scheduler.run();
    EXPECT_EQ(ran, 3) << workers << " workers";
  }
}

// Fibers hand values back and forth, also when both share one worker, and a
// plain thread takes part as a partner of fibers.
TEST(FibersTest, FibersAndThreadsPassValuesBackAndForth) {
  constexpr int kRounds = 20000;
  for (const int workers : {1, 2}) {
    for (const bool threadPartner : {false, true}) {
      FiberScheduler scheduler(workers);
      Channel<int> ping;
      Channel<int> pong;
      std::vector<int> answers;
      auto echo = [&] {
        for (int i = 0; i < kRounds; ++i) pong.send(ping.receive() + 1);
      };
      std::thread partner;
      if (threadPartner) {
        partner = std::thread(echo);
      } else {
        scheduler.start(echo);
      }
      scheduler.start([&] {
        for (int i = 0; i < kRounds; ++i) {
          ping.send(i);
          answers.push_back(pong.receive());
        }
      });
      scheduler.run();
      if (partner.joinable()) partner.join();
      ASSERT_EQ(answers.size(), std::size_t{kRounds});
      for (int i = 0; i < kRounds; ++i) ASSERT_EQ(answers[i], i + 1);
    }
  }
}

// The bot's pilot case: a fiber hands over a command, takes the next state
// from a partner that waited to give it, and then computes for long without
// waiting. The two fibers it made ready must not wait for it: another worker
// takes them.
TEST(FibersTest, FibersMadeReadyBehindALongRunningFiberRunOnTheOtherWorker) {
  FiberScheduler scheduler(2);
  Channel<int> commands;
  Channel<int> states;
  std::atomic<bool> commandHandled{false};
  std::atomic<bool> mailboxBack{false};
  scheduler.start([&] {  // the dispatcher
    commands.receive();
    commandHandled = true;
  });
  scheduler.start([&] {  // the mailbox, with a state pending
    states.send(1);
    mailboxBack = true;
  });
  scheduler.start([&] {  // the pilot
    // The others park first, and the second worker falls asleep.
    ASSERT_TRUE(waitUntil([&] {
      return waitingReceivers(commands) == 1 && waitingSenders(states) == 1 &&
             fiber_detail::idleWorkers(scheduler) == 1;
    }));
    commands.send(1);
    states.receive();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!(commandHandled && mailboxBack) && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_TRUE(commandHandled);
    EXPECT_TRUE(mailboxBack);
  });
  scheduler.run();
}

// Writes into a pipe from a plain thread, and closes it at the end.
class FiberInputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(ends_), 0); }
  void TearDown() override {
    if (writer_.joinable()) writer_.join();
    ::close(ends_[0]);
    if (ends_[1] >= 0) ::close(ends_[1]);
  }

  int readEnd() const { return ends_[0]; }
  void write(const std::string& text) { ASSERT_TRUE(writeFully(ends_[1], text)); }
  void closeWriteEnd() {
    ::close(ends_[1]);
    ends_[1] = -1;
  }

  int ends_[2] = {-1, -1};
  std::thread writer_;
};

// A fiber waiting for input leaves its worker to the others: with one worker,
// the input comes only after another fiber has run. The end of the input is
// reported, and reported again to the next read (no new edge tells of it).
TEST_F(FiberInputTest, AWaitingReaderLeavesItsWorkerToOthersAndSeesTheEndEveryTime) {
  FiberScheduler scheduler(1);
  FiberInput input(readEnd());
  Channel<int> go;
  std::string received;
  std::atomic<bool> firstPartRead{false};
  std::vector<long> ends;
  scheduler.start([&] {
    char buffer[4];  // smaller than what comes, so that a read leaves some behind
    for (;;) {
      const long got = input.read(buffer, sizeof buffer);
      ASSERT_GE(got, 0) << errno;
      if (got == 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
      if (received == "hello, ") firstPartRead = true;
    }
    ends.push_back(input.read(buffer, sizeof buffer));
  });
  scheduler.start([&] { go.send(1); });
  writer_ = std::thread([&] {
    go.receive();
    write("hello, ");
    // The reader has taken all there was and waits again, parked: its
    // worker, the only one, has nothing else to run.
    EXPECT_TRUE(
        waitUntil([&] { return firstPartRead && fiber_detail::idleWorkers(scheduler) == 1; }));
    write("fibers");
    closeWriteEnd();
  });
  scheduler.run();
  EXPECT_EQ(received, "hello, fibers");
  EXPECT_EQ(ends, std::vector<long>{0});
}

// A regular file cannot be watched: reads on a fiber go to the file, and the
// refusal is logged once, not tried and logged again at every read.
TEST(FiberInputFileTest, AnInputThatCannotBeWatchedIsReadDirectlyAndLoggedOnce) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(writeFully(::fileno(file), "abcdef"));
  ASSERT_EQ(::lseek(::fileno(file), 0, SEEK_SET), 0);
  FiberInput input(::fileno(file));
  std::string received;
  std::vector<long> got;
  testing::internal::CaptureStderr();
  FiberScheduler scheduler(1);
  scheduler.start([&] {
    char buffer[4];
    for (int i = 0; i < 4; ++i) {
      got.push_back(input.read(buffer, sizeof buffer));
      if (got.back() > 0) received.append(buffer, static_cast<std::size_t>(got.back()));
    }
  });
  scheduler.run();
  const std::string log = testing::internal::GetCapturedStderr();
  std::fclose(file);
  EXPECT_EQ(received, "abcdef");
  EXPECT_EQ(got, (std::vector<long>{4, 2, 0, 0}));
  const std::string refusal =
      " cannot be watched (Operation not permitted): its reads block a worker\n";
  EXPECT_EQ(log.find(refusal), log.rfind(refusal)) << log;
  EXPECT_NE(log.find(refusal), std::string::npos) << log;
}

TEST_F(FiberInputTest, OnAPlainThreadAReadBlocksAsReadDoes) {
  FiberInput input(readEnd());
  write("abc");
  char buffer[8];
  EXPECT_EQ(input.read(buffer, sizeof buffer), 3);
  closeWriteEnd();
  EXPECT_EQ(input.read(buffer, sizeof buffer), 0);
}

}  // namespace
}  // namespace flywild
