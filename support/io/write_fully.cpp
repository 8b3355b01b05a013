/*
 * Both functions keep the unsent rest in the text view: each successful call trims the bytes it
 * took, an interrupted call is retried, and an empty view means success. Empty text thus succeeds
 * without touching the descriptor.
 */
#include "support/io/write_fully.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "support/io/wait_ready.hpp"

namespace flywild {

bool writeFully(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool sendFully(int socket, std::string_view text, std::chrono::steady_clock::time_point deadline,
               std::chrono::milliseconds stall) {
  using Clock = std::chrono::steady_clock;
  while (!text.empty()) {
    // Never blocks in send, so that a blocking socket meets the limits too.
    const ssize_t sent = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      text.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The stall limit starts afresh whenever the socket is found full, while the deadline stays
    // fixed; the earlier one bounds the wait. Max is kept apart because adding it to the current
    // time would overflow.
    const Clock::time_point stalled =
        stall == std::chrono::milliseconds::max() ? Clock::time_point::max() : Clock::now() + stall;
    if (!waitReady(socket, POLLOUT, std::min(deadline, stalled))) return false;
  }
  return true;
}

}  // namespace flywild
