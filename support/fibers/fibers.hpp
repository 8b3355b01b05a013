// Fibers: threads scheduled in user space, on a few system threads.
//
// A fiber is a function with a stack of its own. It runs on one of the
// scheduler's system threads (its workers) until it waits, on a rendezvous
// queue (support/channel/channel.hpp) or for input (FiberInput below); the
// worker then runs the next ready fiber. Handing a value to a fiber that
// waits makes it ready without a system call: the worker that handed it over
// runs it as soon as the fiber it runs now waits. Workers with nothing to run
// sleep in the kernel (epoll), using no CPU, and wake for a readable
// descriptor or when ready fibers pile up behind a busy worker.
//
// A fiber runs until it waits: one that computes for long holds its worker
// meanwhile, and the fibers it made ready just before start on another
// worker when one is awake or is woken (when fibers pile up in the queue), or
// else once it waits.
//
// The rules of a wait. The scheduler (fibers.cpp), its input watch
// (input_watch.cpp), the rendezvous queue (support/channel/channel.cpp) and
// every caller of fiber_detail::suspend rely on these; they are written here
// once.
//
// 1. Who owns a fiber. A running fiber belongs to the worker that runs it. A
//    fiber that calls suspend(park, argument) goes on running on its own stack
//    until its worker has switched back to its loop; only then does the worker
//    call park(argument). A park that returns true has handed the fiber over:
//    from then on it belongs to whoever finds it where park published it (a
//    select's state word, a watch's state word), and that one's only right is
//    to pass it to wake() exactly once. A park that returns false keeps it
//    with the worker, which makes it ready again at once.
// 2. When a worker may touch a fiber. Only the worker that takes a fiber from
//    the ready queue runs it, and only it touches the fiber's stack and
//    fields until the fiber waits again. A waker touches nothing of a parked
//    fiber but what it needs for the handoff (the value's slot, under the
//    queue's lock) and must be done with all of it before wake(): from wake()
//    on, the fiber may run on another worker, return from its wait and free
//    what lived on its stack.
// 3. What park may not do. It runs on the worker's stack, between two fibers,
//    holding none of the scheduler's locks: it must not wait, block or
//    switch, and a waker calls wake() holding no lock of its own; it decides,
//    with one compare-and-swap against the waker's, whether the event the
//    fiber waits for already came (false) or the fiber sleeps until a waker
//    sees it (true). It must not wake the fiber it parks.
// 4. Destroying a FiberInput. Once read on a fiber, its descriptor is watched
//    by the scheduler's epoll, and a worker that took an event of it from
//    epoll_wait touches the input's watch afterwards. So a FiberInput read on
//    a fiber may be destroyed only once its scheduler's run() has returned
//    and before the scheduler is destroyed (or it is never destroyed), with
//    its descriptor still open.
// 5. The thread-local hazard. A fiber may go on on another worker after any
//    wait (a queue's wait, a FiberInput read, yield), but the compiler
//    assumes that a function stays on one thread and may reuse an address of
//    a thread_local object (errno's among them) taken before the wait. Code
//    on a fiber keeps no such address across a wait: a call that may wait
//    returns its error instead of leaving it in errno (FiberInput::read,
//    a LineReader's source), and errno is read only right after the call
//    that set it, in a function that does not wait or that the compiler may
//    not inline into one that does. The scheduler reads its own thread_local
//    (which worker runs) through such a function too.
//
// Example:
//   FiberScheduler scheduler(2);
//   Channel<int> numbers;
//   scheduler.start([&] { numbers.send(42); });
//   scheduler.start([&] { int n = numbers.receive(); ... });
//   scheduler.run();  // returns once both fibers have finished
#pragma once

#include <cstddef>
#include <functional>

namespace flywild {

class FiberScheduler;

namespace fiber_detail {
struct Fiber;
struct Scheduler;
struct Watch;
int idleWorkers(FiberScheduler& scheduler);
}  // namespace fiber_detail

class FiberScheduler {
 public:
  // A scheduler that runs its fibers on `workers` system threads (at least
  // one): the thread that calls run() and workers - 1 more.
  explicit FiberScheduler(int workers);
  // Requires that run() has returned (every fiber finished), or that no
  // fiber was started.
  ~FiberScheduler();
  FiberScheduler(const FiberScheduler&) = delete;
  FiberScheduler& operator=(const FiberScheduler&) = delete;
  FiberScheduler(FiberScheduler&&) = delete;
  FiberScheduler& operator=(FiberScheduler&&) = delete;

  // Starts body as a fiber. Fibers started before run() begin in the order
  // of their starts; a fiber may start more. An exception that leaves body
  // ends the program, as it does on a thread.
  void start(std::function<void()> body);

  // Runs fibers on the calling thread and the other workers until every
  // fiber has finished. A fiber that waits for ever (parkForever) keeps it
  // running for ever.
  void run();

 private:
  friend int fiber_detail::idleWorkers(FiberScheduler& scheduler);
  fiber_detail::Scheduler* scheduler_;
};

namespace fibers {

// True when the caller runs on a fiber.
bool onFiber();

// Lets the other ready fibers run first (returns at once on a plain thread).
void yield();

// Parks the calling fiber for good (blocks a plain thread for good).
[[noreturn]] void parkForever();

}  // namespace fibers

// Input from a descriptor for one fiber at a time. A read takes what the
// descriptor holds, and while it holds nothing the fiber parks and its worker
// runs the others. The scheduler watches the descriptor edge-triggered from
// the first read on, so a read costs one system call, not a second one to
// learn that nothing more is there. On a plain thread, or for a descriptor
// that cannot be watched (a regular file), a read blocks as read(2) does,
// holding up its worker; the first read on a fiber then logs once that the
// descriptor cannot be watched, and why, and no later read tries again.
class FiberInput {
 public:
  // Reads fd, which the input does not own; fd must stay open while it is
  // watched, that is for the input's lifetime.
  explicit FiberInput(int fd);
  // See rule 4 at the top of this file.
  ~FiberInput();
  FiberInput(const FiberInput&) = delete;
  FiberInput& operator=(const FiberInput&) = delete;
  FiberInput(FiberInput&&) = delete;
  FiberInput& operator=(FiberInput&&) = delete;

  // As read(2), but with the error in the result: the bytes read (at most
  // size), 0 at the end of the input, or minus an errno value (-ECONNRESET)
  // when the read fails. errno means nothing afterwards: the read may have
  // parked, and the fiber gone on on another thread (rule 5 above).
  long read(char* into, std::size_t size);

  // read() in the shape of a LineReader source: pass the input as context.
  static long source(void* input, char* into, std::size_t size);

 private:
  int fd_;
  fiber_detail::Watch* watch_ = nullptr;  // from the first read on a fiber
  bool unwatchable_ = false;              // the scheduler refused to watch fd_
};

// The scheduler's side of a wait, for the rendezvous queue's machinery.
namespace fiber_detail {

// The fiber running on the calling thread, or nullptr on a plain thread.
Fiber* currentFiber();

// Switches away from the running fiber. Once it no longer runs, its worker
// calls park(argument): true leaves the fiber parked until someone passes it
// to wake(); false makes it ready again at once. Rules 1 to 3 at the top of
// this file say what park and the waker may do.
void suspend(bool (*park)(void* argument), void* argument);

// Makes a parked fiber ready, once per park that returned true. Callable from
// any thread or fiber.
void wake(Fiber* fiber);

// For tests: how many of the scheduler's workers have nothing to run and
// sleep in the kernel, or are about to. Callable from any thread or fiber.
int idleWorkers(FiberScheduler& scheduler);

}  // namespace fiber_detail

}  // namespace flywild
