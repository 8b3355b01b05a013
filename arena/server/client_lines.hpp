// Splitting what a client sends into lines, with the arena's line limit.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "arena/game/rules.hpp"
#include "link/line_reader.hpp"

namespace flywild::arena {

// Assembles a client's lines from the bytes as they arrive, cut as the bot
// cuts what it reads: a line feed ends a line, a carriage return right
// before it is dropped, and the last piece waits for its line feed. Owned by
// one connection.
class ClientLines {
 public:
  // Feeds bytes and calls onLine(std::string_view) for each completed line;
  // onLine returns false to stop early (the rest is then never handed out).
  // Returns false, and stops, as soon as a line grows past maxLineBytes
  // (without its line feed).
  template <class OnLine>
  bool feed(std::string_view bytes, OnLine&& onLine) {
    fed_ = bytes;
    LineReader::Piece piece;
    std::string error;
    while (reader_.read(piece, error)) {
      // The reader hands out a piece of a longer line only when it holds
      // maxLineBytes + 1 bytes without a line feed.
      if (piece.prefix) return false;
      if (!onLine(piece.part)) return true;
    }
    return true;
  }

 private:
  // The reader's source: what feed was given, then "nothing more for now".
  static long takeFed(void* context, char* into, std::size_t size) {
    auto& fed = *static_cast<std::string_view*>(context);
    if (fed.empty()) return -EAGAIN;
    const std::size_t taken = std::min(size, fed.size());
    std::memcpy(into, fed.data(), taken);
    fed.remove_prefix(taken);
    return static_cast<long>(taken);
  }

  std::string_view fed_;
  LineReader reader_{&takeFed, &fed_, maxLineBytes + 1};
};

}  // namespace flywild::arena
