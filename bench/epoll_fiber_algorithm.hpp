// A Boost.Fiber scheduling algorithm for one or more system threads whose
// waits sleep in epoll_wait, for measuring Boost.Fiber against the
// hand-written scheduler (support/fibers/): used by the bot's fiber layer on
// Boost.Fiber (fibers_on_boost.cpp) and by the hot-path benchmark
// (fiber_layer_bench.cpp). Never part of the bot.
//
// The threads share one first-in first-out ready queue: a fiber made ready is
// detached from the thread it last ran on and goes to the queue, and the
// thread that takes it attaches it to itself (as Boost.Fiber's own
// work-sharing algorithm does). Each thread sleeps in an epoll of its own,
// over an eventfd of its own and every watched input; an input is watched
// with EPOLLEXCLUSIVE, so that an edge wakes one sleeping thread, not all.
// Wakes are aimed: Boost.Fiber hands a fiber woken from another thread to the
// scheduler of the thread it last ran on, which notify() then wakes through
// that thread's eventfd; and a thread that queues a fiber behind another one
// wakes one sleeping thread to take it (a fiber queued alone waits for the
// thread that queued it, as in the hand-written scheduler).
#pragma once

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/fiber/algo/algorithm.hpp>
#include <boost/fiber/context.hpp>
#include <boost/fiber/scheduler.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace flywild::epoll_fibers {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "epoll fiber algorithm: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// What the threads of one scheduler share: the ready queue, and each thread's
// epoll, eventfd and sleep. onInput is called, on the thread that took it from
// epoll, for each event of a watched input, with the tag it was watched with.
struct Shared {
  struct Thread {
    int epollFd = -1;
    int wakeFd = -1;
    bool idle = false;  // asleep in epoll_wait, or about to be (under mutex)
  };

  // Creates the epolls and eventfds of `threads` threads (at least one).
  Shared(int threads, void (*onInput)(void* tag, std::uint32_t events))
      : threads_(static_cast<std::size_t>(std::max(1, threads))), onInput(onInput) {
    for (Thread& thread : threads_) {
      thread.epollFd = ::epoll_create1(EPOLL_CLOEXEC);
      if (thread.epollFd < 0) fail("epoll_create1");
      thread.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (thread.wakeFd < 0) fail("eventfd");
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.ptr = nullptr;
      if (::epoll_ctl(thread.epollFd, EPOLL_CTL_ADD, thread.wakeFd, &event) != 0) {
        fail("epoll_ctl");
      }
    }
  }
  ~Shared() {
    for (Thread& thread : threads_) {
      ::close(thread.wakeFd);
      ::close(thread.epollFd);
    }
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  Shared(Shared&&) = delete;
  Shared& operator=(Shared&&) = delete;

  int threadCount() const { return static_cast<int>(threads_.size()); }
  Thread& thread(int index) { return threads_[static_cast<std::size_t>(index)]; }

  // Watches fd for input, edge-triggered, in every thread's epoll; false
  // (errno set) when the descriptor cannot be watched.
  bool watch(int fd, void* tag) {
    for (std::size_t i = 0; i < threads_.size(); ++i) {
      epoll_event event{};
      event.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
      event.data.ptr = tag;
      if (::epoll_ctl(threads_[i].epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        const int error = errno;
        for (std::size_t j = 0; j < i; ++j)
          ::epoll_ctl(threads_[j].epollFd, EPOLL_CTL_DEL, fd, nullptr);
        errno = error;
        return false;
      }
    }
    return true;
  }

  void unwatch(int fd) {
    for (Thread& thread : threads_) ::epoll_ctl(thread.epollFd, EPOLL_CTL_DEL, fd, nullptr);
  }

  // Wakes thread `index` from its sleep (or makes its next sleep return at once).
  void signal(int index) {
    const std::uint64_t one = 1;
    while (::write(thread(index).wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  int idleCount() {
    const std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(threads_.begin(), threads_.end(),
                                          [](const Thread& thread) { return thread.idle; }));
  }

  std::mutex mutex;  // guards ready and every thread's idle
  std::deque<boost::fibers::context*> ready;
  std::atomic<int> readyCount{0};

 private:
  std::vector<Thread> threads_;

 public:
  void (*const onInput)(void* tag, std::uint32_t events);
};

// The algorithm of thread `index` of a scheduler; Properties as
// Boost.Fiber's algorithm_with_properties takes them.
template <class Properties>
class Algorithm : public boost::fibers::algo::algorithm_with_properties<Properties> {
 public:
  using context = boost::fibers::context;

  Algorithm(Shared& shared, int index) : shared_(&shared), index_(index) {}

  void awakened(context* ready, Properties& /*properties*/) noexcept override {
    if (ready->is_context(boost::fibers::type::pinned_context)) {
      // The thread's main and dispatcher contexts never leave it.
      ready->ready_link(local_);
      return;
    }
    ready->detach();
    int wake = -1;
    {
      const std::lock_guard lock(shared_->mutex);
      const bool wasEmpty = shared_->ready.empty();
      shared_->ready.push_back(ready);
      shared_->readyCount.fetch_add(1, std::memory_order_relaxed);
      if (!wasEmpty) wake = takeIdleLocked();
    }
    if (wake >= 0) shared_->signal(wake);
  }

  context* pick_next() noexcept override {
    if (!local_.empty()) {
      context* next = &local_.front();
      local_.pop_front();
      return next;
    }
    context* next = nullptr;
    int wake = -1;
    {
      const std::lock_guard lock(shared_->mutex);
      if (shared_->ready.empty()) return nullptr;
      next = shared_->ready.front();
      shared_->ready.pop_front();
      shared_->readyCount.fetch_sub(1, std::memory_order_relaxed);
      // Fibers still wait behind the one this thread takes now.
      if (!shared_->ready.empty()) wake = takeIdleLocked();
    }
    if (wake >= 0) shared_->signal(wake);
    context::active()->attach(next);
    return next;
  }

  bool has_ready_fibers() const noexcept override {
    return !local_.empty() || shared_->readyCount.load(std::memory_order_relaxed) > 0;
  }

  void suspend_until(const std::chrono::steady_clock::time_point& until) noexcept override {
    Shared::Thread& self = shared_->thread(index_);
    {
      const std::lock_guard lock(shared_->mutex);
      if (!shared_->ready.empty()) return;
      self.idle = true;
    }
    int timeout = -1;
    if (until != std::chrono::steady_clock::time_point::max()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    std::array<epoll_event, 8> events{};
    const int count = ::epoll_wait(self.epollFd, events.data(), events.size(), timeout);
    if (count < 0 && errno != EINTR) fail("epoll_wait");
    {
      const std::lock_guard lock(shared_->mutex);
      self.idle = false;
    }
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == nullptr) {
        std::uint64_t signals = 0;
        (void)!::read(self.wakeFd, &signals, sizeof signals);
        continue;
      }
      shared_->onInput(events[i].data.ptr, events[i].events);
    }
  }

  void notify() noexcept override { shared_->signal(index_); }

 private:
  // A sleeping thread other than this one, now marked awake, or -1.
  int takeIdleLocked() {
    for (int i = 0; i < shared_->threadCount(); ++i) {
      if (i != index_ && shared_->thread(i).idle) {
        shared_->thread(i).idle = false;
        return i;
      }
    }
    return -1;
  }

  Shared* shared_;
  int index_;
  boost::fibers::scheduler::ready_queue_type local_;
};

}  // namespace flywild::epoll_fibers
