#include "support/channel/channel.hpp"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

#include "support/channel/spin.hpp"
#include "support/fibers/fibers.hpp"

namespace flywild::channel_detail {
namespace {

// How long a parked select keeps looking at its state before it sleeps in the
// kernel. Every sleep costs the sleeper a system call and its partner another
// one to wake it, and a thread woken from sleep starts late; a partner that is
// already on its way completes the select within the spin's window. Threads
// whose waits are usually that short (the dispatcher waiting for the mailbox
// and the pilot) spin for the long window, the others only briefly: a thread
// that keeps waiting longer than the window (a mailbox or pilot between
// states, or a partner that cannot run because this thread holds the CPU)
// soon spins only briefly; one whose partner usually comes in time keeps the
// long window. Every thread starts trusting.
thread_local SpinHistory spinHistory{true};

void futexWait(std::atomic<std::int32_t>& word, std::int32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

// Wakes the thread parked on word. The word may already be gone when the
// woken thread saw the store first; a futex wake on an address touches no
// memory, and a stray wake of a later user of that address is absorbed by its
// own wait loop.
void futexWake(std::atomic<std::int32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

// The random source that breaks ties between ready cases: a per-thread
// xorshift generator seeded from the system's entropy. It has nothing to do
// with the pilot's fixed-seed draws.
std::uint64_t nextRandom() {
  thread_local std::uint64_t state = [] {
    std::random_device device;
    std::uint64_t seed = (std::uint64_t{device()} << 32) ^ device();
    return seed == 0 ? 0x9E3779B97F4A7C15ull : seed;
  }();
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// A uniform draw from 0 to bound - 1 without modulo bias (bound > 0).
std::uint32_t randomBelow(std::uint32_t bound) {
  const std::uint32_t threshold = (UINT32_MAX - bound + 1) % bound;
  for (;;) {
    const auto draw = static_cast<std::uint32_t>(nextRandom() >> 32);
    if (draw >= threshold) return draw % bound;
  }
}

// The distinct channels of a select in address order, the one order in which
// every thread takes their locks. Whatever is still locked is unlocked when
// the set goes out of scope, on every path.
class LockSet {
 public:
  explicit LockSet(std::span<const Case> cases) {
    for (const Case& c : cases) channels_[count_++] = c.channel;
    std::sort(channels_.begin(), channels_.begin() + count_);
    count_ = static_cast<std::size_t>(std::unique(channels_.begin(), channels_.begin() + count_) -
                                      channels_.begin());
  }
  ~LockSet() {
    if (locked_) unlock();
  }
  LockSet(const LockSet&) = delete;
  LockSet& operator=(const LockSet&) = delete;
  LockSet(LockSet&&) = delete;
  LockSet& operator=(LockSet&&) = delete;

  void lock() {
    for (std::size_t i = 0; i < count_; ++i) channels_[i]->mutex_.lock();
    locked_ = true;
  }
  void unlock() {
    for (std::size_t i = count_; i-- > 0;) channels_[i]->mutex_.unlock();
    locked_ = false;
  }

 private:
  std::array<ChannelCore*, kMaxCases> channels_{};
  std::size_t count_ = 0;
  bool locked_ = false;
};

// The queue of its channel where a case waits while its select is parked.
WaitQueue& parkedOn(const Case& c) {
  return c.direction == Direction::send ? c.channel->senders_ : c.channel->receivers_;
}

// A parked partner taken for one case: unlinked from its queue, its select
// moved to claimed, so that no other thread can complete it. What is needed
// to finish it is copied here; the partner's Waiter lives until it is
// published.
struct Claim {
  SelectState* select;
  void* slot;
  std::int32_t caseIndex;
  bool asleep;  // the partner's thread sleeps or its fiber is parked: wake it
  fiber_detail::Fiber* fiber;
};

// Claims the first partner parked opposite `own` on its channel whose select
// is waiting or sleeping, and unlinks it. Requires the channel's lock.
// Partners whose select fired elsewhere are skipped; their owners unlink them
// when they wake. Returns nothing when no partner can be claimed.
std::optional<Claim> claimPartner(const Case& own) {
  WaitQueue& partners =
      own.direction == Direction::send ? own.channel->receivers_ : own.channel->senders_;
  for (Waiter* partner = partners.head; partner != nullptr; partner = partner->next) {
    std::int32_t seen = partner->select->fired.load(std::memory_order_relaxed);
    while ((seen == SelectState::kWaiting || seen == SelectState::kSleeping) &&
           !partner->select->fired.compare_exchange_weak(seen, SelectState::kClaimed,
                                                         std::memory_order_acquire)) {
    }
    if (seen != SelectState::kWaiting && seen != SelectState::kSleeping) continue;
    partners.remove(partner);
    return Claim{partner->select, partner->slot, partner->caseIndex, seen == SelectState::kSleeping,
                 partner->select->fiber};
  }
  return std::nullopt;
}

// Moves the value of `own` to the claimed partner, or the partner's to `own`.
// Requires the channel's lock; cannot throw (Channel requires it).
void transfer(const Case& own, const Claim& claim) {
  if (own.direction == Direction::send) {
    own.channel->transfer_(own.slot, claim.slot);
  } else {
    own.channel->transfer_(claim.slot, own.slot);
  }
}

// Fires the claimed partner's select with its completed case and wakes its
// thread if it sleeps, or makes its fiber ready if it is parked. Called after
// the locks are released; the partner's thread may return as soon as it sees
// the index.
void publish(const Claim& claim) {
  claim.select->fired.store(claim.caseIndex, std::memory_order_release);
  if (!claim.asleep) return;
  if (claim.fiber != nullptr) {
    fiber_detail::wake(claim.fiber);
  } else {
    futexWake(claim.select->fired);
  }
}

// Spins until the select fires or the window passes; the fired case, or -1.
std::int32_t spinForFired(SelectState& state, std::chrono::nanoseconds window) {
  std::int32_t fired = -1;
  spinUntil(
      [&] {
        fired = state.fired.load(std::memory_order_acquire);
        return fired >= 0;
      },
      window);
  return fired;
}

// The park of a fiber's select (rules 1 to 3 in support/fibers/fibers.hpp):
// marks it sleeping once the fiber is off its stack; false when a partner
// claimed it first, and the fiber goes on at once.
bool markParked(void* argument) {
  auto& state = *static_cast<SelectState*>(argument);
  std::int32_t seen = SelectState::kWaiting;
  return state.fired.compare_exchange_strong(seen, SelectState::kSleeping,
                                             std::memory_order_acq_rel);
}

// A fiber waits without spinning: its worker has other fibers to run, and a
// partner that makes it ready costs no system call. A partner that claimed the
// select before it was parked stores the index shortly; until then the fiber
// lets the others run. Not inlined, so that no address of this thread's
// spinHistory is kept across the wait (rule 5 in support/fibers/fibers.hpp).
[[gnu::noinline]] std::int32_t awaitFiredOnFiber(SelectState& state) {
  for (;;) {
    const std::int32_t fired = state.fired.load(std::memory_order_acquire);
    if (fired >= 0) return fired;
    fiber_detail::suspend(&markParked, &state);
  }
}

// Waits until a partner completes the select and returns the fired case.
std::int32_t awaitFired(SelectState& state) {
  if (state.fiber != nullptr) return awaitFiredOnFiber(state);
  if (const std::int32_t fired = spinForFired(state, spinHistory.window()); fired >= 0) {
    spinHistory.caught();
    return fired;
  }
  spinHistory.missed();
  std::int32_t seen = SelectState::kWaiting;
  if (state.fired.compare_exchange_strong(seen, SelectState::kSleeping,
                                          std::memory_order_acquire)) {
    seen = SelectState::kSleeping;
  }
  // From kSleeping (or kClaimed after it) the partner wakes this thread once
  // the index is stored. A partner that claimed the select before it was
  // marked asleep will not wake it: wait for its store by spinning, which
  // lasts only as long as its value transfer and unlock.
  const bool markedAsleep = seen == SelectState::kSleeping;
  for (;;) {
    const std::int32_t fired = state.fired.load(std::memory_order_acquire);
    if (fired >= 0) return fired;
    if (markedAsleep) {
      futexWait(state.fired, fired);
    } else {
      relax();
      sched_yield();
    }
  }
}

}  // namespace

void WaitQueue::pushBack(Waiter* waiter) {
  waiter->previous = tail;
  waiter->next = nullptr;
  if (tail != nullptr) {
    tail->next = waiter;
  } else {
    head = waiter;
  }
  tail = waiter;
}

void WaitQueue::remove(Waiter* waiter) {
  if (waiter->previous != nullptr) {
    waiter->previous->next = waiter->next;
  } else {
    head = waiter->next;
  }
  if (waiter->next != nullptr) {
    waiter->next->previous = waiter->previous;
  } else {
    tail = waiter->previous;
  }
  waiter->previous = waiter->next = nullptr;
}

int selectCases(std::span<const Case> cases, Blocking blocking) {
  assert(!cases.empty() && cases.size() <= kMaxCases);
  LockSet locks(cases);
  locks.lock();

  // Visiting the cases in a uniformly random order and taking the first that
  // can complete picks uniformly among the ready ones.
  // A single case needs no draw.
  std::array<std::uint32_t, kMaxCases> order{};
  const auto count = static_cast<std::uint32_t>(cases.size());
  for (std::uint32_t i = 1; i < count; ++i) {
    const std::uint32_t j = randomBelow(i + 1);
    order[i] = order[j];
    order[j] = i;
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    const Case& own = cases[order[k]];
    if (const std::optional<Claim> claim = claimPartner(own)) {
      transfer(own, *claim);
      locks.unlock();
      publish(*claim);
      return static_cast<int>(order[k]);
    }
  }
  if (blocking == Blocking::poll) return -1;

  SelectState state;
  state.fiber = fiber_detail::currentFiber();
  std::array<Waiter, kMaxCases> waiters{};
  for (std::uint32_t i = 0; i < count; ++i) {
    Waiter& waiter = waiters[i];
    waiter.select = &state;
    waiter.slot = cases[i].slot;
    waiter.caseIndex = static_cast<std::int32_t>(i);
    parkedOn(cases[i]).pushBack(&waiter);
  }
  locks.unlock();

  const std::int32_t fired = awaitFired(state);

  // The partner that completed the select unlinked the fired case; every
  // other case is still queued and only this thread removes it. A select of
  // one case has nothing left to remove and takes no lock at all.
  if (count > 1) {
    locks.lock();
    for (std::uint32_t i = 0; i < count; ++i) {
      if (static_cast<std::int32_t>(i) == fired) continue;
      parkedOn(cases[i]).remove(&waiters[i]);
    }
  }
  return fired;
}

}  // namespace flywild::channel_detail
