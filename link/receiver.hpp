// The receiver thread: the only reader of the server connection.
#pragma once

#include <string>

#include "link/line_reader.hpp"
#include "support/channel/channel.hpp"

namespace flywild {

// Reads whole lines from buf, however long, and sends each on data as a
// string of its own. A failed read is logged ("!!!", "::") and retried once;
// when the retry fails too, returns the error text ("EOF" at the end of the
// stream). A retry that succeeds drops what it read.
std::string receiveLines(LineReader& buf, Channel<std::string>& data);

// The receiver thread's body: receiveLines, then logs the error text, sends
// the kill token on kill (waiting until some thread takes it) and ends the
// process with exit status 0. Never returns.
//
// This is the program's one exit once its threads run: it flushes standard
// output and calls _Exit, so no destructor and no exit handler runs while the
// other threads go on. Every other thread that finishes its work waits in
// awaitProcessEnd() instead of returning from main.
[[noreturn]] void receiveNshit(LineReader& buf, Channel<std::string>& data, Channel<bool>& kill);

// Blocks the calling thread, or parks the calling fiber, for good; the
// receiver ends the process. For the dispatcher once it has taken the kill
// token: returning from main would run exit() and the static destructors
// under threads still running.
[[noreturn]] void awaitProcessEnd();

}  // namespace flywild
