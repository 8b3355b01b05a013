// A stress run of the rendezvous queues' waiting paths: fibers on one or two
// workers, optionally with plain threads among them, hand numbered values
// over through every kind of case (send, receive, select over sends, select
// over receives, select with both, offer, trySelect), with random delays. At
// the end every value must have arrived exactly once and every participant
// must have finished; a participant stuck for good shows as a run that does
// not end, which the watchdog reports.
//
//   channel_stress [--values N] [--workers 1|2] [--threads] [--seed S]
//
// --values   values each producer sends (default 100000)
// --workers  the fibers' system threads (default 2)
// --threads  run every other participant as a plain thread
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/channel/channel.hpp"
#include "support/fibers/fibers.hpp"
#include "support/random/splitmix.hpp"

namespace {

using namespace flywild;

struct Settings {
  std::int64_t values = 100000;
  int workers = 2;
  bool threads = false;
  std::uint64_t seed = 1;
};

// Random pauses that move the moments at which partners meet: mostly none,
// some short spins, some yields, and now and then a sleep, which on a fiber
// holds its worker the way a long computation does.
class Delays {
 public:
  explicit Delays(std::uint64_t seed) : state_(seed) {}

  void pause() {
    const std::uint64_t draw = splitMix64(state_) % 1000;
    if (draw < 700) return;
    if (draw < 900) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(draw % 5);
      while (std::chrono::steady_clock::now() < until) {
      }
    } else if (draw < 995) {
      yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(20 + draw % 80));
    }
  }

  static void yield() {
    if (fibers::onFiber()) {
      fibers::yield();
    } else {
      std::this_thread::yield();
    }
  }

  // For a loop that polls: yields, and after every 16 fruitless polls in a
  // row sleeps a little, so that a poller does not keep a worker (or a CPU
  // that plain threads need) to itself.
  void backOff() {
    if (++misses_ % 16 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    } else {
      yield();
    }
  }
  void reset() { misses_ = 0; }

 private:
  std::uint64_t state_;
  unsigned misses_ = 0;
};

struct Queues {
  // Plain sends to plain receives, with counts known on both sides.
  Channel<std::int64_t> plain;
  // Sends, selects over sends and offers into a relay and two selecting
  // consumers; the relay buffers and forwards on `out`.
  Channel<std::int64_t> in1;
  Channel<std::int64_t> in2;
  Channel<std::int64_t> out;
  Channel<bool> stop;
};

// What one consumer received; written by that consumer only.
using Received = std::vector<std::int64_t>;

class Run {
 public:
  explicit Run(const Settings& settings) : settings_(settings) {}

  int go() {
    const std::int64_t n = settings_.values;
    // Plain: two senders, two receivers taking half each.
    add([this, n] { sendPlain(0, n); });
    add([this, n] { sendPlain(1, n); });
    add([this, n] { receivePlain(0, n); });
    add([this, n] { receivePlain(1, n); });
    // Mixed: three producers of three kinds, a relay, two selecting
    // consumers and a polling one.
    selectTotal_ = 3 * n;
    add([this, n] { sendOn(2, n); });
    add([this, n] { sendEither(3, n); });
    add([this, n] { offerOn(4, n); });
    add([this] { relay(); });
    add([this] { consumeSelecting(2); });
    add([this] { consumeSelecting(3); });
    add([this] { consumePolling(4); });

    std::atomic<bool> finished{false};
    std::thread watchdog([&] { watch(finished); });
    scheduler_.run();
    for (std::thread& thread : threads_) thread.join();
    finished = true;
    watchdog.join();
    return check();
  }

 private:
  static constexpr int kConsumers = 5;
  // Takers of the stop tokens: the relay and the two selecting consumers
  // that did not take the last value.
  static constexpr int kStopped = 3;

  void add(std::function<void()> body) {
    const bool asThread = settings_.threads && participants_ % 2 == 1;
    ++participants_;
    if (asThread) {
      threads_.emplace_back(std::move(body));
    } else {
      scheduler_.start(std::move(body));
    }
  }

  std::uint64_t seedFor(std::int64_t who) const {
    return settings_.seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(who);
  }

  static std::int64_t value(int producer, std::int64_t i, std::int64_t n) {
    return producer * n + i;
  }

  // Hands the producer's n values over one by one, each through handOver,
  // after a random pause.
  template <class HandOver>
  void produce(int producer, std::int64_t n, HandOver handOver) {
    Delays delays(seedFor(producer));
    for (std::int64_t i = 0; i < n; ++i) {
      delays.pause();
      handOver(value(producer, i, n));
      handoffs_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  void sendPlain(int producer, std::int64_t n) {
    produce(producer, n, [this](std::int64_t v) { queues_.plain.send(v); });
  }

  void receivePlain(int consumer, std::int64_t n) {
    Delays delays(seedFor(10 + consumer));
    for (std::int64_t i = 0; i < n; ++i) {
      delays.pause();
      received_[consumer].push_back(queues_.plain.receive());
    }
  }

  void sendOn(int producer, std::int64_t n) {
    produce(producer, n, [this](std::int64_t v) { queues_.in1.send(v); });
  }

  void sendEither(int producer, std::int64_t n) {
    produce(producer, n, [this](std::int64_t v) {
      std::int64_t w = v;
      select(onSend(queues_.in1, v), onSend(queues_.in2, w));
    });
  }

  void offerOn(int producer, std::int64_t n) {
    Delays delays(seedFor(producer));
    for (std::int64_t i = 0; i < n; ++i) {
      std::int64_t v = value(producer, i, n);
      // The relay waits on in2 whenever it is not busy; until it does,
      // offers fail and the producer lets others run.
      while (!queues_.in2.offer(v)) delays.backOff();
      delays.reset();
      handoffs_.fetch_add(1, std::memory_order_relaxed);
      delays.pause();
    }
  }

  // Takes values from in2 and forwards them on out, in order, holding any
  // number meanwhile: a select with a receive and a send.
  void relay() {
    Delays delays(seedFor(20));
    std::deque<std::int64_t> held;
    for (;;) {
      delays.pause();
      std::int64_t incoming = 0;
      bool token = false;
      if (held.empty()) {
        if (select(onReceive(queues_.in2, incoming), onReceive(queues_.stop, token)) == 1) return;
        held.push_back(incoming);
        continue;
      }
      std::int64_t next = held.front();
      switch (select(onReceive(queues_.in2, incoming), onSend(queues_.out, next),
                     onReceive(queues_.stop, token))) {
        case 0:
          held.push_back(incoming);
          break;
        case 1:
          held.pop_front();
          handoffs_.fetch_add(1, std::memory_order_relaxed);
          break;
        default:
          std::fprintf(stderr, "relay stopped holding %zu values\n", held.size());
          std::abort();
      }
    }
  }

  // Counts one value taken. The consumer that takes the last one stops the
  // relay and the other consumers, and is done (true).
  bool took(int consumer, std::int64_t v) {
    received_[consumer].push_back(v);
    if (taken_.fetch_add(1, std::memory_order_acq_rel) + 1 != selectTotal_) return false;
    for (int i = 0; i < kStopped; ++i) queues_.stop.send(true);
    return true;
  }

  void consumeSelecting(int consumer) {
    Delays delays(seedFor(10 + consumer));
    for (;;) {
      delays.pause();
      std::int64_t a = 0;
      std::int64_t b = 0;
      bool token = false;
      switch (select(onReceive(queues_.in1, a), onReceive(queues_.out, b),
                     onReceive(queues_.stop, token))) {
        case 0:
          if (took(consumer, a)) return;
          break;
        case 1:
          if (took(consumer, b)) return;
          break;
        default:
          return;
      }
    }
  }

  void consumePolling(int consumer) {
    Delays delays(seedFor(10 + consumer));
    for (;;) {
      std::int64_t a = 0;
      bool token = false;
      const int ready = trySelect(onReceive(queues_.in1, a), onReceive(queues_.stop, token));
      if (ready == 0) {
        delays.reset();
        if (took(consumer, a)) return;
      } else if (ready == 1) {
        return;
      } else {
        delays.backOff();
      }
      delays.pause();
    }
  }

  void watch(const std::atomic<bool>& finished) {
    constexpr auto kLimit = std::chrono::minutes(10);
    const auto start = std::chrono::steady_clock::now();
    while (!finished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::chrono::steady_clock::now() - start > kLimit) {
        std::fprintf(stderr, "stuck: %lld handoffs, %lld of %lld selected values taken\n",
                     static_cast<long long>(handoffs_.load()),
                     static_cast<long long>(taken_.load()), static_cast<long long>(selectTotal_));
        std::abort();
      }
    }
  }

  int check() {
    std::vector<std::int64_t> all;
    for (const Received& values : received_) all.insert(all.end(), values.begin(), values.end());
    std::sort(all.begin(), all.end());
    const std::int64_t expected = 5 * settings_.values;
    if (static_cast<std::int64_t>(all.size()) != expected) {
      std::fprintf(stderr, "received %zu values, sent %lld\n", all.size(),
                   static_cast<long long>(expected));
      return 1;
    }
    for (std::int64_t i = 0; i < expected; ++i) {
      if (all[static_cast<std::size_t>(i)] != i) {
        std::fprintf(stderr, "value %lld missing or received twice\n", static_cast<long long>(i));
        return 1;
      }
    }
    std::printf("ok: %lld values, %lld handoffs, %d workers%s\n", static_cast<long long>(expected),
                static_cast<long long>(handoffs_.load()), settings_.workers,
                settings_.threads ? ", with threads" : "");
    return 0;
  }

  Settings settings_;
  FiberScheduler scheduler_{settings_.workers};
  std::vector<std::thread> threads_;
  int participants_ = 0;
  Queues queues_;
  std::array<Received, kConsumers> received_;
  std::int64_t selectTotal_ = 0;
  std::atomic<std::int64_t> taken_{0};
  std::atomic<std::int64_t> handoffs_{0};
};

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  CLI::App app("A stress run of the rendezvous queues' waiting paths on fibers and threads.");
  app.add_option("--values", settings.values, "values each producer sends")
      ->check(CLI::Range(1, 1'000'000'000));
  app.add_option("--workers", settings.workers, "the fibers' system threads")
      ->check(CLI::Range(1, 64));
  app.add_flag("--threads", settings.threads, "run every other participant as a plain thread");
  app.add_option("--seed", settings.seed, "seed of the random pauses");
  CLI11_PARSE(app, argc, argv);
  return Run(settings).go();
}
