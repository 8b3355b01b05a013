#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstdint>
#include <random>

#include "support/channel.hpp"

namespace flywild::channel_detail {
namespace {

// Longest select the fixed-size scratch arrays support; the program's widest
// wait has three cases.
constexpr std::size_t kMaxCases = 16;

// How often a parked select looks at its state before sleeping in the kernel.
// A partner that is already running usually completes within this window,
// which saves two system calls per handoff; it is short enough never to show
// as idle CPU.
constexpr int kSpinsBeforeSleep = 64;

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
// every thread takes their locks.
struct LockSet {
  std::array<ChannelCore*, kMaxCases> channels{};
  std::size_t count = 0;

  explicit LockSet(std::span<const Case> cases) {
    for (const Case& c : cases) channels[count++] = c.channel;
    std::sort(channels.begin(), channels.begin() + count);
    count = static_cast<std::size_t>(std::unique(channels.begin(), channels.begin() + count) -
                                     channels.begin());
  }
  void lock() {
    for (std::size_t i = 0; i < count; ++i) channels[i]->mutex_.lock();
  }
  void unlock() {
    for (std::size_t i = count; i-- > 0;) channels[i]->mutex_.unlock();
  }
};

// Tries to complete `own` with a parked partner on its channel. Requires the
// channel's lock. On success the value has moved and the partner is woken.
bool completeWithPartner(const Case& own, LockSet& locks) {
  ChannelCore& channel = *own.channel;
  WaitQueue& partners = own.direction == Direction::send ? channel.receivers_ : channel.senders_;
  for (Waiter* partner = partners.head; partner != nullptr; partner = partner->next) {
    std::int32_t expected = SelectState::kWaiting;
    // A partner whose select already fired elsewhere is skipped; its owner
    // unlinks it when it wakes.
    if (!partner->select->fired.compare_exchange_strong(expected, SelectState::kClaimed,
                                                        std::memory_order_acquire)) {
      continue;
    }
    partners.remove(partner);
    if (own.direction == Direction::send) {
      channel.transfer_(own.slot, partner->slot);
    } else {
      channel.transfer_(partner->slot, own.slot);
    }
    SelectState* state = partner->select;
    const std::int32_t index = partner->caseIndex;
    locks.unlock();
    state->fired.store(index, std::memory_order_release);
    futexWake(state->fired);
    return true;
  }
  return false;
}

std::int32_t awaitFired(SelectState& state) {
  for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
    const std::int32_t fired = state.fired.load(std::memory_order_acquire);
    if (fired >= 0) return fired;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  for (;;) {
    const std::int32_t fired = state.fired.load(std::memory_order_acquire);
    if (fired >= 0) return fired;
    futexWait(state.fired, fired);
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
  std::array<std::uint32_t, kMaxCases> order{};
  const auto count = static_cast<std::uint32_t>(cases.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t j = randomBelow(i + 1);
    order[i] = order[j];
    order[j] = i;
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    if (completeWithPartner(cases[order[k]], locks)) return static_cast<int>(order[k]);
  }
  if (blocking == Blocking::poll) {
    locks.unlock();
    return -1;
  }

  SelectState state;
  std::array<Waiter, kMaxCases> waiters{};
  for (std::uint32_t i = 0; i < count; ++i) {
    Waiter& waiter = waiters[i];
    waiter.select = &state;
    waiter.slot = cases[i].slot;
    waiter.caseIndex = static_cast<std::int32_t>(i);
    ChannelCore& channel = *cases[i].channel;
    (cases[i].direction == Direction::send ? channel.senders_ : channel.receivers_)
        .pushBack(&waiter);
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
      ChannelCore& channel = *cases[i].channel;
      (cases[i].direction == Direction::send ? channel.senders_ : channel.receivers_)
          .remove(&waiters[i]);
    }
    locks.unlock();
  }
  return fired;
}

}  // namespace flywild::channel_detail
