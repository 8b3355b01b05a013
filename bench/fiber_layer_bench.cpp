// The bot's hot path on two fiber layers, side by side in one run: the
// hand-written scheduler (support/fibers/) with its rendezvous queue, and
// Boost.Fiber with its rendezvous channel and the scheduling algorithm of
// epoll_fiber_algorithm.hpp, whose wait sleeps in epoll as the hand-written
// scheduler's does; each on one system thread and on two.
//
// One round is what one state costs the bot between two pauses: a plain
// thread (the server) writes a line of `--state-bytes` to a socket and waits
// for the one-line answer. On the fiber side four fibers stand in for the
// bot's four threads: the receiver, parked on the socket's edge-triggered
// epoll watch, reads the line and hands it to the dispatcher; the dispatcher
// hands it to the mailbox, the mailbox to the pilot, the pilot its answer
// back to the dispatcher, which writes it to the socket. Four handoffs
// through rendezvous queues and one epoll wake per state, as in the bot; no
// decoding and no decision, so that the layers' own costs show.
//
// Two phases per block: reaction (the server waits for each answer before
// the next line: the time from its write to the answer, and the fiber side's
// CPU time per state) and flood (`--burst` lines written at once, then their
// answers read: states per second). The variants alternate block by block
// (`--blocks` each) so that the load of a shared machine falls on all alike;
// the figures printed are medians over the blocks.
//
//   fiber_layer_bench [--rounds N] [--blocks N] [--burst N] [--state-bytes N]
//                     [--only TEXT]
//
// --only runs only the variants whose name contains TEXT (for profiling one).
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/fiber/algo/algorithm.hpp>
#include <boost/fiber/all.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/epoll_fiber_algorithm.hpp"
#include "support/channel/channel.hpp"
#include "support/fibers/fibers.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  int rounds = 2000;
  int blocks = 10;
  int burst = 64;
  std::size_t stateBytes = 7300;
  std::string only;  // when set, only the variants whose name contains it run
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fiber_layer_bench: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const long put = ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Reads `lines` whole lines (their content is not looked at).
void readLines(int fd, int lines) {
  char buffer[4096];
  while (lines > 0) {
    const long got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      fail("read of an answer");
    }
    lines -= static_cast<int>(std::count(buffer, buffer + got, '\n'));
  }
}

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What one block measured.
struct Block {
  std::vector<double> reactionMicros;  // one per state
  double cpuMicrosPerState = 0;        // the fiber side's
  double floodStatesPerSecond = 0;
};

// The server's side of a block, on the calling thread, against a fiber side
// that answers `states` lines on `fd`'s other end.
Block serve(int fd, const Settings& settings) {
  const std::string line = std::string(settings.stateBytes - 1, 's') + "\n";
  Block block;
  block.reactionMicros.reserve(static_cast<std::size_t>(settings.rounds));
  const double processBefore = processCpuSeconds();
  const double serverBefore = threadCpuSeconds();
  for (int i = 0; i < settings.rounds; ++i) {
    const Clock::time_point start = Clock::now();
    writeAll(fd, line);
    readLines(fd, 1);
    block.reactionMicros.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const double fiberSide =
      (processCpuSeconds() - processBefore) - (threadCpuSeconds() - serverBefore);
  block.cpuMicrosPerState = fiberSide * 1e6 / settings.rounds;

  std::string burst;
  for (int i = 0; i < settings.burst; ++i) burst += line;
  const Clock::time_point start = Clock::now();
  const int bursts = std::max(1, settings.rounds / settings.burst);
  for (int i = 0; i < bursts; ++i) {
    writeAll(fd, burst);
    readLines(fd, settings.burst);
  }
  block.floodStatesPerSecond =
      bursts * settings.burst / std::chrono::duration<double>(Clock::now() - start).count();
  return block;
}

// Lines assembled from a source that returns what it read (bytes, 0 at the
// end, minus an errno value): the receiver's work, the same for both layers.
template <class Read>
std::string nextLine(std::string& pending, Read read) {
  for (;;) {
    if (const std::size_t feed = pending.find('\n'); feed != std::string::npos) {
      std::string line = pending.substr(0, feed);
      pending.erase(0, feed + 1);
      return line;
    }
    char buffer[16384];
    const long got = read(buffer, sizeof buffer);
    if (got <= 0) {
      std::fprintf(stderr, "fiber_layer_bench: the input ended (%ld)\n", got);
      std::exit(1);
    }
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

// ---- The hand-written layer ----------------------------------------------

Block handWritten(const Settings& settings, int workers) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) fail("socketpair");
  const int states =
      settings.rounds + std::max(1, settings.rounds / settings.burst) * settings.burst;
  Block block;
  {
    flywild::FiberScheduler scheduler(workers);
    flywild::FiberInput input(ends[1]);
    flywild::Channel<std::string> lines;
    flywild::Channel<std::string> toMailbox;
    flywild::Channel<std::string> toPilot;
    flywild::Channel<std::string> answers;
    scheduler.start([&] {
      std::string pending;
      for (int i = 0; i < states; ++i) {
        lines.send(nextLine(pending,
                            [&](char* into, std::size_t size) { return input.read(into, size); }));
      }
    });
    scheduler.start([&] {
      for (int i = 0; i < states; ++i) {
        toMailbox.send(lines.receive());
        writeAll(ends[1], answers.receive());
      }
    });
    scheduler.start([&] {
      for (int i = 0; i < states; ++i) toPilot.send(toMailbox.receive());
    });
    scheduler.start([&] {
      for (int i = 0; i < states; ++i) {
        const std::string state = toPilot.receive();
        answers.send(state.size() % 2 == 0 ? "A\n" : "B\n");
      }
    });
    std::thread server([&] { block = serve(ends[0], settings); });
    scheduler.run();
    server.join();
  }
  ::close(ends[0]);
  ::close(ends[1]);
  return block;
}

// ---- Boost.Fiber with an epoll wait -----------------------------------------

namespace fibers = boost::fibers;

// A fiber's properties: none; the algorithm takes a type of them.
struct NoProperties : fibers::fiber_properties {
  using fibers::fiber_properties::fiber_properties;
};

// A descriptor watched edge-triggered, and the fiber parked until it is
// readable: `state` is kIdle, kReadable or the parked context's address.
// Edges are taken by any thread; `lock` keeps a wake from resuming the
// parked fiber before it has left its stack.
struct EpollWatch {
  static constexpr std::uintptr_t kIdle = 0;
  static constexpr std::uintptr_t kReadable = 1;
  int fd = -1;
  std::atomic<std::uintptr_t> state{kReadable};
  fibers::detail::spinlock lock;
};

void boostInputEvent(void* tag, std::uint32_t /*events*/) {
  auto& watch = *static_cast<EpollWatch*>(tag);
  const std::uintptr_t parked = watch.state.exchange(EpollWatch::kReadable);
  if (parked != EpollWatch::kIdle && parked != EpollWatch::kReadable) {
    const fibers::detail::spinlock_lock lock(watch.lock);
    // The word holds either a mark or the parked context's address.
    fibers::context::active()->schedule(
        reinterpret_cast<fibers::context*>(parked));  // NOLINT(performance-no-int-to-ptr)
  }
}

// One read that does not block; minus the error. Not inlined: errno is read
// on the thread that set it.
[[gnu::noinline]] long readNow(int fd, char* into, std::size_t size) {
  const long got = ::recv(fd, into, size, MSG_DONTWAIT);
  return got < 0 ? -errno : got;
}

// FiberInput's read on Boost.Fiber: parks the fiber until the watch sees an
// edge.
long boostRead(EpollWatch& watch, char* into, std::size_t size) {
  for (;;) {
    if (watch.state.load() != EpollWatch::kReadable) {
      fibers::detail::spinlock_lock lock(watch.lock);
      std::uintptr_t idle = EpollWatch::kIdle;
      fibers::context* self = fibers::context::active();
      if (watch.state.compare_exchange_strong(idle, reinterpret_cast<std::uintptr_t>(self))) {
        self->suspend(lock);
      }
    }
    watch.state.store(EpollWatch::kIdle);
    const long got = readNow(watch.fd, into, size);
    if (got == -EAGAIN || got == -EWOULDBLOCK) continue;
    if (got <= 0 || static_cast<std::size_t>(got) == size) watch.state.store(EpollWatch::kReadable);
    return got;
  }
}

Block boostFiber(const Settings& settings, int threads) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) fail("socketpair");
  const int states =
      settings.rounds + std::max(1, settings.rounds / settings.burst) * settings.burst;
  Block block;
  flywild::epoll_fibers::Shared shared(threads, &boostInputEvent);
  EpollWatch watch;
  watch.fd = ends[1];
  if (!shared.watch(ends[1], &watch)) fail("epoll_ctl");
  fibers::unbuffered_channel<std::string> lines;
  fibers::unbuffered_channel<std::string> toMailbox;
  fibers::unbuffered_channel<std::string> toPilot;
  fibers::unbuffered_channel<std::string> answers;
  fibers::mutex mutex;
  fibers::condition_variable finished;
  int live = 4;
  // Threads of their own: an algorithm is installed once per thread, for
  // good. The fibers start on the first and go where the queue takes them.
  auto runThread = [&](int index, bool first) {
    fibers::use_scheduling_algorithm<flywild::epoll_fibers::Algorithm<NoProperties>>(shared, index);
    auto done = [&] {
      const std::unique_lock lock(mutex);
      if (--live == 0) finished.notify_all();
    };
    if (first) {
      fibers::fiber([&] {
        std::string pending;
        for (int i = 0; i < states; ++i) {
          lines.push(nextLine(
              pending, [&](char* into, std::size_t size) { return boostRead(watch, into, size); }));
        }
        done();
      }).detach();
      fibers::fiber([&] {
        for (int i = 0; i < states; ++i) {
          toMailbox.push(lines.value_pop());
          writeAll(ends[1], answers.value_pop());
        }
        done();
      }).detach();
      fibers::fiber([&] {
        for (int i = 0; i < states; ++i) toPilot.push(toMailbox.value_pop());
        done();
      }).detach();
      fibers::fiber([&] {
        for (int i = 0; i < states; ++i) {
          const std::string state = toPilot.value_pop();
          answers.push(state.size() % 2 == 0 ? "A\n" : "B\n");
        }
        done();
      }).detach();
    }
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return live == 0; });
  };
  std::vector<std::thread> workers;
  workers.emplace_back([&] { runThread(0, true); });
  for (int i = 1; i < threads; ++i) workers.emplace_back([&, i] { runThread(i, false); });
  std::thread server([&] { block = serve(ends[0], settings); });
  server.join();
  for (std::thread& worker : workers) worker.join();
  shared.unwatch(ends[1]);
  ::close(ends[0]);
  ::close(ends[1]);
  return block;
}

// ---- Measuring ------------------------------------------------------------

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[index];
}

struct Variant {
  const char* name;
  std::function<Block()> run;
  std::vector<double> p50, p99, cpu, flood;
};

int parseInt(const char* text, const char* option) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 100'000'000) {
    std::fprintf(stderr, "fiber_layer_bench: %s wants a positive number, not %s\n", option, text);
    std::exit(2);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(
          stderr,
          "usage: fiber_layer_bench [--rounds N] [--blocks N] [--burst N] [--state-bytes N] "
          "[--only TEXT]\n");
      return 2;
    }
    if (option == "--only") {
      settings.only = argv[++i];
      continue;
    }
    const int value = parseInt(argv[i + 1], argv[i]);
    ++i;
    if (option == "--rounds") {
      settings.rounds = value;
    } else if (option == "--blocks") {
      settings.blocks = value;
    } else if (option == "--burst") {
      settings.burst = value;
    } else if (option == "--state-bytes") {
      settings.stateBytes = static_cast<std::size_t>(std::max(2, value));
    } else {
      std::fprintf(stderr, "fiber_layer_bench: unknown option %s\n", argv[i - 1]);
      return 2;
    }
  }

  std::vector<Variant> variants;
  variants.push_back(
      {"hand-written, 1 worker", [&] { return handWritten(settings, 1); }, {}, {}, {}, {}});
  variants.push_back(
      {"hand-written, 2 workers", [&] { return handWritten(settings, 2); }, {}, {}, {}, {}});
  variants.push_back(
      {"Boost.Fiber + epoll, 1 thread", [&] { return boostFiber(settings, 1); }, {}, {}, {}, {}});
  variants.push_back(
      {"Boost.Fiber + epoll, 2 threads", [&] { return boostFiber(settings, 2); }, {}, {}, {}, {}});
  if (!settings.only.empty()) {
    std::erase_if(variants, [&](const Variant& variant) {
      return std::string_view(variant.name).find(settings.only) == std::string_view::npos;
    });
  }
  for (int b = 0; b < settings.blocks; ++b) {
    // Each block runs the variants in a rotated order.
    for (std::size_t k = 0; k < variants.size(); ++k) {
      Variant& variant = variants[(k + static_cast<std::size_t>(b)) % variants.size()];
      const Block block = variant.run();
      variant.p50.push_back(median(block.reactionMicros));
      variant.p99.push_back(percentile(block.reactionMicros, 0.99));
      variant.cpu.push_back(block.cpuMicrosPerState);
      variant.flood.push_back(block.floodStatesPerSecond);
    }
  }
  std::printf(
      "%d blocks of %d reaction rounds and %d bursts of %d, %zu-byte states; medians over blocks\n",
      settings.blocks, settings.rounds, std::max(1, settings.rounds / settings.burst),
      settings.burst, settings.stateBytes);
  std::printf("| variant | reaction p50 | reaction p99 | CPU per state | flood, states per s |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Variant& variant : variants) {
    std::printf("| %s | %.1f us | %.1f us | %.2f us | %.0f |\n", variant.name, median(variant.p50),
                median(variant.p99), median(variant.cpu), median(variant.flood));
  }
  return 0;
}
