// Writing a whole text to a file descriptor or a socket.
#pragma once

#include <chrono>
#include <string_view>

namespace flywild {

// Writes all of text to the descriptor, continuing after short writes and
// interruptions; false when a write fails. Blocks while the descriptor has
// no room.
bool writeFully(int descriptor, std::string_view text);

// Sends all of text on a connected socket without raising SIGPIPE when the
// peer is gone. When the socket has no room it waits, at most until
// `deadline` and at most `stall` without progress. False when the peer is
// gone, a send fails or a limit passes first; part of text may then have
// been sent. The defaults (max) wait for ever, as a blocking socket does.
bool sendFully(
    int socket, std::string_view text,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    std::chrono::milliseconds stall = std::chrono::milliseconds::max());

}  // namespace flywild
