// FiberInput: the scheduler's epoll watches the descriptor, edge-triggered,
// and a read that finds nothing parks its fiber on the watch until a worker
// sees the next edge.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/fibers/fibers.hpp"
#include "support/fibers/scheduler_internals.hpp"
#include "support/io/wait_ready.hpp"
#include "support/log/log.hpp"

namespace flywild {
namespace fiber_detail {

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

void inputEvent(Scheduler& scheduler, const epoll_event& event) {
  auto& watch = *static_cast<Watch*>(event.data.ptr);
  if ((event.events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
    watch.ended.store(true, std::memory_order_release);
  }
  const std::uintptr_t parked = watch.state.exchange(Watch::kReadable, std::memory_order_acq_rel);
  if (parked != Watch::kIdle && parked != Watch::kReadable) {
    // The word holds either a mark or the parked fiber's address, which
    // this turns back into the pointer it was made from.
    makeReady(scheduler, reinterpret_cast<Fiber*>(parked),  // NOLINT(performance-no-int-to-ptr)
              true);
  }
}

namespace {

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

// One read that does not block: the bytes read, 0 at the end, or minus the
// error (-EAGAIN when nothing is there). Not inlined: the caller's read loop
// parks between two calls, and errno, read here right after the call that
// set it, must not be read through an address the compiler took before the
// fiber moved (rule 5 in fibers.hpp).
[[gnu::noinline]] long readNow(int fd, char* into, std::size_t size) {
  long got = ::recv(fd, into, size, MSG_DONTWAIT);
  if (got < 0 && errno == ENOTSOCK) {
    // Not a socket (a pipe): read only what a look says is there.
    if (!waitReady(fd, POLLIN, std::chrono::steady_clock::now())) return -EAGAIN;
    got = ::read(fd, into, size);
  }
  return got < 0 ? -errno : got;
}

}  // namespace
}  // namespace fiber_detail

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
  if (fiber == nullptr || watch_ == nullptr) {
    // A read that blocks, on this thread: nothing switches before errno is
    // read.
    const long got = ::read(fd_, into, size);
    return got < 0 ? -errno : got;
  }

  using fiber_detail::Watch;
  for (;;) {
    if (watch_->state.load(std::memory_order_acquire) != Watch::kReadable) {
      fiber_detail::InputWait wait{watch_, fiber};
      fiber_detail::suspend(&fiber_detail::parkOnWatch, &wait);
    }
    // Input that arrives from now on raises a new edge, which marks the
    // watch readable again.
    watch_->state.store(Watch::kIdle, std::memory_order_release);
    const long got = fiber_detail::readNow(fd_, into, size);
    if (got == -EAGAIN || got == -EWOULDBLOCK) continue;
    // A short read took all there was, and input that comes later raises an
    // edge. A full read may have left more behind; and an end or an error
    // stays, with no new edge to tell of it.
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
