#include "arena/server/latest_line.hpp"

#include <utility>

namespace flywild::arena {

LatestLine::Offered LatestLine::offer(std::string line) {
  if (!writing_) {
    inFlight_ = std::move(line);
    writing_ = true;
    return Offered::write;
  }
  const bool replaced = std::exchange(hasWaiting_, true);
  waiting_ = std::move(line);
  return replaced ? Offered::replaced : Offered::waits;
}

bool LatestLine::finished() {
  writing_ = false;
  if (!hasWaiting_) return false;
  hasWaiting_ = false;
  inFlight_ = std::exchange(waiting_, {});
  writing_ = true;
  return true;
}

}  // namespace flywild::arena
