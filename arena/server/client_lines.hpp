// Splitting what a client sends into lines, with the arena's line limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "arena/game/rules.hpp"

namespace flywild::arena {

// Assembles a client's lines from the bytes as they arrive: a line feed
// ends a line, a carriage return right before it is dropped, and the last
// piece waits for its line feed. Owned by one connection.
class ClientLines {
 public:
  // Feeds bytes and calls onLine(std::string_view) for each completed line;
  // onLine returns false to stop early. Returns false, and stops, as soon as
  // a line grows past maxLineBytes (without its line feed).
  template <class OnLine>
  bool feed(std::string_view bytes, OnLine&& onLine) {
    for (;;) {
      const std::size_t end = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, end);
      if (partial_.size() + piece.size() > maxLineBytes) return false;
      partial_ += piece;
      if (end == std::string_view::npos) return true;
      bytes.remove_prefix(end + 1);
      std::string_view line = partial_;
      if (line.ends_with('\r')) line.remove_suffix(1);
      const bool goOn = onLine(line);
      partial_.clear();
      if (!goOn) return true;
    }
  }

 private:
  std::string partial_;
};

}  // namespace flywild::arena
