// One handoff between two threads on the rendezvous queue, beside the floor
// for an OS-thread handoff on the same machine: a ping-pong on
// std::binary_semaphore and one on a bare futex word.
//
// Every benchmark is a ping-pong: the measuring thread hands a value to a
// partner thread, which hands one back. The time per iteration is one round
// trip, two handoffs; compare the rows with each other, not with one
// handoff. The select rows have the partner wait on 2 or 4 cases at once,
// as the dispatcher and the mailbox do, with the value arriving on one.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <semaphore>
#include <thread>

#include "support/channel.hpp"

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

}  // namespace

BENCHMARK(semaphorePingPong)->Name("handoff/binary_semaphore")->UseRealTime();
BENCHMARK(futexPingPong)->Name("handoff/futex")->UseRealTime();
BENCHMARK(channelPingPong)->Name("handoff/channel")->UseRealTime();
BENCHMARK(selectPingPong)->Name("handoff/channel_select")->Arg(2)->Arg(4)->UseRealTime();

BENCHMARK_MAIN();
