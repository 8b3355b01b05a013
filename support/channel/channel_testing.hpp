// For tests: who waits on a rendezvous queue at this moment, so that a test
// can wait for a thread or fiber to reach its wait instead of sleeping.
#pragma once

#include <cstddef>
#include <mutex>

#include "support/channel/channel.hpp"

namespace flywild {

namespace channel_detail {

// The selects parked in queue that no partner has completed yet. Requires
// the channel's lock.
inline std::size_t openWaiters(const WaitQueue& queue) {
  std::size_t open = 0;
  for (const Waiter* waiter = queue.head; waiter != nullptr; waiter = waiter->next) {
    const std::int32_t fired = waiter->select->fired.load(std::memory_order_acquire);
    if (fired == SelectState::kWaiting || fired == SelectState::kSleeping) ++open;
  }
  return open;
}

}  // namespace channel_detail

// How many receives (or selects with a receive case) wait on channel now and
// could be completed by a send; the answer may change as soon as it is given.
template <class T>
std::size_t waitingReceivers(Channel<T>& channel) {
  const std::lock_guard lock(channel.mutex_);
  return channel_detail::openWaiters(channel.receivers_);
}

// How many sends (or selects with a send case) wait on channel now and could
// be completed by a receive.
template <class T>
std::size_t waitingSenders(Channel<T>& channel) {
  const std::lock_guard lock(channel.mutex_);
  return channel_detail::openWaiters(channel.senders_);
}

}  // namespace flywild
