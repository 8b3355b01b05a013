// How fast a player answers its states: a fixed histogram of reaction times
// and the clock that turns "a state went out" and "a command came in" into
// reactions. Neither allocates after construction, so the server can feed
// them on every line.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace flywild::arena {

// A player's reaction times in microseconds; all 0 when none was measured.
struct ReactionSummary {
  std::int64_t count = 0;  // reactions measured
  std::int64_t p50Micros = 0;
  std::int64_t p99Micros = 0;
  std::int64_t maxMicros = 0;  // exact

  friend bool operator==(const ReactionSummary&, const ReactionSummary&) = default;
};

// Counts of durations in microseconds in log-linear buckets: exact below
// 32 µs, then 16 buckets per power of two, so a bucket is at most 1/16 of
// its lower bound wide. Durations of 2^40 µs (12 days) and more share the
// last bucket; negative ones count as 0.
class MicrosHistogram {
 public:
  static constexpr int subBuckets = 16;
  static constexpr int topExponent = 39;
  static constexpr std::size_t bucketCount = subBuckets * (topExponent - 2);

  void add(std::int64_t micros);

  std::int64_t count() const { return count_; }
  std::int64_t max() const { return max_; }

  // The nearest-rank percentile for fraction in (0, 1]: the middle of the
  // bucket holding the ceil(fraction * count)-th smallest duration, kept
  // within the smallest and largest durations added (which the first and
  // last ranks give exactly). Off from the true value by at most 1/32 of
  // it; 0 when nothing was added.
  std::int64_t percentile(double fraction) const;

  ReactionSummary summary() const;

  // The bucket of micros, and the bucket's lower bound and width.
  static std::size_t bucketOf(std::int64_t micros);
  static std::int64_t lowerBound(std::size_t bucket);
  static std::int64_t width(std::size_t bucket);

 private:
  std::array<std::uint32_t, bucketCount> counts_{};
  std::int64_t count_ = 0;
  std::int64_t min_ = 0;
  std::int64_t max_ = 0;
};

// The reactions of one player: each state line whose write to the socket
// began, and that no command line has followed yet, waits for the next
// command line; that line gives every waiting state its reaction, the time
// from the state's write to the line's arrival. At most pendingLimit states
// wait: beyond that the oldest is let go unmeasured (a player that reads
// but seldom answers).
class ReactionTimes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t pendingLimit = 64;

  // A state line's write to the socket began at `at`.
  void stateWritten(Clock::time_point at);

  // A command line arrived at `at`. Cheap when no state waits.
  void commandReceived(Clock::time_point at);

  // Whether a state waits for its reaction.
  bool waiting() const { return pendingCount_ > 0; }

  const MicrosHistogram& histogram() const { return histogram_; }

 private:
  MicrosHistogram histogram_;
  std::array<Clock::time_point, pendingLimit> pending_{};
  std::size_t pendingFirst_ = 0;
  std::size_t pendingCount_ = 0;
};

}  // namespace flywild::arena
