// The type-independent machinery behind Channel<T> and select(). Callers use
// support/channel/channel.hpp; nothing here is meant to be called directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

namespace flywild::fiber_detail {
struct Fiber;
}  // namespace flywild::fiber_detail

namespace flywild::channel_detail {

enum class Direction : std::uint8_t { send, receive };
enum class Blocking : std::uint8_t { wait, poll };

class ChannelCore;

// One case of a select: which channel, which way, and where the value lives
// (the value to send, or the place that receives).
struct Case {
  ChannelCore* channel;
  Direction direction;
  void* slot;
};

// Most cases one select() or trySelect() may take; checked at compile time.
// The program's widest wait has three cases.
inline constexpr std::size_t kMaxCases = 16;

// The state of one parked select, on the selecting thread's stack. Its
// `fired` word is the whole claim protocol between the parked thread (the
// owner) and the partner that completes one of its cases:
//
//   state     fired  meaning                                  goes to, by whom
//   waiting   -1     parked, the owner spins on the word      claimed (partner), sleeping (owner)
//   sleeping  -3     parked, the owner sleeps on the word,    claimed (partner, who must wake it)
//                    or its fiber is parked
//   claimed   -2     a partner holds the select and moves     fired (partner, after unlocking)
//                    the value; no one else may take it
//   fired     >= 0   the index of the completed case          final; the owner unlinks the others
//
// A partner claims only from waiting or sleeping, with a compare-and-swap
// under the lock of the channel the case waits on; the owner moves only from
// waiting to sleeping, also by compare-and-swap, and otherwise only reads. A
// fiber's select moves to sleeping in its park, once the fiber is off its
// stack, and it is woken by making it ready (the rules of a wait, at the top
// of support/fibers/fibers.hpp).
struct SelectState {
  static constexpr std::int32_t kWaiting = -1;
  static constexpr std::int32_t kClaimed = -2;
  static constexpr std::int32_t kSleeping = -3;
  std::atomic<std::int32_t> fired{kWaiting};
  fiber_detail::Fiber* fiber = nullptr;  // the selecting fiber; nullptr for a thread
};

// One case of a parked select, linked into its channel's queue of waiting
// senders or receivers. Touched only under that channel's mutex.
struct Waiter {
  Waiter* previous = nullptr;
  Waiter* next = nullptr;
  SelectState* select = nullptr;
  void* slot = nullptr;
  std::int32_t caseIndex = 0;
};

// An intrusive first-in first-out list of waiters.
struct WaitQueue {
  Waiter* head = nullptr;
  Waiter* tail = nullptr;

  void pushBack(Waiter* waiter);
  void remove(Waiter* waiter);
};

// The lock and the two waiting queues of one channel, and how its values move.
class ChannelCore {
 public:
  using Transfer = void (*)(void* from, void* to);

  explicit ChannelCore(Transfer transfer) : transfer_(transfer) {}
  ~ChannelCore() = default;
  ChannelCore(const ChannelCore&) = delete;
  ChannelCore& operator=(const ChannelCore&) = delete;
  ChannelCore(ChannelCore&&) = delete;
  ChannelCore& operator=(ChannelCore&&) = delete;

  // Public to the select machinery in channel.cpp only; this namespace is
  // not part of the interface.
  std::mutex mutex_;
  WaitQueue senders_;
  WaitQueue receivers_;
  Transfer transfer_;
};

// Runs a select over cases. With Blocking::wait returns the index of the
// case completed; with Blocking::poll returns -1 when none could complete.
int selectCases(std::span<const Case> cases, Blocking blocking);

}  // namespace flywild::channel_detail
