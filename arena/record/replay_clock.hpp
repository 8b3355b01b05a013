// Which tick of a recorded game a replay shows at a given moment: plays the
// ticks at the recorded tick rate times a speed from a quarter to 16, and
// pauses, steps, jumps and changes speed on request. Pure: the caller passes
// the time.
#pragma once

#include <chrono>
#include <cstddef>

namespace flywild::arena {

class ReplayClock {
 public:
  using Clock = std::chrono::steady_clock;

  // Speeds are powers of two: 2^-2 to 2^4.
  static constexpr int slowestSpeedStep = -2;
  static constexpr int fastestSpeedStep = 4;

  // A replay of frames frames (at least 1), at tickRate per second, showing
  // frame first (clamped) at now, playing.
  ReplayClock(std::size_t frames, int tickRate, std::size_t first, Clock::time_point now);

  // The frame shown at now (no earlier than any previous call's now): it
  // stops at the last frame.
  std::size_t frame(Clock::time_point now) const;

  bool paused() const { return paused_; }
  double speed() const;
  bool atEnd(Clock::time_point now) const { return frame(now) + 1 == frames_; }

  void togglePause(Clock::time_point now);
  // One frame back or forward; pauses first if playing.
  void step(int frames, Clock::time_point now);
  void faster(Clock::time_point now);
  void slower(Clock::time_point now);
  void seek(std::size_t frame, Clock::time_point now);
  std::size_t frames() const { return frames_; }

 private:
  // Starts counting again from the frame shown at now.
  void anchor(Clock::time_point now);

  std::size_t frames_;
  int tickRate_;
  std::size_t anchorFrame_;
  Clock::time_point anchorTime_;
  bool paused_ = false;
  int speedStep_ = 0;
};

}  // namespace flywild::arena
