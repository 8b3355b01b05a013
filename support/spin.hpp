// Watching for a change that another CPU is about to make, for a bounded
// time, without giving the CPU away: a yield on a busy machine can cost a
// whole time slice, far more than the wait it would save.
#pragma once

#include <chrono>

namespace flywild {

// Tells the CPU that this is a spin-wait loop.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Calls done() until it returns true or `window` has passed; true when it did.
// The clock is read once every 16 calls.
template <class Done>
bool spinUntil(Done done, std::chrono::nanoseconds window) {
  using Clock = std::chrono::steady_clock;
  constexpr int kLooksPerClockReading = 16;
  const Clock::time_point start = Clock::now();
  for (;;) {
    for (int i = 0; i < kLooksPerClockReading; ++i) {
      if (done()) return true;
      relax();
    }
    if (Clock::now() - start >= window) return false;
  }
}

}  // namespace flywild
