// Rendezvous queues: channels of capacity zero between threads, with a
// multi-way wait over receive and send cases and a non-blocking offer.
//
// A send completes only when a receiver takes the value, and a receive only
// when a sender offers one. select() waits on several cases at once and goes
// on with whichever becomes ready first; among cases ready at the same moment
// it picks one uniformly at random. A waiting thread spins briefly (at most
// about 50 microseconds, less for a thread whose waits keep outlasting the
// spin) and then sleeps in the kernel (futex), using no CPU; no wake-up is
// lost. A fiber (support/fibers/fibers.hpp) that waits is parked at once, and its
// worker runs other fibers meanwhile. Threads and fibers may share a queue.
//
// Example:
//   Channel<std::string> data;
//   Channel<bool> kill;
//   std::string line;
//   bool token = false;
//   switch (select(onReceive(data, line), onReceive(kill, token))) {
//     case 0: ...line holds the received text...
//     case 1: ...token holds the kill token...
//   }
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "support/channel/channel_core.hpp"

namespace flywild {

// A rendezvous queue carrying values of type T (default constructible, with
// a move assignment that does not throw: values move while the queue's locks
// are held). Shared by reference between the threads that use it; it must
// outlive every wait on it and is neither copied nor moved.
template <class T>
class Channel : public channel_detail::ChannelCore {
  static_assert(std::is_nothrow_move_assignable_v<T>,
                "a Channel's value type must be move-assignable without throwing");

 public:
  Channel() : ChannelCore(&transfer) {}

  // Blocks until a receiver takes value.
  void send(T value);

  // Blocks until a sender hands over a value, and returns it.
  T receive();

  // Hands value over only if a receiver is waiting at this moment; returns
  // true then, with value moved from. Otherwise returns false at once and
  // value is untouched.
  bool offer(T& value);

 private:
  static void transfer(void* from, void* to) {
    *static_cast<T*>(to) = std::move(*static_cast<T*>(from));
  }
};

// A case of select() that receives from channel into `into`. `into` is
// assigned only when this case is the one chosen.
template <class T>
channel_detail::Case onReceive(Channel<T>& channel, T& into) {
  return {&channel, channel_detail::Direction::receive, &into};
}

// A case of select() that sends `value` on channel. `value` is moved from
// only when this case is the one chosen.
template <class T>
channel_detail::Case onSend(Channel<T>& channel, T& value) {
  return {&channel, channel_detail::Direction::send, &value};
}

// Waits until one of the cases can complete, completes it and returns its
// position in the argument list (0 for the first case). Takes 1 to 16 cases.
template <class... Cases>
int select(Cases... cases) {
  static_assert(sizeof...(Cases) >= 1 && sizeof...(Cases) <= channel_detail::kMaxCases,
                "select() takes 1 to 16 cases");
  std::array<channel_detail::Case, sizeof...(Cases)> all{cases...};
  return channel_detail::selectCases(all, channel_detail::Blocking::wait);
}

// Completes one of the cases if one can complete at this moment and returns
// its position; returns -1 at once otherwise. Takes 1 to 16 cases.
template <class... Cases>
int trySelect(Cases... cases) {
  static_assert(sizeof...(Cases) >= 1 && sizeof...(Cases) <= channel_detail::kMaxCases,
                "trySelect() takes 1 to 16 cases");
  std::array<channel_detail::Case, sizeof...(Cases)> all{cases...};
  return channel_detail::selectCases(all, channel_detail::Blocking::poll);
}

template <class T>
void Channel<T>::send(T value) {
  select(onSend(*this, value));
}

template <class T>
T Channel<T>::receive() {
  T value{};
  select(onReceive(*this, value));
  return value;
}

template <class T>
bool Channel<T>::offer(T& value) {
  return trySelect(onSend(*this, value)) == 0;
}

}  // namespace flywild
