#include "link/receiver.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/log.hpp"

namespace flywild {
namespace {

// The most storage set aside for a line before it arrives.
constexpr std::size_t kMostReservedPerLine = 1 << 20;

}  // namespace

std::string receiveLines(LineReader& buf, Channel<std::string>& data) {
  std::string buffer;
  LineReader::Piece piece;
  std::string error;
  for (;;) {
    if (!buf.read(piece, error)) {
      p("!!!");
      p("::");
      if (!buf.read(piece, error)) return error;
      continue;  // the retry's piece is dropped; buffer keeps what it held
    }
    buffer.append(piece.part);
    if (piece.prefix) continue;
    // Moving hands the line's storage to the receiving thread; buffer starts
    // the next line empty and shares nothing with it. Lines of a game are
    // about as long as the one before, so the next line's storage is taken
    // at that size at once rather than grown piece by piece (up to a limit,
    // so that one huge line leaves no huge reservation behind).
    const std::size_t length = std::min(buffer.size(), kMostReservedPerLine);
    data.send(std::move(buffer));
    buffer = std::string();
    buffer.reserve(length);
  }
}

void receiveNshit(LineReader& buf, Channel<std::string>& data, Channel<bool>& kill) {
  logLine(receiveLines(buf, data));
  kill.send(true);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace flywild
