// The bot's fiber layer (support/fibers/fibers.hpp) on Boost.Fiber, for
// measuring the hand-written scheduler against it: linked into a second
// build of the bot (flyWild_boostfiber) ahead of the support library, whose
// own scheduler files are then never pulled in. The rendezvous queue
// (support/channel/) is the same code in both builds; only what it calls to
// park and wake a fiber differs.
//
// One system thread runs every fiber, whatever the number of workers asked
// for: Boost.Fiber keeps a parked fiber with the scheduler of the thread it
// ran on, so a second thread would need a shared ready queue and a wake
// aimed at the right thread's sleep, which this variant does not build. The
// thread's scheduling algorithm keeps a first-in first-out ready queue and
// sleeps in epoll_wait, over the inputs' descriptors and an eventfd that a
// wake from another thread writes (notify()).
//
// The rules at the top of fibers.hpp hold here too: a park runs under the
// fiber's spinlock, which Boost.Fiber releases only once the fiber is off its
// stack, and a wake takes the same lock, so that no waker resumes a fiber
// before it has left its stack.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include <utility>
#include <vector>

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

struct Scheduler {
  int epollFd = -1;
  int wakeFd = -1;
  std::vector<std::function<void()>> startedBeforeRun;
  bool running = false;
  int live = 0;  // fibers started and not finished
  int idle = 0;  // 1 while the thread sleeps in epoll_wait
  boostfibers::mutex mutex;
  boostfibers::condition_variable allFinished;
};

// A descriptor watched edge-triggered, and the fiber parked until an edge.
// Touched only on the scheduler's thread.
struct Watch {
  int fd = -1;
  bool readable = true;
  bool ended = false;
  Fiber* parked = nullptr;
};

namespace {

// The scheduler whose thread this is; set for good by run().
thread_local Scheduler* tlsScheduler = nullptr;

class EpollAlgorithm : public boostfibers::algo::algorithm_with_properties<Fiber> {
 public:
  explicit EpollAlgorithm(Scheduler& scheduler) : scheduler_(&scheduler) {}

  void awakened(boostfibers::context* context, Fiber& /*fiber*/) noexcept override {
    context->ready_link(ready_);
  }

  boostfibers::context* pick_next() noexcept override {
    if (ready_.empty()) return nullptr;
    boostfibers::context* next = &ready_.front();
    ready_.pop_front();
    return next;
  }

  bool has_ready_fibers() const noexcept override { return !ready_.empty(); }

  void suspend_until(const std::chrono::steady_clock::time_point& until) noexcept override {
    int timeout = -1;
    if (until != std::chrono::steady_clock::time_point::max()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    epoll_event events[8];
    scheduler_->idle = 1;
    const int count = ::epoll_wait(scheduler_->epollFd, events, 8, timeout);
    scheduler_->idle = 0;
    if (count < 0 && errno != EINTR) fail("epoll_wait");
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == nullptr) {
        std::uint64_t signals = 0;
        (void)!::read(scheduler_->wakeFd, &signals, sizeof signals);
        continue;
      }
      auto& watch = *static_cast<Watch*>(events[i].data.ptr);
      if ((events[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) watch.ended = true;
      watch.readable = true;
      if (Fiber* parked = std::exchange(watch.parked, nullptr)) wake(parked);
    }
  }

  void notify() noexcept override {
    const std::uint64_t one = 1;
    while (::write(scheduler_->wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  Scheduler* scheduler_;
  boostfibers::scheduler::ready_queue_type ready_;
};

bool parkAlways(void* /*argument*/) {
  return true;
}

void launch(Scheduler& scheduler, std::function<void()> body) {
  ++scheduler.live;
  boostfibers::fiber([&scheduler, body = std::move(body)] {
    body();
    const std::unique_lock lock(scheduler.mutex);
    if (--scheduler.live == 0) scheduler.allFinished.notify_all();
  }).detach();
}

}  // namespace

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
  return scheduler.scheduler_->idle;
}

}  // namespace fiber_detail

FiberScheduler::FiberScheduler(int /*workers*/) : scheduler_(new fiber_detail::Scheduler) {
  scheduler_->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (scheduler_->epollFd < 0) fiber_detail::fail("epoll_create1");
  scheduler_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (scheduler_->wakeFd < 0) fiber_detail::fail("eventfd");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;
  if (::epoll_ctl(scheduler_->epollFd, EPOLL_CTL_ADD, scheduler_->wakeFd, &event) != 0) {
    fiber_detail::fail("epoll_ctl");
  }
}

FiberScheduler::~FiberScheduler() {
  ::close(scheduler_->wakeFd);
  ::close(scheduler_->epollFd);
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
  fiber_detail::tlsScheduler = scheduler_;
  boost::fibers::use_scheduling_algorithm<fiber_detail::EpollAlgorithm>(*scheduler_);
  scheduler_->running = true;
  for (auto& body : scheduler_->startedBeforeRun)
    fiber_detail::launch(*scheduler_, std::move(body));
  scheduler_->startedBeforeRun.clear();
  std::unique_lock lock(scheduler_->mutex);
  scheduler_->allFinished.wait(lock, [this] { return scheduler_->live == 0; });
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

FiberInput::FiberInput(int fd) : fd_(fd) {}

FiberInput::~FiberInput() {
  if (watch_ == nullptr) return;
  ::epoll_ctl(fiber_detail::tlsScheduler->epollFd, EPOLL_CTL_DEL, fd_, nullptr);
  delete watch_;
}

long FiberInput::read(char* into, std::size_t size) {
  fiber_detail::Fiber* fiber = fiber_detail::currentFiber();
  if (fiber != nullptr && watch_ == nullptr && !unwatchable_) {
    auto* watch = new fiber_detail::Watch;
    watch->fd = fd_;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.ptr = watch;
    if (::epoll_ctl(fiber_detail::tlsScheduler->epollFd, EPOLL_CTL_ADD, fd_, &event) == 0) {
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
  for (;;) {
    if (!watch_->readable) {
      // Only this thread touches the watch: no edge can come in between.
      watch_->parked = fiber;
      fiber->context->suspend();
    }
    watch_->readable = false;
    const long got = ::recv(fd_, into, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0 || static_cast<std::size_t>(got) == size || watch_->ended) watch_->readable = true;
    return got < 0 ? -errno : got;
  }
}

long FiberInput::source(void* input, char* into, std::size_t size) {
  return static_cast<FiberInput*>(input)->read(into, size);
}

}  // namespace flywild
