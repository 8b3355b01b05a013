// The scheduler's records and the calls its files make to each other: the
// scheduler itself (fibers.cpp), the input watch (input_watch.cpp) and the
// sanitizer glue (sanitizer_glue.hpp). Not part of the interface; the rules
// every part keeps are at the top of fibers.hpp.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <boost/context/fiber.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "support/channel/spin.hpp"
#include "support/fibers/fibers.hpp"

namespace flywild::fiber_detail {

struct Fiber {
  Scheduler* scheduler = nullptr;
  std::function<void()> body;
  boost::context::fiber suspended;  // where the fiber goes on; empty while it runs
  boost::context::fiber worker;     // the worker loop that runs it; valid while it runs
  Fiber* next = nullptr;            // in the ready queue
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
// looks long again. It looks only while another worker runs a fiber, and
// stops once none does: the last worker to run out of fibers sleeps at once.
// (A state at a time used to cost both workers a whole window each, looking
// for fibers that nothing was left to make ready.)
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
  // How many workers run a fiber now (read and written without the lock):
  // a worker looks for fibers only while another one may make them ready.
  std::atomic<int> running{0};
  int idle = 0;  // workers asleep in epoll_wait, or about to be
  // The fibers started and not finished; once none is left, the workers
  // leave.
  Fiber* liveFibers = nullptr;
};

// Makes fiber ready; fromWorker tells whether the caller is one of the
// scheduler's workers (which then runs it itself unless fibers pile up) or a
// plain thread (which wakes a sleeping worker). Defined in fibers.cpp.
void makeReady(Scheduler& scheduler, Fiber* fiber, bool fromWorker);

// Passes an event of a watched input, taken from the scheduler's epoll, to
// the input's watch, and makes the fiber parked on it ready. Called by a
// worker, holding no lock. Defined in input_watch.cpp.
void inputEvent(Scheduler& scheduler, const epoll_event& event);

}  // namespace flywild::fiber_detail
