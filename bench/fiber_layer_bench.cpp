// The bot's hot path on two fiber layers, side by side in one run: the
// hand-written scheduler (support/fibers/) with its rendezvous queue, and
// Boost.Fiber with its rendezvous channel and a scheduling algorithm of this
// file whose wait sleeps in epoll, as the hand-written scheduler's does.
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
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// A descriptor watched edge-triggered, and the fiber parked until it is
// readable. Everything runs on one thread: the fibers and the algorithm's
// wait.
struct EpollWatch {
  int fd = -1;
  bool readable = true;
  fibers::context* parked = nullptr;
};

// Boost.Fiber's scheduling on one system thread: a first-in first-out ready
// queue, and a wait that sleeps in epoll_wait over the watched descriptors
// and an eventfd that notify() (a fiber made ready from another thread)
// writes.
class EpollAlgorithm : public fibers::algo::algorithm {
 public:
  explicit EpollAlgorithm(int epollFd)
      : epollFd_(epollFd), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) fail("eventfd");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event) != 0) fail("epoll_ctl");
  }
  ~EpollAlgorithm() override { ::close(wakeFd_); }
  EpollAlgorithm(const EpollAlgorithm&) = delete;
  EpollAlgorithm& operator=(const EpollAlgorithm&) = delete;
  EpollAlgorithm(EpollAlgorithm&&) = delete;
  EpollAlgorithm& operator=(EpollAlgorithm&&) = delete;

  void awakened(fibers::context* context) noexcept override { context->ready_link(ready_); }

  fibers::context* pick_next() noexcept override {
    if (ready_.empty()) return nullptr;
    fibers::context* next = &ready_.front();
    ready_.pop_front();
    return next;
  }

  bool has_ready_fibers() const noexcept override { return !ready_.empty(); }

  void suspend_until(const Clock::time_point& until) noexcept override {
    int timeout = -1;
    if (until != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    epoll_event events[8];
    const int count = ::epoll_wait(epollFd_, events, 8, timeout);
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == nullptr) {
        std::uint64_t signals = 0;
        (void)!::read(wakeFd_, &signals, sizeof signals);
        continue;
      }
      auto& watch = *static_cast<EpollWatch*>(events[i].data.ptr);
      watch.readable = true;
      if (fibers::context* parked = std::exchange(watch.parked, nullptr)) {
        fibers::context::active()->schedule(parked);
      }
    }
  }

  void notify() noexcept override {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }

 private:
  int epollFd_;
  int wakeFd_;
  fibers::scheduler::ready_queue_type ready_;
};

// FiberInput's read on Boost.Fiber: parks the fiber until the watch sees an
// edge.
long boostRead(EpollWatch& watch, char* into, std::size_t size) {
  for (;;) {
    if (!watch.readable) {
      watch.parked = fibers::context::active();
      watch.parked->suspend();
    }
    watch.readable = false;
    const long got = ::recv(watch.fd, into, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0) return -errno;
    if (got == 0 || static_cast<std::size_t>(got) == size) watch.readable = true;
    return got;
  }
}

Block boostFiber(const Settings& settings) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) fail("socketpair");
  const int states =
      settings.rounds + std::max(1, settings.rounds / settings.burst) * settings.burst;
  Block block;
  // A thread of its own: an algorithm is installed once per thread, for
  // good.
  std::thread worker([&] {
    const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) fail("epoll_create1");
    fibers::use_scheduling_algorithm<EpollAlgorithm>(epollFd);
    EpollWatch watch;
    watch.fd = ends[1];
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.ptr = &watch;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, ends[1], &event) != 0) fail("epoll_ctl");
    {
      fibers::unbuffered_channel<std::string> lines;
      fibers::unbuffered_channel<std::string> toMailbox;
      fibers::unbuffered_channel<std::string> toPilot;
      fibers::unbuffered_channel<std::string> answers;
      fibers::fiber receiver([&] {
        std::string pending;
        for (int i = 0; i < states; ++i) {
          lines.push(nextLine(
              pending, [&](char* into, std::size_t size) { return boostRead(watch, into, size); }));
        }
      });
      fibers::fiber dispatcher([&] {
        for (int i = 0; i < states; ++i) {
          toMailbox.push(lines.value_pop());
          writeAll(ends[1], answers.value_pop());
        }
      });
      fibers::fiber mailbox([&] {
        for (int i = 0; i < states; ++i) toPilot.push(toMailbox.value_pop());
      });
      fibers::fiber pilot([&] {
        for (int i = 0; i < states; ++i) {
          const std::string state = toPilot.value_pop();
          answers.push(state.size() % 2 == 0 ? "A\n" : "B\n");
        }
      });
      std::thread server([&] { block = serve(ends[0], settings); });
      receiver.join();
      dispatcher.join();
      mailbox.join();
      pilot.join();
      server.join();
    }
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, ends[1], nullptr);
    ::close(epollFd);
  });
  worker.join();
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
      {"Boost.Fiber + epoll, 1 thread", [&] { return boostFiber(settings); }, {}, {}, {}, {}});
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
