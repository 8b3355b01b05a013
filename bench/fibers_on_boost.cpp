// The bot's fiber layer (support/fibers/fibers.hpp) on Boost.Fiber, for
// measuring the hand-written scheduler against it: linked into a second
// build of the bot (flyWild_boostfiber) ahead of the support library, whose
// own scheduler files are then never pulled in. The rendezvous queue
// (support/channel/) is the same code in both builds; only what it calls to
// park and wake a fiber differs.
//
// The fibers run on as many system threads as workers are asked for, with
// the scheduling algorithm of epoll_fiber_algorithm.hpp: one ready queue
// shared by the threads, each sleeping in an epoll of its own, the inputs
// watched by all of them (an edge wakes one), and wakes aimed at the thread
// that must act.
//
// The rules at the top of fibers.hpp hold here too: a park runs under the
// fiber's spinlock, which Boost.Fiber releases only once the fiber is off its
// stack, and a wake takes the same lock, so that no waker resumes a fiber
// before it has left its stack. A fiber woken from another thread than the
// one it last ran on goes through that thread's scheduler (Boost.Fiber's
// rule), which is woken for it.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/fiber/algo/algorithm.hpp>
#include <boost/fiber/all.hpp>
#include <boost/fiber/detail/spinlock.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "bench/epoll_fiber_algorithm.hpp"
#include "support/fibers/fibers.hpp"
#include "support/log/log.hpp"

namespace flywild {
namespace fiber_detail {

namespace boostfibers = boost::fibers;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fiber scheduler (Boost.Fiber): %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// A fiber's own record, as Boost.Fiber's properties of its context: the
// context to resume, and the lock that orders a park before its wake.
struct Fiber : boostfibers::fiber_properties {
  explicit Fiber(boostfibers::context* context)
      : boostfibers::fiber_properties(context), context(context) {}
  boostfibers::context* context;
  boostfibers::detail::spinlock lock;
};

// A descriptor watched edge-triggered, and the fiber parked until an edge:
// `state` is kIdle (nothing known to be there), kReadable (input, an end or
// an error may be there) or the parked fiber's address. Edges are taken by
// any of the threads.
struct Watch {
  static constexpr std::uintptr_t kIdle = 0;
  static constexpr std::uintptr_t kReadable = 1;
  int fd = -1;
  std::atomic<std::uintptr_t> state{kReadable};
  std::atomic<bool> ended{false};
};

void inputEvent(void* tag, std::uint32_t events);

struct Scheduler {
  explicit Scheduler(int threads) : shared(threads, &inputEvent) {}
  epoll_fibers::Shared shared;
  std::vector<std::function<void()>> startedBeforeRun;
  bool running = false;
  int live = 0;  // fibers started and not finished, under mutex
  boostfibers::mutex mutex;
  boostfibers::condition_variable allFinished;
};

namespace {

// The scheduler whose thread this is; set for good by run().
thread_local Scheduler* tlsScheduler = nullptr;

using EpollAlgorithm = epoll_fibers::Algorithm<Fiber>;

bool parkAlways(void* /*argument*/) {
  return true;
}

void launch(Scheduler& scheduler, std::function<void()> body) {
  {
    const std::unique_lock lock(scheduler.mutex);
    ++scheduler.live;
  }
  boostfibers::fiber([&scheduler, body = std::move(body)] {
    body();
    const std::unique_lock lock(scheduler.mutex);
    if (--scheduler.live == 0) scheduler.allFinished.notify_all();
  }).detach();
}

// Runs fibers on the calling thread, as thread `index`, until every fiber
// has finished.
void runThread(Scheduler& scheduler, int index) {
  tlsScheduler = &scheduler;
  boostfibers::use_scheduling_algorithm<EpollAlgorithm>(scheduler.shared, index);
  if (index == 0) {
    for (auto& body : scheduler.startedBeforeRun) launch(scheduler, std::move(body));
    scheduler.startedBeforeRun.clear();
  }
  std::unique_lock lock(scheduler.mutex);
  scheduler.allFinished.wait(lock, [&] { return scheduler.live == 0; });
}

}  // namespace

bool parkOnWatch(void* argument);

void inputEvent(void* tag, std::uint32_t events) {
  auto& watch = *static_cast<Watch*>(tag);
  if ((events & (EPOLLHUP | EPOLLERR)) != 0) watch.ended.store(true, std::memory_order_release);
  const std::uintptr_t parked = watch.state.exchange(Watch::kReadable, std::memory_order_acq_rel);
  if (parked != Watch::kIdle && parked != Watch::kReadable) {
    wake(reinterpret_cast<Fiber*>(parked));  // NOLINT(performance-no-int-to-ptr)
  }
}

// Parks a fiber on its watch unless input came since it looked.
struct InputWait {
  Watch* watch;
  Fiber* fiber;
};

bool parkOnWatch(void* argument) {
  const auto& wait = *static_cast<InputWait*>(argument);
  std::uintptr_t idle = Watch::kIdle;
  return wait.watch->state.compare_exchange_strong(
      idle, reinterpret_cast<std::uintptr_t>(wait.fiber), std::memory_order_acq_rel);
}

Fiber* currentFiber() {
  if (tlsScheduler == nullptr) return nullptr;
  boostfibers::context* context = boostfibers::context::active();
  if (!context->is_context(boostfibers::type::worker_context)) return nullptr;
  return static_cast<Fiber*>(context->get_properties());
}

void suspend(bool (*park)(void*), void* argument) {
  Fiber* fiber = currentFiber();
  boostfibers::detail::spinlock_lock lock(fiber->lock);
  if (!park(argument)) return;
  fiber->context->suspend(lock);
}

void wake(Fiber* fiber) {
  const boostfibers::detail::spinlock_lock lock(fiber->lock);
  boostfibers::context::active()->schedule(fiber->context);
}

int idleWorkers(FiberScheduler& scheduler) {
  return scheduler.scheduler_->shared.idleCount();
}

}  // namespace fiber_detail

#ifdef FLYWILD_BOOST_FIBER_THREADS
// A build that runs every scheduler on a fixed number of threads, whatever
// the caller asks for (flyWild_boostfiber1: one).
FiberScheduler::FiberScheduler(int /*workers*/)
    : scheduler_(new fiber_detail::Scheduler(FLYWILD_BOOST_FIBER_THREADS)) {}
#else
FiberScheduler::FiberScheduler(int workers) : scheduler_(new fiber_detail::Scheduler(workers)) {}
#endif

FiberScheduler::~FiberScheduler() {
  delete scheduler_;
}

void FiberScheduler::start(std::function<void()> body) {
  if (!scheduler_->running) {
    scheduler_->startedBeforeRun.push_back(std::move(body));
    return;
  }
  fiber_detail::launch(*scheduler_, std::move(body));
}

void FiberScheduler::run() {
  scheduler_->running = true;
  std::vector<std::thread> others;
  for (int i = 1; i < scheduler_->shared.threadCount(); ++i) {
    others.emplace_back([this, i] { fiber_detail::runThread(*scheduler_, i); });
  }
  fiber_detail::runThread(*scheduler_, 0);
  for (std::thread& other : others) other.join();
}

namespace fibers {

bool onFiber() {
  return fiber_detail::currentFiber() != nullptr;
}

void yield() {
  if (onFiber()) boost::this_fiber::yield();
}

void parkForever() {
  if (onFiber()) fiber_detail::suspend(&fiber_detail::parkAlways, nullptr);
  for (;;) ::pause();
}

}  // namespace fibers

namespace {

// One read that does not block: the bytes read, 0 at the end, or minus the
// error. Not inlined, so that errno is read on the thread that set it (rule
// 5 in fibers.hpp).
[[gnu::noinline]] long readNow(int fd, char* into, std::size_t size) {
  const long got = ::recv(fd, into, size, MSG_DONTWAIT);
  return got < 0 ? -errno : got;
}

}  // namespace

FiberInput::FiberInput(int fd) : fd_(fd) {}

FiberInput::~FiberInput() {
  if (watch_ == nullptr) return;
  fiber_detail::tlsScheduler->shared.unwatch(fd_);
  delete watch_;
}

long FiberInput::read(char* into, std::size_t size) {
  fiber_detail::Fiber* fiber = fiber_detail::currentFiber();
  if (fiber != nullptr && watch_ == nullptr && !unwatchable_) {
    auto* watch = new fiber_detail::Watch;
    watch->fd = fd_;
    if (fiber_detail::tlsScheduler->shared.watch(fd_, watch)) {
      watch_ = watch;
    } else {
      const char* reason = std::strerror(errno);
      delete watch;
      unwatchable_ = true;
      logf("input {} cannot be watched ({}): its reads block a worker", fd_, reason);
    }
  }
  if (fiber == nullptr || watch_ == nullptr) {
    const long got = ::read(fd_, into, size);
    return got < 0 ? -errno : got;
  }
  using fiber_detail::Watch;
  for (;;) {
    if (watch_->state.load(std::memory_order_acquire) != Watch::kReadable) {
      fiber_detail::InputWait wait{watch_, fiber};
      fiber_detail::suspend(&fiber_detail::parkOnWatch, &wait);
    }
    // Input that arrives from now on raises a new edge.
    watch_->state.store(Watch::kIdle, std::memory_order_release);
    const long got = readNow(fd_, into, size);
    if (got == -EAGAIN || got == -EWOULDBLOCK) continue;
    if (got <= 0 || static_cast<std::size_t>(got) == size ||
        watch_->ended.load(std::memory_order_acquire)) {
      watch_->state.store(Watch::kReadable, std::memory_order_release);
    }
    return got;
  }
}

long FiberInput::source(void* input, char* into, std::size_t size) {
  return static_cast<FiberInput*>(input)->read(into, size);
}

}  // namespace flywild
