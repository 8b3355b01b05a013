/*
 * Keeps one line in flight and at most one waiting in each slot; offer fills them, and finished
 * moves the next one up.
 */
#include "arena/server/latest_line.hpp"

#include <utility>

namespace flywild::arena {

LatestLine::Offered LatestLine::offer(std::string line, Slot slot) {
  if (!writing_) {
    inFlight_ = std::move(line);
    writing_ = true;
    return Offered::write;
  }
  const bool aside = slot == Slot::aside;
  const bool replaced = std::exchange(aside ? hasAside_ : hasWaiting_, true);
  (aside ? aside_ : waiting_) = std::move(line);
  return replaced ? Offered::replaced : Offered::waits;
}

bool LatestLine::finished() {
  // Cleared first, so that with nothing waiting the next offer goes straight to writing.
  writing_ = false;
  if (hasAside_) {
    hasAside_ = false;
    inFlight_ = std::exchange(aside_, {});
  } else if (hasWaiting_) {
    hasWaiting_ = false;
    inFlight_ = std::exchange(waiting_, {});
  } else {
    return false;
  }
  writing_ = true;
  return true;
}

}  // namespace flywild::arena
