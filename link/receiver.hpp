// The receiver thread: the only reader of the server connection.
#pragma once

#include <string>

#include "link/line_reader.hpp"
#include "support/channel/channel.hpp"

namespace flywild {

// One received line, without its line feed, as the receiver hands it to the
// dispatcher. Moving one into another (which is how a Channel hands a value
// over) swaps their storage: the destination gets the text, and the source
// gets back the storage the destination held, emptied. So the receiver gets
// back the buffer of the line the dispatcher has finished with, and the two
// reuse two buffers instead of allocating, growing and freeing one per line.
// Constructing from a Line moves as a string does.
struct Line {
  std::string text;

  Line() = default;
  ~Line() = default;
  Line(const Line&) = default;
  Line& operator=(const Line&) = default;
  Line(Line&&) noexcept = default;
  Line& operator=(Line&& other) noexcept {
    if (this != &other) {
      text.swap(other.text);
      other.text.clear();
    }
    return *this;
  }
};

// Reads whole lines from buf, however long, and sends each on data. A line
// is built in the storage that the previous handover gave back (see Line),
// unless that storage is larger than the longest line worth keeping it for.
// A failed read is logged ("!!!", "::") and retried once; when the retry
// fails too, returns the error text ("EOF" at the end of the stream). A
// retry that succeeds drops what it read.
std::string receiveLines(LineReader& buf, Channel<Line>& data);

// The receiver thread's body: receiveLines, then logs the error text, sends
// the kill token on kill (waiting until some thread takes it) and ends the
// process with exit status 0. Never returns.
//
// This is the program's one exit once its threads run: it flushes standard
// output and calls _Exit, so no destructor and no exit handler runs while the
// other threads go on. Every other thread that finishes its work waits in
// awaitProcessEnd() instead of returning from main.
[[noreturn]] void receiveNshit(LineReader& buf, Channel<Line>& data, Channel<bool>& kill);

// Blocks the calling thread, or parks the calling fiber, for good; the
// receiver ends the process. For the dispatcher once it has taken the kill
// token: returning from main would run exit() and the static destructors
// under threads still running.
[[noreturn]] void awaitProcessEnd();

}  // namespace flywild
