// Uses of the rendezvous queue that must not compile, one per macro; built
// only by the compile checks in this folder's CMakeLists.txt. With no macro
// set, the file is a correct use at the limits and must compile.
#include <string>

#include "support/channel/channel.hpp"

namespace {

struct MoveMayThrow {
  MoveMayThrow() = default;
  ~MoveMayThrow() = default;
  MoveMayThrow(const MoveMayThrow&) = default;
  MoveMayThrow& operator=(const MoveMayThrow&) = default;
  MoveMayThrow(MoveMayThrow&&) noexcept(false) {}
  MoveMayThrow& operator=(MoveMayThrow&&) noexcept(false) { return *this; }
};

}  // namespace

int main() {
  using flywild::onReceive;
  flywild::Channel<int> channel;
  int value = 0;
#define CASES_8                                                                        \
  onReceive(channel, value), onReceive(channel, value), onReceive(channel, value),     \
      onReceive(channel, value), onReceive(channel, value), onReceive(channel, value), \
      onReceive(channel, value), onReceive(channel, value)
#if defined(CHANNEL_MISUSE_SELECT_17)
  return flywild::select(CASES_8, CASES_8, onReceive(channel, value));
#elif defined(CHANNEL_MISUSE_TRY_SELECT_17)
  return flywild::trySelect(CASES_8, CASES_8, onReceive(channel, value));
#elif defined(CHANNEL_MISUSE_SELECT_NONE)
  return flywild::select();
#elif defined(CHANNEL_MISUSE_MOVE_MAY_THROW)
  flywild::Channel<MoveMayThrow> throwing;
  return throwing.offer(*new MoveMayThrow) ? 1 : 0;
#else
  flywild::Channel<std::string> text;
  std::string word;
  return flywild::trySelect(CASES_8, CASES_8) + flywild::trySelect(onReceive(text, word));
#endif
}
