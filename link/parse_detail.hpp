// The decoder's two ways through a line. Internal to the decoder
// (link/parse.cpp); declared here for its tests, fuzzers and benchmarks.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "world/records.hpp"

namespace flywild::parse_detail {

// Decodes the form the game server writes, and only that: one object with
// the message's, the state's and the records' keys spelled as the records
// name them, and values of their fields' kinds (an integer of at most 18
// digits for an integer field, a number that fits a double for a double
// field, text of printable ASCII without escapes, null where the general
// decoder takes it); any other key may hold a number, such text, true, false
// or null. Returns whether the line had that form, and then message holds
// what parseAnyForm makes of it, but with missile headings still in degrees;
// message is unspecified when it returns false.
bool decodeServerForm(std::string_view line, Message& message);

// Decodes any line as parse() does (link/parse.hpp), through the general
// JSON parser.
Message parseAnyForm(std::string_view line);

// Whether a and b are the same decoding: the same message type, and states
// alike entry for entry and field for field, doubles bit for bit (so -0 is
// not 0). For checking one way through a line against the other.
bool sameDecoding(const Message& a, const Message& b);

// The list lengths of the previous line a thread decoded: lines of one
// stream are much alike, so a list is reserved at that length.
struct ListLengths {
  std::size_t missiles = 0;
  std::size_t ships = 0;
};

// Starts a list with room for the expected number of entries, up to a
// bound past which growing as needed costs little.
template <class Entry>
void beginList(std::vector<Entry>& list, std::size_t expected) {
  constexpr std::size_t largestReservation = std::size_t{1} << 16;
  list.clear();
  list.reserve(expected < largestReservation ? expected : largestReservation);
}

// Ends a list and remembers its length; a list much shorter than expected
// gives back the room it did not use.
template <class Entry>
void endList(std::vector<Entry>& list, std::size_t& expected) {
  expected = list.size();
  if (list.capacity() > 2 * list.size() + 16) list.shrink_to_fit();
}

}  // namespace flywild::parse_detail
