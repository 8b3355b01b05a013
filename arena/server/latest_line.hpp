// The outgoing side of a connection that must never fall behind: the line
// being written and at most one line waiting behind it, which each newer
// line replaces. A reader that keeps up gets every line; a slow one gets the
// newest line once its current write ends, never a backlog. Holds no socket:
// the connection writes inFlight() and reports the end of each write.
//
// A line of another kind that must reach a slow reader too (the players'
// figures beside the ticks) waits aside, in a slot of its own that only a
// newer line of its kind replaces, and goes before the waiting line.
#pragma once

#include <string>

namespace flywild::arena {

class LatestLine {
 public:
  // What became of an offered line.
  enum class Offered {
    write,     // no write was in flight: the line is in flight now; write it
    waits,     // it waits behind the write in flight
    replaced,  // it waits, and the line that waited before it is dropped unsent
  };

  // Which slot a line waits in.
  enum class Slot { newest, aside };

  // Takes line for sending.
  Offered offer(std::string line, Slot slot = Slot::newest);

  // The line being written; valid from an offer that returned write (or a
  // finished() that returned true) until the next finished().
  const std::string& inFlight() const { return inFlight_; }

  // Ends the write in flight. True when a waiting line (the one aside
  // first) is now in flight and must be written.
  bool finished();

 private:
  std::string inFlight_;
  std::string waiting_;
  std::string aside_;
  bool writing_ = false;
  bool hasWaiting_ = false;
  bool hasAside_ = false;
};

}  // namespace flywild::arena
