#include "support/fibers/fibers.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <boost/context/stack_traits.hpp>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/channel/spin.hpp"
#include "support/io/wait_ready.hpp"
#include "support/log/log.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define FLYWILD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLYWILD_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define FLYWILD_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FLYWILD_TSAN 1
#endif
#endif

#if defined(FLYWILD_ASAN)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#if defined(FLYWILD_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace flywild {
namespace fiber_detail {

namespace context = boost::context;

// A fiber's stack: as large as a thread's, mapped lazily, with a guard page
// below it.
constexpr std::size_t kStackSize = std::size_t{8} * 1024 * 1024;

struct Fiber {
  Scheduler* scheduler = nullptr;
  std::function<void()> body;
  context::fiber suspended;  // where the fiber goes on; empty while it runs
  context::fiber worker;     // the worker loop that runs it; valid while it runs
  Fiber* next = nullptr;     // in the ready queue
  // In the scheduler's list of fibers started and not finished, which keeps
  // a fiber that waits for good reachable (for the leak checker, and for a
  // debugger).
  Fiber* previousLive = nullptr;
  Fiber* nextLive = nullptr;

  // Set by suspend() for the worker, which calls it once the fiber is off
  // its stack.
  bool (*park)(void*) = nullptr;
  void* parkArgument = nullptr;
  bool finished = false;

  // What the sanitizers need to follow the switches.
  const void* stackBottom = nullptr;
  std::size_t stackSize = 0;
  const void* workerStackBottom = nullptr;
  std::size_t workerStackSize = 0;
  void* asanFakeStack = nullptr;
  void* tsanFiber = nullptr;
};

// A worker's spin: how long a worker that ran out of fibers looks for more
// before it sleeps in the kernel, and how it learns which window pays. While
// fibers keep coming (a flood of states, with the work spread over both
// workers) a worker that stays awake takes them as they are readied, with no
// wake-up to pay on either side; while they do not (a state now and then),
// looking is wasted, and the window shrinks to almost nothing after a few
// misses. A worker starts with the short window; one woken because ready
// fibers piled up takes that as the sign that there is work for two, and
// looks long again.
struct Worker {
  Scheduler* scheduler = nullptr;
  SpinHistory spin{false};
  Fiber* running = nullptr;
  void* asanFakeStack = nullptr;
  void* tsanFiber = nullptr;
};

struct Scheduler {
  explicit Scheduler(int workerCount) : workers(workerCount < 1 ? 1 : workerCount) {}

  const int workers;
  int epollFd = -1;
  int wakeFd = -1;

  std::mutex mutex;  // guards everything below
  Fiber* head = nullptr;
  Fiber* tail = nullptr;
  // How many fibers are ready, for workers that look without the lock.
  std::atomic<int> readyCount{0};
  int idle = 0;  // workers asleep in epoll_wait, or about to be
  // The fibers started and not finished; once none is left, the workers
  // leave.
  Fiber* liveFibers = nullptr;
};

// A descriptor the scheduler watches for input, edge-triggered. `state` is
// the handshake between the reading fiber and the worker that sees the edge:
// kIdle (nothing known to be there), kReadable (input, an end or an error may
// be there), or the address of the fiber parked until it is.
struct Watch {
  static constexpr std::uintptr_t kIdle = 0;
  static constexpr std::uintptr_t kReadable = 1;

  Scheduler* scheduler = nullptr;
  int fd = -1;
  std::atomic<std::uintptr_t> state{kReadable};
  // A hang-up or an error was seen: both stay, and no later edge tells of
  // them, so from then on every read goes to the descriptor.
  std::atomic<bool> ended{false};
};

namespace {

// The worker the calling thread is, or nullptr. Read only through
// thisWorker(): a fiber that waited may go on on another thread, and the
// compiler must not reuse an address of this variable taken before the wait.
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

// The switches between a worker's loop and a fiber, told to the sanitizers.
// The address sanitizer must know which stack runs, the thread sanitizer which
// fiber's history a memory access belongs to.
void enterFiber([[maybe_unused]] Worker& worker, Fiber& fiber) {
#if defined(FLYWILD_ASAN)
  __sanitizer_start_switch_fiber(&worker.asanFakeStack, fiber.stackBottom, fiber.stackSize);
#endif
#if defined(FLYWILD_TSAN)
  __tsan_switch_to_fiber(fiber.tsanFiber, 0);
#endif
  fiber.suspended = std::move(fiber.suspended).resume();
#if defined(FLYWILD_ASAN)
  __sanitizer_finish_switch_fiber(worker.asanFakeStack, nullptr, nullptr);
#endif
}

// On the fiber: arrived from a worker's loop.
void arrivedOnFiber([[maybe_unused]] Fiber& fiber) {
#if defined(FLYWILD_ASAN)
  __sanitizer_finish_switch_fiber(fiber.asanFakeStack, &fiber.workerStackBottom,
                                  &fiber.workerStackSize);
#endif
}

// On the fiber: back to the worker's loop. A finished fiber never returns.
void leaveFiber([[maybe_unused]] Fiber& fiber, [[maybe_unused]] Worker& worker,
                [[maybe_unused]] bool finishing) {
#if defined(FLYWILD_ASAN)
  __sanitizer_start_switch_fiber(finishing ? nullptr : &fiber.asanFakeStack,
                                 fiber.workerStackBottom, fiber.workerStackSize);
#endif
#if defined(FLYWILD_TSAN)
  __tsan_switch_to_fiber(worker.tsanFiber, 0);
#endif
}

// Allocates a fiber's stack and notes where it lies for the sanitizers.
class NotedStack {
  static std::size_t guard() { return context::stack_traits::page_size(); }
  static const void* usable(const context::stack_context& stack) {
    return static_cast<const char*>(stack.sp) - stack.size + guard();
  }

 public:
  explicit NotedStack(Fiber& fiber) : fiber_(&fiber), stacks_(kStackSize) {}

  context::stack_context allocate() {
    context::stack_context stack = stacks_.allocate();
    fiber_->stackBottom = static_cast<const char*>(stack.sp) - stack.size;
    fiber_->stackSize = stack.size;
#if defined(FLYWILD_ASAN)
    // The leak checker scans threads' stacks for pointers, and now this one
    // too (above its guard page).
    __lsan_register_root_region(usable(stack), stack.size - guard());
#endif
    return stack;
  }
  void deallocate(context::stack_context& stack) noexcept {
#if defined(FLYWILD_ASAN)
    __lsan_unregister_root_region(usable(stack), stack.size - guard());
#endif
    stacks_.deallocate(stack);
  }

 private:
  Fiber* fiber_;
  context::protected_fixedsize_stack stacks_;
};

Fiber* createFiber(Scheduler& scheduler, std::function<void()> body) {
  auto* fiber = new Fiber;
  fiber->scheduler = &scheduler;
  fiber->body = std::move(body);
#if defined(FLYWILD_TSAN)
  fiber->tsanFiber = __tsan_create_fiber(0);
#endif
  fiber->suspended =
      context::fiber(std::allocator_arg, NotedStack(*fiber), [fiber](context::fiber&& worker) {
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
  enterFiber(worker, *fiber);
  worker.running = nullptr;

  if (fiber->finished) {
#if defined(FLYWILD_TSAN)
    __tsan_destroy_fiber(fiber->tsanFiber);
#endif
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
      if (!looked) {
        looked = true;
        lock.unlock();
        const bool found =
            spinUntil([&] { return scheduler.readyCount.load(std::memory_order_relaxed) > 0; },
                      worker.spin.window());
        if (found) {
          worker.spin.caught();
        } else {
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
      auto& watch = *static_cast<Watch*>(events[i].data.ptr);
      if ((events[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
        watch.ended.store(true, std::memory_order_release);
      }
      const std::uintptr_t parked =
          watch.state.exchange(Watch::kReadable, std::memory_order_acq_rel);
      if (parked != Watch::kIdle && parked != Watch::kReadable) {
        // The word holds either a mark or the parked fiber's address, which
        // this turns back into the pointer it was made from.
        makeReady(scheduler, reinterpret_cast<Fiber*>(parked),  // NOLINT(performance-no-int-to-ptr)
                  true);
      }
    }
  }
}

void workerLoop(Scheduler& scheduler) {
  Worker worker;
  worker.scheduler = &scheduler;
#if defined(FLYWILD_TSAN)
  worker.tsanFiber = __tsan_get_current_fiber();
#endif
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

// One read that does not block; -1 with `error` EAGAIN when nothing is there.
// errno is read here, at once: a fiber may go on on another thread after a
// wait, and an address of errno taken before it would be the other thread's.
[[gnu::noinline]] long readNow(int fd, char* into, std::size_t size, int& error) {
  long got = ::recv(fd, into, size, MSG_DONTWAIT);
  if (got < 0 && errno == ENOTSOCK) {
    // Not a socket (a pipe): read only what a look says is there.
    if (waitReady(fd, POLLIN, std::chrono::steady_clock::now())) {
      got = ::read(fd, into, size);
    } else {
      errno = EAGAIN;
    }
  }
  error = got < 0 ? errno : 0;
  return got;
}

[[gnu::noinline]] void setErrno(int error) {
  errno = error;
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

FiberInput::FiberInput(int fd) : fd_(fd) {}

FiberInput::~FiberInput() {
  if (watch_ == nullptr) return;
  ::epoll_ctl(watch_->scheduler->epollFd, EPOLL_CTL_DEL, fd_, nullptr);
  delete watch_;
}

long FiberInput::read(char* into, std::size_t size) {
  fiber_detail::Fiber* fiber = fiber_detail::currentFiber();
  if (fiber != nullptr && watch_ == nullptr && !unwatchable_) {
    auto watch = std::make_unique<fiber_detail::Watch>();
    watch->scheduler = fiber->scheduler;
    watch->fd = fd_;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.ptr = watch.get();
    if (::epoll_ctl(fiber->scheduler->epollFd, EPOLL_CTL_ADD, fd_, &event) == 0) {
      watch_ = watch.release();
    } else {
      // Read at once, before anything else can change errno.
      const char* reason = std::strerror(errno);
      unwatchable_ = true;
      logf("input {} cannot be watched ({}): its reads block a worker", fd_, reason);
    }
  }
  if (fiber == nullptr || watch_ == nullptr) return ::read(fd_, into, size);

  using fiber_detail::Watch;
  for (;;) {
    if (watch_->state.load(std::memory_order_acquire) != Watch::kReadable) {
      fiber_detail::InputWait wait{watch_, fiber};
      fiber_detail::suspend(&fiber_detail::parkOnWatch, &wait);
    }
    // Input that arrives from now on raises a new edge, which marks the
    // watch readable again.
    watch_->state.store(Watch::kIdle, std::memory_order_release);
    int error = 0;
    const long got = fiber_detail::readNow(fd_, into, size, error);
    if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK)) continue;
    // A short read took all there was, and input that comes later raises an
    // edge. A full read may have left more behind; and an end or an error
    // stays, with no new edge to tell of it.
    if (got <= 0 || static_cast<std::size_t>(got) == size ||
        watch_->ended.load(std::memory_order_acquire)) {
      watch_->state.store(Watch::kReadable, std::memory_order_release);
    }
    if (got < 0) fiber_detail::setErrno(error);
    return got;
  }
}

long FiberInput::source(void* input, char* into, std::size_t size) {
  return static_cast<FiberInput*>(input)->read(into, size);
}

}  // namespace flywild
