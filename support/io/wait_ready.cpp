#include "support/io/wait_ready.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace flywild {

bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    // Rounded up, so that the wait never ends before the deadline; at most a
    // minute per poll, so that a far deadline fits poll's int. A deadline
    // already past still looks once.
    const auto left = deadline - Clock::now();
    const long long milliseconds =
        left <= Clock::duration::zero()
            ? 0
            : std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(),
                                  60'000);
    pollfd entry{fd, events, 0};
    const int result = ::poll(&entry, 1, static_cast<int>(milliseconds));
    if (result > 0) return true;
    if (result < 0 && errno != EINTR) return false;
    if (result == 0 && milliseconds == 0) return false;
  }
}

}  // namespace flywild
