/*
 * Files durations into log-linear buckets, reads percentiles back from the counts, and turns the
 * times of states and commands into such durations. bucketOf() and the pair lowerBound() and
 * width() are inverses and must change together. add() keeps the exact least and greatest beside
 * the buckets, and percentile() answers the end ranks from them. ReactionTimes holds write times
 * in a ring until a command empties it into the histogram.
 */
#include "arena/server/reaction_times.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace flywild::arena {

namespace {

constexpr std::int64_t exactBelow = std::int64_t{2} * MicrosHistogram::subBuckets;
constexpr int subBucketBits = 4;
static_assert(1 << subBucketBits == MicrosHistogram::subBuckets);

}  // namespace

std::size_t MicrosHistogram::bucketOf(std::int64_t micros) {
  if (micros < exactBelow) return static_cast<std::size_t>(std::max<std::int64_t>(micros, 0));
  // Caps the value at 2^40 - 1, which lands in the last bucket, 591; anything greater would index
  // past counts_.
  const auto value =
      std::min(static_cast<std::uint64_t>(micros), (std::uint64_t{1} << (topExponent + 1)) - 1);
  const auto exponent = static_cast<int>(std::bit_width(value)) - 1;
  // For 100 the exponent is 6 and 100 >> 2 is 25, so sub is 9 and the bucket 16 * 3 + 9 = 57,
  // which holds 100 to 103.
  const auto sub = static_cast<std::size_t>(value >> (exponent - subBucketBits)) - subBuckets;
  return static_cast<std::size_t>(subBuckets * (exponent - 3)) + sub;
}

std::int64_t MicrosHistogram::lowerBound(std::size_t bucket) {
  if (bucket < static_cast<std::size_t>(exactBelow)) return static_cast<std::int64_t>(bucket);
  const int exponent = static_cast<int>(bucket / subBuckets) + 3;
  const auto sub = static_cast<std::int64_t>(bucket % subBuckets);
  return (subBuckets + sub) << (exponent - subBucketBits);
}

std::int64_t MicrosHistogram::width(std::size_t bucket) {
  if (bucket < static_cast<std::size_t>(exactBelow)) return 1;
  const int exponent = static_cast<int>(bucket / subBuckets) + 3;
  return std::int64_t{1} << (exponent - subBucketBits);
}

void MicrosHistogram::add(std::int64_t micros) {
  micros = std::max<std::int64_t>(micros, 0);
  counts_[bucketOf(micros)] += 1;
  // min_ starts at 0, so the first duration has to replace it; compared with it, no minimum would
  // ever rise above 0.
  min_ = count_ == 0 ? micros : std::min(min_, micros);
  max_ = std::max(max_, micros);
  count_ += 1;
}

std::int64_t MicrosHistogram::percentile(double fraction) const {
  if (count_ == 0) return 0;
  const auto rank = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::ceil(fraction * static_cast<double>(count_))), 1, count_);
  if (rank == count_) return max_;
  if (rank == 1) return min_;
  std::int64_t seen = 0;
  for (std::size_t bucket = 0; bucket < bucketCount; ++bucket) {
    seen += counts_[bucket];
    if (seen >= rank) return std::clamp(lowerBound(bucket) + width(bucket) / 2, min_, max_);
  }
  return max_;
}

ReactionSummary MicrosHistogram::summary() const {
  return {count_, percentile(0.50), percentile(0.99), max_};
}

void ReactionTimes::stateWritten(Clock::time_point at) {
  if (pendingCount_ == pendingLimit) {
    // The ring is full: moving the start on frees the oldest slot, which the write below fills.
    pendingFirst_ = (pendingFirst_ + 1) % pendingLimit;
    pendingCount_ -= 1;
  }
  pending_[(pendingFirst_ + pendingCount_) % pendingLimit] = at;
  pendingCount_ += 1;
}

void ReactionTimes::commandReceived(Clock::time_point at) {
  for (std::size_t i = 0; i < pendingCount_; ++i) {
    const Clock::time_point written = pending_[(pendingFirst_ + i) % pendingLimit];
    histogram_.add(std::chrono::duration_cast<std::chrono::microseconds>(at - written).count());
  }
  pendingFirst_ = 0;
  pendingCount_ = 0;
}

}  // namespace flywild::arena
