// One handoff between two threads on the rendezvous queue, beside the floor
// for an OS-thread handoff on the same machine: a ping-pong on
// std::binary_semaphore and one on a bare futex word.
//
// Every benchmark is a ping-pong: the measuring thread hands a value to a
// partner thread, which hands one back. The time per iteration is one round
// trip, two handoffs; compare the rows with each other, not with one
// handoff. The select rows have the partner wait on 2 or 4 cases at once,
// as the dispatcher and the mailbox do, with the value arriving on one.
//
// The fiber row is the same ping-pong between two fibers on one system thread
// (support/fibers/fibers.hpp), as the bot's four threads run: a handoff parks one
// fiber and runs the other, with no system call.
//
// The wake rows measure something else: one handoff to a thread that has been
// asleep for a while, as every state meets the bot's threads after a pause
// between states. The time is from the start of the handoff to the moment the
// woken thread runs.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <semaphore>
#include <thread>

#include "support/channel/channel.hpp"
#include "support/fibers/fibers.hpp"

namespace {

using flywild::Channel;
using flywild::onReceive;
using flywild::select;

// The partner runs exactly as many round trips as the measuring loop.
template <class Partner>
void pingPong(benchmark::State& state, Partner partner, auto ping) {
  const auto rounds = static_cast<std::int64_t>(state.max_iterations);
  std::thread other([&] {
    for (std::int64_t i = 0; i < rounds; ++i) partner();
  });
  for (auto _ : state) ping();
  other.join();
}

void semaphorePingPong(benchmark::State& state) {
  std::binary_semaphore there(0), back(0);
  pingPong(
      state,
      [&] {
        there.acquire();
        back.release();
      },
      [&] {
        there.release();
        back.acquire();
      });
}

// A futex word that flips between 0 and 1: the waiter sleeps in the kernel
// until the word leaves the value it saw; no spinning at all.
struct FutexFlag {
  std::atomic<std::int32_t> word{0};

  void post() {
    word.store(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
  }
  void wait() {
    while (word.load(std::memory_order_acquire) == 0) {
      syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), FUTEX_WAIT_PRIVATE, 0, nullptr,
              nullptr, 0);
    }
    word.store(0, std::memory_order_relaxed);
  }
};

void futexPingPong(benchmark::State& state) {
  FutexFlag there, back;
  pingPong(
      state,
      [&] {
        there.wait();
        back.post();
      },
      [&] {
        there.post();
        back.wait();
      });
}

void channelPingPong(benchmark::State& state) {
  Channel<int> there, back;
  pingPong(
      state, [&] { back.send(there.receive()); },
      [&] {
        there.send(1);
        benchmark::DoNotOptimize(back.receive());
      });
}

void fiberPingPong(benchmark::State& state) {
  Channel<int> there, back;
  const auto rounds = static_cast<std::int64_t>(state.max_iterations);
  flywild::FiberScheduler scheduler(1);
  scheduler.start([&] {
    for (std::int64_t i = 0; i < rounds; ++i) back.send(there.receive());
  });
  scheduler.start([&] {
    for (auto _ : state) {
      there.send(1);
      benchmark::DoNotOptimize(back.receive());
    }
  });
  scheduler.run();
}

// The partner waits on `cases` channels at once; the value comes on the first.
void selectPingPong(benchmark::State& state) {
  Channel<int> there, back, idle1, idle2, idle3;
  const auto cases = state.range(0);
  int value = 0;
  pingPong(
      state,
      [&] {
        if (cases == 2) {
          select(onReceive(there, value), onReceive(idle1, value));
        } else {
          select(onReceive(there, value), onReceive(idle1, value), onReceive(idle2, value),
                 onReceive(idle3, value));
        }
        back.send(value);
      },
      [&] {
        there.send(1);
        benchmark::DoNotOptimize(back.receive());
      });
}

// A partner sleeps for 200 us between handoffs, long past any spin, so every
// handoff wakes a sleeping thread. `handOver` starts a handoff; the partner
// stamps the time it runs and the measuring thread waits for that stamp.
template <class HandOver, class Receive>
void wakeSleeper(benchmark::State& state, HandOver handOver, Receive receive) {
  using Clock = std::chrono::steady_clock;
  const auto rounds = static_cast<std::int64_t>(state.max_iterations);
  std::atomic<std::int64_t> ranAt{0};
  std::thread sleeper([&] {
    for (std::int64_t i = 0; i < rounds; ++i) {
      receive();
      ranAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    }
  });
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ranAt.store(0, std::memory_order_relaxed);
    const std::int64_t start = Clock::now().time_since_epoch().count();
    handOver();
    std::int64_t end = 0;
    while ((end = ranAt.load(std::memory_order_acquire)) == 0) {
    }
    state.SetIterationTime(static_cast<double>(end - start) * 1e-9);
  }
  sleeper.join();
}

void wakeFutex(benchmark::State& state) {
  FutexFlag flag;
  wakeSleeper(
      state, [&] { flag.post(); }, [&] { flag.wait(); });
}

void wakeChannel(benchmark::State& state) {
  Channel<int> channel;
  wakeSleeper(
      state, [&] { channel.send(1); }, [&] { benchmark::DoNotOptimize(channel.receive()); });
}

}  // namespace

BENCHMARK(wakeFutex)->Name("wake/futex")->UseManualTime()->Iterations(2000);
BENCHMARK(wakeChannel)->Name("wake/channel")->UseManualTime()->Iterations(2000);
BENCHMARK(semaphorePingPong)->Name("handoff/binary_semaphore")->UseRealTime();
BENCHMARK(futexPingPong)->Name("handoff/futex")->UseRealTime();
BENCHMARK(channelPingPong)->Name("handoff/channel")->UseRealTime();
BENCHMARK(selectPingPong)->Name("handoff/channel_select")->Arg(2)->Arg(4)->UseRealTime();
BENCHMARK(fiberPingPong)->Name("handoff/fiber_channel")->UseRealTime();

BENCHMARK_MAIN();
