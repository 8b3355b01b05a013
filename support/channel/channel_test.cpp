#include "support/channel/channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "support/channel/channel_testing.hpp"

namespace flywild {
namespace {

TEST(ChannelTest, SendWaitsForReceiverAndHandsOverTheValue) {
  Channel<std::unique_ptr<int>> channel;
  std::thread sender([&] { channel.send(std::make_unique<int>(7)); });
  const std::unique_ptr<int> value = channel.receive();
  sender.join();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 7);
}

TEST(ChannelTest, OfferFailsAtOnceWithoutAWaitingReceiver) {
  Channel<std::unique_ptr<int>> channel;
  auto value = std::make_unique<int>(3);
  EXPECT_FALSE(channel.offer(value));
  ASSERT_NE(value, nullptr);  // a failed offer keeps the value with the caller
  EXPECT_EQ(*value, 3);
}

TEST(ChannelTest, OfferHandsOverToAWaitingReceiver) {
  Channel<int> channel;
  std::atomic<int> received{0};
  std::thread receiver([&] { received = channel.receive(); });
  int value = 11;
  // Succeeds once the receiver waits.
  for (int i = 0; i < 600'000 && waitingReceivers(channel) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const bool handedOver = channel.offer(value);
  if (!handedOver) channel.send(value);  // lets the receiver go all the same
  receiver.join();
  EXPECT_TRUE(handedOver);
  EXPECT_EQ(received, 11);
}

TEST(ChannelTest, SelectCompletesTheCaseThatBecomesReady) {
  Channel<int> numbers;
  Channel<std::string> words;
  Channel<bool> stop;
  std::thread partner([&] {
    words.send("hello");
    int taken = numbers.receive();
    stop.send(taken == 5);
  });
  std::string word;
  int number = 5;
  bool token = false;
  // The partner first offers a word; our send of 5 cannot complete before.
  EXPECT_EQ(select(onSend(numbers, number), onReceive(words, word)), 1);
  EXPECT_EQ(word, "hello");
  EXPECT_EQ(select(onSend(numbers, number), onReceive(stop, token)), 0);
  EXPECT_EQ(select(onReceive(words, word), onReceive(stop, token)), 1);
  EXPECT_TRUE(token);
  partner.join();
}

TEST(ChannelTest, TrySelectReturnsMinusOneWhenNothingIsReady) {
  Channel<int> a;
  Channel<int> b;
  int x = 0;
  int y = 1;
  EXPECT_EQ(trySelect(onReceive(a, x), onSend(b, y)), -1);
}

// Both cases wait on the same parked sender, so both are ready at the same
// moment; each must be chosen about half of the time.
TEST(ChannelTest, ChoiceAmongReadyCasesIsUniform) {
  constexpr int kRounds = 4000;
  Channel<int> channel;
  std::thread sender([&] {
    for (int i = 0; i < kRounds; ++i) channel.send(i);
  });
  std::array<int, 2> chosen{};
  int into0 = 0;
  int into1 = 0;
  for (int i = 0; i < kRounds; ++i) {
    int fired = -1;
    while ((fired = trySelect(onReceive(channel, into0), onReceive(channel, into1))) < 0) {
      std::this_thread::yield();
    }
    ++chosen[static_cast<std::size_t>(fired)];
  }
  sender.join();
  // Binomial(4000, 0.5): standard deviation about 32; allow six of them.
  EXPECT_NEAR(chosen[0], kRounds / 2, 190) << chosen[0] << " / " << chosen[1];
}

// Producers send numbered values on overlapping channels, some through
// multi-way waits that also receive; consumers take them through multi-way
// waits. Every value must arrive exactly once, and nothing may deadlock.
TEST(ChannelTest, StressEveryValueDeliveredExactlyOnce) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 5000;
  constexpr int kTotal = kProducers * kPerProducer;
  std::array<Channel<int>, 3> lanes;
  Channel<int> relay;  // values a consumer hands on to another consumer
  std::vector<std::atomic<int>> seen(kTotal);
  std::atomic<int> delivered{0};

  std::vector<std::thread> threads;
  for (int producer = 0; producer < kProducers; ++producer) {
    threads.emplace_back([&, producer] {
      for (int i = 0; i < kPerProducer; ++i) {
        int value = producer * kPerProducer + i;
        Channel<int>& first = lanes[static_cast<std::size_t>(i % 3)];
        Channel<int>& second = lanes[static_cast<std::size_t>((i + producer) % 3)];
        int copy = value;
        select(onSend(first, value), onSend(second, copy));
      }
    });
  }
  const auto record = [&](int value) {
    if (value < 0) return;
    seen[static_cast<std::size_t>(value)].fetch_add(1);
    delivered.fetch_add(1);
  };
  constexpr int kConsumers = 3;
  for (int consumer = 0; consumer < kConsumers; ++consumer) {
    threads.emplace_back([&, consumer] {
      int value = 0;
      while (true) {
        Channel<int>& mine = lanes[static_cast<std::size_t>(consumer)];
        Channel<int>& next = lanes[static_cast<std::size_t>((consumer + 1) % 3)];
        const int fired =
            select(onReceive(mine, value), onReceive(next, value), onReceive(relay, value));
        if (value == -1) return;  // stop marker
        if (fired == 0 && value % 7 == 0) {
          // Hand some values on through the relay, or record them when no
          // other consumer is waiting there right now.
          int handed = value;
          if (!relay.offer(handed)) record(value);
          continue;
        }
        record(value);
      }
    });
  }
  for (int producer = 0; producer < kProducers; ++producer)
    threads[static_cast<std::size_t>(producer)].join();
  for (int consumer = 0; consumer < kConsumers; ++consumer) relay.send(-1);
  for (int consumer = 0; consumer < kConsumers; ++consumer) {
    threads[static_cast<std::size_t>(kProducers + consumer)].join();
  }
  EXPECT_EQ(delivered.load(), kTotal);
  EXPECT_TRUE(
      std::all_of(seen.begin(), seen.end(), [](const std::atomic<int>& n) { return n == 1; }));
}

// One token, three threads that each wait for it among other cases: exactly
// one takes it.
TEST(ChannelTest, OneTokenReachesExactlyOneOfSeveralWaiters) {
  Channel<bool> kill;
  Channel<int> never;
  Channel<int> release;
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      bool token = false;
      int unused = 0;
      if (select(onReceive(kill, token), onReceive(never, unused), onReceive(release, unused)) ==
          0) {
        taken.fetch_add(1);
      }
    });
  }
  kill.send(true);
  for (int i = 0; i < 2; ++i) release.send(0);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(taken.load(), 1);
}

}  // namespace
}  // namespace flywild
