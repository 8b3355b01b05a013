#include "link/receiver.hpp"

#include <cstdio>
#include <cstdlib>

#include "support/fibers/fibers.hpp"
#include "support/log/log.hpp"

namespace flywild {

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
    // the next line empty and shares nothing with it.
    data.send(std::move(buffer));
    buffer = std::string();
  }
}

void receiveNshit(LineReader& buf, Channel<std::string>& data, Channel<bool>& kill) {
  logLine(receiveLines(buf, data));
  kill.send(true);
  // The one exit: see the header. Standard error is unbuffered.
  std::fflush(stdout);
  std::_Exit(0);
}

void awaitProcessEnd() { fibers::parkForever(); }

}  // namespace flywild
