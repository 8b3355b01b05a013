// The keys the live view and the replay answer to, read from the bytes a
// terminal sends for them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace flywild::arena {

enum class Key {
  pause,    // space
  back,     // left arrow
  forward,  // right arrow
  faster,   // + (or =, its unshifted key)
  slower,   // -
  start,    // Home
  end,      // End
  quit,     // q
};

// Turns the bytes typed on a terminal into keys. An escape sequence split
// between two reads is completed by the next; bytes and sequences that name
// no key are skipped.
class KeyReader {
 public:
  // The keys that bytes completes, in order.
  std::vector<Key> feed(std::string_view bytes);

 private:
  std::string pending_;  // an unfinished escape sequence
};

}  // namespace flywild::arena
