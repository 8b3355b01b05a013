#include "support/fibers/fibers.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/context/fiber.hpp>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/channel/spin.hpp"
#include "support/fibers/sanitizer_glue.hpp"
#include "support/fibers/scheduler_internals.hpp"

namespace flywild {
namespace fiber_detail {

namespace context = boost::context;

// A fiber's stack: as large as a thread's, mapped lazily, with a guard page
// below it.
constexpr std::size_t kStackSize = std::size_t{8} * 1024 * 1024;

namespace {

// The worker the calling thread is, or nullptr. Read only through
// thisWorker() (rule 5 in fibers.hpp: a fiber that waited may go on on
// another thread).
thread_local Worker* tlsWorker = nullptr;

[[gnu::noinline]] Worker* thisWorker() {
  Worker* worker = tlsWorker;
  asm volatile("" ::: "memory");
  return worker;
}

[[gnu::noinline]] void setThisWorker(Worker* worker) {
  tlsWorker = worker;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fiber scheduler: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// Signals one sleeping worker. Requires nothing; the eventfd counts.
void signalWorker(Scheduler& scheduler) {
  const std::uint64_t one = 1;
  while (::write(scheduler.wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Appends a ready fiber; true when none was ready before it. Requires the scheduler's mutex.
bool pushReadyLocked(Scheduler& scheduler, Fiber* fiber) {
  const bool wasEmpty = scheduler.head == nullptr;
  fiber->next = nullptr;
  if (scheduler.tail != nullptr) {
    scheduler.tail->next = fiber;
  } else {
    scheduler.head = fiber;
  }
  scheduler.tail = fiber;
  scheduler.readyCount.store(scheduler.readyCount.load(std::memory_order_relaxed) + 1,
                             std::memory_order_relaxed);
  return wasEmpty;
}

Fiber* popReadyLocked(Scheduler& scheduler) {
  Fiber* fiber = scheduler.head;
  if (fiber != nullptr) {
    scheduler.head = fiber->next;
    if (scheduler.head == nullptr) scheduler.tail = nullptr;
    fiber->next = nullptr;
    scheduler.readyCount.store(scheduler.readyCount.load(std::memory_order_relaxed) - 1,
                               std::memory_order_relaxed);
  }
  return fiber;
}

}  // namespace

// Makes fiber ready and decides whether a sleeping worker must come. A worker
// that readies a fiber into an empty queue runs it itself as soon as the fiber
// it runs now waits, which on the common path is at once: no other worker is
// woken, and the handoff costs no system call. When fibers are already
// waiting in the queue, the running fiber may be a long one (the pilot on a
// big state), so a sleeping worker is woken to take them. A plain thread
// never runs fibers and always wakes a sleeping worker.
void makeReady(Scheduler& scheduler, Fiber* fiber, bool fromWorker) {
  bool signal = false;
  {
    const std::lock_guard lock(scheduler.mutex);
    const bool wasEmpty = pushReadyLocked(scheduler, fiber);
    signal = scheduler.idle > 0 && (!fromWorker || !wasEmpty);
  }
  if (signal) signalWorker(scheduler);
}

namespace {

Fiber* createFiber(Scheduler& scheduler, std::function<void()> body) {
  auto* fiber = new Fiber;
  fiber->scheduler = &scheduler;
  fiber->body = std::move(body);
  createSanitizerFiber(*fiber);
  fiber->suspended = context::fiber(std::allocator_arg, NotedStack(*fiber, kStackSize),
                                    [fiber](context::fiber&& worker) {
                                      fiber->worker = std::move(worker);
                                      arrivedOnFiber(*fiber);
                                      fiber->body();
                                      fiber->body = nullptr;
                                      fiber->finished = true;
                                      leaveFiber(*fiber, *thisWorker(), true);
                                      return std::move(fiber->worker);
                                    });
  return fiber;
}

// Runs fiber until it waits or finishes, then completes what it asked for.
void runFiber(Worker& worker, Fiber* fiber) {
  Scheduler& scheduler = *worker.scheduler;
  worker.running = fiber;
  scheduler.running.fetch_add(1, std::memory_order_relaxed);
  enterFiber(worker, *fiber);
  scheduler.running.fetch_sub(1, std::memory_order_relaxed);
  worker.running = nullptr;

  if (fiber->finished) {
    destroySanitizerFiber(*fiber);
    bool last = false;
    {
      const std::lock_guard lock(scheduler.mutex);
      if (fiber->previousLive != nullptr) {
        fiber->previousLive->nextLive = fiber->nextLive;
      } else {
        scheduler.liveFibers = fiber->nextLive;
      }
      if (fiber->nextLive != nullptr) fiber->nextLive->previousLive = fiber->previousLive;
      last = scheduler.liveFibers == nullptr;
    }
    delete fiber;
    // A sleeping worker wakes, sees the end, leaves and passes it on.
    if (last) signalWorker(scheduler);
    return;
  }
  bool (*park)(void*) = std::exchange(fiber->park, nullptr);
  if (park != nullptr && park(fiber->parkArgument)) return;  // parked until woken
  makeReady(scheduler, fiber, true);
}

// Takes the next ready fiber; while there is none, looks for one for a while
// (SpinHistory) and then sleeps in the kernel. Returns nullptr once every
// fiber has finished.
Fiber* nextFiber(Worker& worker) {
  Scheduler& scheduler = *worker.scheduler;
  bool looked = false;
  for (;;) {
    bool more = false;
    {
      std::unique_lock lock(scheduler.mutex);
      if (Fiber* fiber = popReadyLocked(scheduler)) {
        more = scheduler.head != nullptr && scheduler.idle > 0;
        lock.unlock();
        // Fibers still wait behind the one this worker takes now.
        if (more) signalWorker(scheduler);
        return fiber;
      }
      if (scheduler.liveFibers == nullptr) {
        lock.unlock();
        // Pass the end on: another worker may have reset the signal meant for
        // it.
        signalWorker(scheduler);
        return nullptr;
      }
      // Look only while another worker runs a fiber, which may make more
      // ready: once none does, nothing but a plain thread or an input (which
      // both come through epoll) can, and looking on would only burn the CPU
      // that the program at the other end of the input needs.
      if (!looked && scheduler.running.load(std::memory_order_relaxed) > 0) {
        looked = true;
        lock.unlock();
        spinUntil(
            [&] {
              return scheduler.readyCount.load(std::memory_order_relaxed) > 0 ||
                     scheduler.running.load(std::memory_order_relaxed) == 0;
            },
            worker.spin.window());
        if (scheduler.readyCount.load(std::memory_order_relaxed) > 0) {
          worker.spin.caught();
        } else if (scheduler.running.load(std::memory_order_relaxed) > 0) {
          worker.spin.missed();
        }
        continue;
      }
      ++scheduler.idle;
    }
    std::array<epoll_event, 8> events{};
    const int count = ::epoll_wait(scheduler.epollFd, events.data(), events.size(), -1);
    if (count < 0 && errno != EINTR) fail("epoll_wait");
    {
      const std::lock_guard lock(scheduler.mutex);
      --scheduler.idle;
    }
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == nullptr) {
        std::uint64_t signals = 0;
        (void)!::read(scheduler.wakeFd, &signals, sizeof signals);
        worker.spin.trust();
        continue;
      }
      inputEvent(scheduler, events[i]);
    }
  }
}

void workerLoop(Scheduler& scheduler) {
  Worker worker;
  worker.scheduler = &scheduler;
  noteWorkerThread(worker);
  setThisWorker(&worker);
  while (Fiber* fiber = nextFiber(worker)) runFiber(worker, fiber);
  setThisWorker(nullptr);
}

bool parkAlways(void* /*argument*/) {
  return true;
}

bool readyAgain(void* /*argument*/) {
  return false;
}

}  // namespace

Fiber* currentFiber() {
  Worker* worker = thisWorker();
  return worker != nullptr ? worker->running : nullptr;
}

void suspend(bool (*park)(void*), void* argument) {
  Worker* worker = thisWorker();
  assert(worker != nullptr && worker->running != nullptr);
  Fiber& fiber = *worker->running;
  fiber.park = park;
  fiber.parkArgument = argument;
  leaveFiber(fiber, *worker, false);
  fiber.worker = std::move(fiber.worker).resume();
  arrivedOnFiber(fiber);
}

void wake(Fiber* fiber) {
  makeReady(*fiber->scheduler, fiber, thisWorker() != nullptr);
}

int idleWorkers(FiberScheduler& scheduler) {
  const std::lock_guard lock(scheduler.scheduler_->mutex);
  return scheduler.scheduler_->idle;
}

}  // namespace fiber_detail

FiberScheduler::FiberScheduler(int workers) : scheduler_(new fiber_detail::Scheduler(workers)) {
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
  fiber_detail::Fiber* fiber = fiber_detail::createFiber(*scheduler_, std::move(body));
  {
    const std::lock_guard lock(scheduler_->mutex);
    fiber->nextLive = scheduler_->liveFibers;
    if (fiber->nextLive != nullptr) fiber->nextLive->previousLive = fiber;
    scheduler_->liveFibers = fiber;
  }
  fiber_detail::wake(fiber);
}

void FiberScheduler::run() {
  std::vector<std::thread> others;
  others.reserve(static_cast<std::size_t>(scheduler_->workers - 1));
  for (int i = 1; i < scheduler_->workers; ++i) {
    others.emplace_back([this] { fiber_detail::workerLoop(*scheduler_); });
  }
  fiber_detail::workerLoop(*scheduler_);
  for (std::thread& other : others) other.join();
}

namespace fibers {

bool onFiber() {
  return fiber_detail::currentFiber() != nullptr;
}

void yield() {
  if (fiber_detail::currentFiber() != nullptr) {
    fiber_detail::suspend(&fiber_detail::readyAgain, nullptr);
  }
}

void parkForever() {
  if (fiber_detail::currentFiber() != nullptr) {
    fiber_detail::suspend(&fiber_detail::parkAlways, nullptr);
  }
  for (;;) ::pause();
}

}  // namespace fibers

}  // namespace flywild
