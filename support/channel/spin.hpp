// Watching for a change that another CPU is about to make, for a bounded
// time, without giving the CPU away: a yield on a busy machine can cost a
// whole time slice, far more than the wait it would save.
#pragma once

#include <algorithm>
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

// Remembers whether this thread's recent waits ended within their spin, and
// so how long the next one should spin: the long window while waits keep
// ending there, the short one once a few have not. Each wait that ended
// during its spin counts 2 up, each that went on to sleep 1 down, between 0
// and 8; the long window is chosen above 0. Its cost is bounded: at most one
// long spin per wait that ends in sleep, and none once waits keep ending in
// sleep. Owned by one thread.
class SpinHistory {
 public:
  static constexpr std::chrono::microseconds longWindow{50};
  static constexpr std::chrono::microseconds shortWindow{1};

  // Starts with the long window (trusting) or the short one.
  explicit constexpr SpinHistory(bool trusting) : score_(trusting ? maxScore : 0) {}

  std::chrono::nanoseconds window() const { return score_ > 0 ? longWindow : shortWindow; }
  // The wait ended during its spin.
  void caught() { score_ = std::min(score_ + 2, maxScore); }
  // The wait went on to sleep in the kernel.
  void missed() { score_ = std::max(score_ - 1, 0); }
  // Back to the long window, as if every recent wait had ended in time.
  void trust() { score_ = maxScore; }

 private:
  static constexpr int maxScore = 8;
  int score_;
};

}  // namespace flywild
