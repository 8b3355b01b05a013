#include "link/receiver.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "support/fibers/fibers.hpp"
#include "support/log/log.hpp"

namespace flywild {

namespace {

// Storage given back larger than this is released rather than kept for the
// next line: the game's states fill a few hundred kilobytes at most, and a
// single odd line must not pin its size for the rest of the run.
constexpr std::size_t kLargestKeptStorage = std::size_t{1} << 20;

}  // namespace

std::string receiveLines(LineReader& buf, Channel<Line>& data) {
  Line buffer;
  LineReader::Piece piece;
  std::string error;
  for (;;) {
    if (!buf.read(piece, error)) {
      p("!!!");
      p("::");
      if (!buf.read(piece, error)) return error;
      continue;  // the retry's piece is dropped; buffer keeps what it held
    }
    buffer.text.append(piece.part);
    if (piece.prefix) continue;
    // The handover gives the line's storage to the receiving thread and
    // leaves buffer empty, holding the storage of the line that thread had
    // finished with; the two share nothing.
    select(onSend(data, buffer));
    if (buffer.text.capacity() > kLargestKeptStorage) buffer.text = std::string();
  }
}

void receiveNshit(LineReader& buf, Channel<Line>& data, Channel<bool>& kill) {
  logLine(receiveLines(buf, data));
  kill.send(true);
  // The one exit: see the header. Standard error is unbuffered.
  std::fflush(stdout);
  std::_Exit(0);
}

void awaitProcessEnd() { fibers::parkForever(); }

}  // namespace flywild
