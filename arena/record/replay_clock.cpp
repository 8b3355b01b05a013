/*
 * Works out the frame from an anchor, a frame paired with the moment it was shown, plus the time
 * passed since then at the current rate and speed; nothing advances by itself. Each change of
 * pause, speed or position therefore re-anchors at now first, or the new setting would also apply
 * to time already played.
 */
#include "arena/record/replay_clock.hpp"

#include <algorithm>
#include <cmath>

namespace flywild::arena {

ReplayClock::ReplayClock(std::size_t frames, int tickRate, std::size_t first, Clock::time_point now)
    : frames_(std::max<std::size_t>(frames, 1)),
      tickRate_(std::max(tickRate, 1)),
      anchorFrame_(std::min(first, frames_ - 1)),
      anchorTime_(now) {}

double ReplayClock::speed() const {
  return std::ldexp(1.0, speedStep_);
}

std::size_t ReplayClock::frame(Clock::time_point now) const {
  if (paused_) return anchorFrame_;
  const double seconds = std::chrono::duration<double>(now - anchorTime_).count();
  const double played = std::max(0.0, std::floor(seconds * tickRate_ * speed()));
  const double last = static_cast<double>(frames_ - 1);
  return static_cast<std::size_t>(std::min(last, static_cast<double>(anchorFrame_) + played));
}

void ReplayClock::anchor(Clock::time_point now) {
  anchorFrame_ = frame(now);
  anchorTime_ = now;
}

void ReplayClock::togglePause(Clock::time_point now) {
  // While paused this just moves the anchor time to now, so that the pause is not counted as
  // played time on resuming.
  anchor(now);
  // Play from the start again when the end is reached.
  if (paused_ && anchorFrame_ + 1 == frames_) anchorFrame_ = 0;
  paused_ = !paused_;
}

void ReplayClock::step(int frames, Clock::time_point now) {
  anchor(now);
  paused_ = true;
  // Signed, so that a step back from frame 0 gives -1 and is clamped to 0 instead of wrapping
  // round.
  const auto target = static_cast<std::ptrdiff_t>(anchorFrame_) + frames;
  anchorFrame_ = static_cast<std::size_t>(
      std::clamp<std::ptrdiff_t>(target, 0, static_cast<std::ptrdiff_t>(frames_ - 1)));
}

void ReplayClock::faster(Clock::time_point now) {
  anchor(now);
  speedStep_ = std::min(speedStep_ + 1, fastestSpeedStep);
}

void ReplayClock::slower(Clock::time_point now) {
  anchor(now);
  speedStep_ = std::max(speedStep_ - 1, slowestSpeedStep);
}

void ReplayClock::seek(std::size_t frame, Clock::time_point now) {
  anchor(now);
  anchorFrame_ = std::min(frame, frames_ - 1);
}

}  // namespace flywild::arena
